#pragma once

// What the program under soak did to the client, learnt from the simulator's announcements
// (Served, Notified) rather than from the program, and the invariants checked against the
// simulator's calls. Only the program under soak uses the client's API on this bus; the soak's
// own actions go through the control interface and are told here by hand.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>

class WireTracker final
{
public:
    enum class Holder { Program, User };

    WireTracker() { m_clock.start(); }

    // Served(command, reply) and Notified(text), as the simulator announces them.
    void served(const QString &command, const QString &reply);
    void notified(const QString &text);
    // The soak's user holds a call through the control interface.
    void userHeld(int call);
    // Anything else the soak did to a call, for its story.
    void note(int call, const QString &what);

    // At any time: no two calls the program placed to one person are up at once. Returns the
    // findings not reported before (one per pair of calls).
    QStringList checkNoDoubleCalls(const QJsonArray &calls);
    // Once all is quiet: nobody the program held is still on hold, nothing it placed rings.
    QStringList checkQuiet(const QJsonArray &calls) const;

    // What happened to one call on the wire, in order: the program's commands on it (reads left
    // out) and its statuses, each with the time since the tracker was made.
    QStringList story(int call) const { return m_stories.value(call); }

    qint64 placedCount() const { return m_placed.size(); }
    qint64 holdCount() const { return m_holdsSent; }
    qint64 servedCount() const { return m_servedCount; }
    // When the program last placed a call (ms since the epoch; 0: never).
    qint64 lastPlacedAtMs() const { return m_lastPlacedAtMs; }

private:
    QHash<int, QString> m_placed; // call id -> partner, for every call the program placed
    QHash<int, Holder> m_holder;  // who last put a call on hold, while it may still be on hold
    QHash<QString, bool> m_reportedPairs;
    qint64 m_holdsSent = 0;
    qint64 m_servedCount = 0;
    qint64 m_lastPlacedAtMs = 0;
    QElapsedTimer m_clock;
    QHash<int, QStringList> m_stories;
};
