#include "gnomeshellprobe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

constexpr int CallTimeout = 20000; // ms; a screenshot of a busy shell can take a while

// The test-only extension makes the pointer device as the shell starts: one made now would be
// new to the Wayland clients, which would miss its first click.
const QString PointerSetup = uR"(
const {Clutter, GLib} = imports.gi;
const pointer = globalThis.lumotalkTestPointer;
if (!pointer)
    throw new Error('no test pointer: the test access extension is not enabled');
)"_s;

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

QJsonValue GnomeShellProbe::Answer::value() const
{
    if (!ok || text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // Wrapped, as a document must be an array or an object and the value may be a number.
    const QJsonDocument document = QJsonDocument::fromJson(u"[%1]"_s.arg(text).toUtf8());
    return document.isArray() && document.array().size() == 1 ? document.array().at(0)
                                                              : QJsonValue(QJsonValue::Undefined);
}

bool GnomeShellProbe::isAvailable() const
{
    const Answer answer = eval(u"true"_s);
    return answer.ok && answer.text == u"true"_s;
}

GnomeShellProbe::Answer GnomeShellProbe::eval(const QString &js) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.gnome.Shell"_s, u"/org/gnome/Shell"_s,
                                                       u"org.gnome.Shell"_s, u"Eval"_s);
    call << js;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {false, reply.errorName() + u": "_s + reply.errorMessage()};
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 2)
        return {false, u"unexpected answer from Eval"_s};
    Answer answer{arguments.at(0).toBool(), arguments.at(1).toString()};
    if (!answer.ok && answer.text.isEmpty())
        answer.text = u"Eval refused: the shell is not in unsafe mode"_s;
    return answer;
}

QImage GnomeShellProbe::screenshot(QString *error) const
{
    const QTemporaryDir dir;
    if (!dir.isValid()) {
        fail(error, u"no temporary folder"_s);
        return {};
    }
    const QString path = dir.filePath(u"screen.png"_s);
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.gnome.Shell.Screenshot"_s, u"/org/gnome/Shell/Screenshot"_s,
                                       u"org.gnome.Shell.Screenshot"_s, u"Screenshot"_s);
    call << false << false << path; // no cursor, no flash
    const QDBusReply<bool> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeout);
    if (!reply.isValid()) {
        fail(error, reply.error().name() + u": "_s + reply.error().message());
        return {};
    }
    if (!reply.value()) {
        fail(error, u"the shell could not take the screenshot"_s);
        return {};
    }
    QImage image(path);
    if (image.isNull())
        fail(error, u"the screenshot could not be read"_s);
    return image.convertToFormat(QImage::Format_RGB32);
}

bool GnomeShellProbe::moveTo(QPoint at, QString *error) const
{
    const Answer answer = eval(PointerSetup + uR"(
pointer.notify_absolute_motion(GLib.get_monotonic_time(), %1, %2);
)"_s.arg(at.x())
                                                  .arg(at.y()));
    return answer.ok || fail(error, answer.text);
}

bool GnomeShellProbe::click(QPoint at, QString *error) const
{
    const Answer answer = eval(PointerSetup + uR"(
const time = GLib.get_monotonic_time();
pointer.notify_absolute_motion(time, %1, %2);
pointer.notify_button(time + 1, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
pointer.notify_button(time + 2, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
)"_s.arg(at.x())
                                                  .arg(at.y()));
    return answer.ok || fail(error, answer.text);
}

int GnomeShellProbe::childrenOfActor(const QString &name) const
{
    const QJsonValue value = eval(actorFinder(name) + u"actor ? actor.get_n_children() : -1;"_s).value();
    return value.isDouble() ? value.toInt() : -1;
}

QRect GnomeShellProbe::actorBox(const QString &name) const
{
    const QJsonValue value = eval(actorFinder(name) + uR"(
if (actor?.has_allocation()) {
    const [x, y] = actor.get_transformed_position();
    const [width, height] = actor.get_transformed_size();
    [x, y, width, height].map(Math.round);
}
)"_s)
                                 .value();
    const QJsonArray box = value.toArray();
    return box.size() == 4 ? QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt())
                           : QRect();
}

QString GnomeShellProbe::actorFinder(const QString &name)
{
    return uR"(
const find = actor => actor.get_children().reduce(
    (found, child) => found ?? (child.name === %1 ? child : find(child)), null);
const actor = find(imports.ui.main.layoutManager.uiGroup);
)"_s.arg(jsString(name));
}

QString GnomeShellProbe::jsString(const QString &text)
{
    // A JSON string is a JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
