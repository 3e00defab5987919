#pragma once

// What a running add holds, written down before it holds anything, so that a run that is killed
// or crashes in the middle of an add can be made good at the next start. One small JSON file in
// the program's state folder, always replaced whole (QSaveFile), removed when the add ends.

#include <QDateTime>
#include <QList>
#include <QString>

struct AddRecordContent
{
    QString account;   // the local user's handle: another account's calls are not ours to touch
    QString handle;    // who was being added
    QList<int> held;   // the calls the add holds or is about to hold
    int newCall = 0;   // the call it placed, 0 until placed
    QDateTime written; // UTC
    qint64 pid = 0;    // the run that wrote it
    // Initialised here, so that aggregate initialisers which end before these stay complete.
    bool calling{};           // the call was asked for: it may ring though newCall is still 0
    QList<int> callsBefore{}; // the calls up before the add, none of them its new call
    QString token{};          // which add wrote it: only what gives that add back removes it
};

class AddRecord final
{
public:
    // path empty: "add-in-progress.json" in QStandardPaths::AppLocalDataLocation, looked up at use.
    explicit AddRecord(QString path = {});

    QString path() const;
    void setPath(const QString &path) { m_path = path; }

    // Replaces the record atomically; false with a reason when it cannot be written.
    bool write(const AddRecordContent &content, QString *error);
    // False only when a record is there and cannot be removed. With a token, a record written by
    // another add (a later one, that started meanwhile) stays.
    bool remove(QString *error = nullptr, const QString &token = {});

    enum class Reading { Missing, Read, Unreadable };
    Reading read(AddRecordContent *content, QString *error) const;
    // Moves an unreadable record out of the way, beside it with a time stamp; returns the new
    // path, or an empty one if that failed too (then it is removed).
    QString keepAside() const;

private:
    QString m_path;
};
