#pragma once

// A test's hands and eyes in a GNOME Shell on the test's session bus (scripts/with-gnome-shell.sh,
// whose test-only extension turns unsafe mode on): JavaScript run inside the shell, screenshots of
// the whole stage, and clicks of a pointer device the compositor treats as a mouse, so they are
// picked like a user's, by whatever lies on top. Its calls block; for test code only.

#include <QImage>
#include <QJsonValue>
#include <QPoint>
#include <QRect>
#include <QString>

class GnomeShellProbe final
{
public:
    // What the shell answered: the value as JSON (empty for undefined), or why it failed.
    struct Answer
    {
        bool ok = false;
        QString text;
        QJsonValue value() const; // the JSON parsed; Undefined if not ok or empty
    };

    // Whether the shell answers Eval (unsafe mode on).
    bool isAvailable() const;
    // Runs the JavaScript in the shell (org.gnome.Shell.Eval) and returns its last value.
    Answer eval(const QString &js) const;
    // The whole stage in device pixels, or a null image; why in *error.
    QImage screenshot(QString *error = nullptr) const;
    // Moves the pointer to a place of the stage, and a left click there; false with *error
    // if the shell refused.
    bool moveTo(QPoint at, QString *error = nullptr) const;
    bool click(QPoint at, QString *error = nullptr) const;
    // How many children the actor of that name under Main.layoutManager.uiGroup has; -1 if there
    // is none.
    int childrenOfActor(const QString &name) const;
    // Where that actor lies on the stage, in stage pixels; a null rectangle if there is none or
    // the shell has not laid it out yet (a new one gets its place at the next frame).
    QRect actorBox(const QString &name) const;

    // A string as a JavaScript literal, for building code from test data.
    static QString jsString(const QString &text);

private:
    // Code that sets `actor` to the actor of that name under the UI group, or null.
    static QString actorFinder(const QString &name);
};
