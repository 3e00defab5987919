/*
 * Keeps one small JSON record of what a running add holds, so that a later run can undo it.
 * write() turns every field into one object tagged with FormatVersion and replaces the file whole.
 * read() checks, in order, that the file exists, opens, is small enough, parses, has the right
 * version and has sane fields, and reports Missing, Read or Unreadable. remove() can be limited by
 * a token so that it spares another add's record. keepAside() moves a record that read() rejected
 * out of the way. path() is worked out on each call, so setPath() takes effect at the next use.
 */
#include "addrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// read() rejects any record whose "version" differs from this, so changing it turns every older
// record into Unreadable, which is then kept aside.
constexpr int FormatVersion = 1;
// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 MaxRecordBytes = 64 * 1024;

} // namespace

AddRecord::AddRecord(QString path)
    : m_path(std::move(path))
{}

QString AddRecord::path() const
{
    if (!m_path.isEmpty())
        return m_path;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           u"/add-in-progress.json"_s;
}

bool AddRecord::write(const AddRecordContent &content, QString *error)
{
    const QString file = path();
    // mkpath also succeeds when the folder already exists, so this costs nothing on later writes.
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *error = u"cannot create the folder %1"_s.arg(QFileInfo(file).absolutePath());
        return false;
    }
    QJsonArray held;
    for (const int id : content.held)
        held.append(id);
    QJsonArray before;
    for (const int id : content.callsBefore)
        before.append(id);
    // written is stored in UTC with milliseconds, the same format read() parses it back with.
    const QJsonObject object{
        {u"version"_s, FormatVersion},   {u"account"_s, content.account},
        {u"handle"_s, content.handle},   {u"held"_s, held},
        {u"newCall"_s, content.newCall}, {u"written"_s, content.written.toUTC().toString(Qt::ISODateWithMs)},
        {u"pid"_s, content.pid},         {u"calling"_s, content.calling},
        {u"token"_s, content.token},     {u"callsBefore"_s, before},
    };
    // QSaveFile writes to a temporary file and replaces the record only on commit(), so a failure
    // at any step leaves the previous record whole; error must not be null.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(object).toJson()) < 0 || !out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

bool AddRecord::remove(QString *error, const QString &token)
{
    // Only a record that reads well and carries a different token is spared; a missing or
    // unreadable one is removed whatever the token.
    if (!token.isEmpty()) {
        AddRecordContent content;
        QString unreadable;
        if (read(&content, &unreadable) == Reading::Read && content.token != token)
            return true;
    }
    QFile file(path());
    // A missing file counts as removed, so removing twice is harmless.
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

AddRecord::Reading AddRecord::read(AddRecordContent *content, QString *error) const
{
    QFile file(path());
    if (!file.exists())
        return Reading::Missing;
    // error must not be null for any Unreadable outcome.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return Reading::Unreadable;
    }
    if (file.size() > MaxRecordBytes) {
        *error = u"it is %1 bytes long, far more than a record"_s.arg(file.size());
        return Reading::Unreadable;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaxRecordBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error =
            u"it is not valid JSON (%1 at byte %2)"_s.arg(parseError.errorString()).arg(parseError.offset);
        return Reading::Unreadable;
    }
    // object() of a non-object document is empty, and a missing "version" reads as 0, so both fail
    // the check below.
    const QJsonObject object = document.object();
    if (!document.isObject() || object.value(u"version"_s).toInt() != FormatVersion) {
        *error = u"it is not a record of version %1"_s.arg(FormatVersion);
        return Reading::Unreadable;
    }
    AddRecordContent read;
    read.account = object.value(u"account"_s).toString();
    read.handle = object.value(u"handle"_s).toString();
    // A missing or non-numeric newCall becomes -1 and fails the id check; 0, meaning not placed
    // yet, passes.
    read.newCall = object.value(u"newCall"_s).toInt(-1);
    read.written = QDateTime::fromString(object.value(u"written"_s).toString(), Qt::ISODateWithMs);
    read.pid = object.value(u"pid"_s).toInteger(0);
    read.calling = object.value(u"calling"_s).toBool(false);
    read.token = object.value(u"token"_s).toString();
    // callsBefore is not checked: a non-number entry becomes 0.
    for (const QJsonValue &id : object.value(u"callsBefore"_s).toArray())
        read.callsBefore.append(id.toInt());
    const QJsonValue held = object.value(u"held"_s);
    bool idsOk = held.isArray() && read.newCall >= 0;
    for (const QJsonValue &id : held.toArray()) {
        // Every held id must be a positive JSON number: [3, 4] passes, [3, "4"] and [0] fail, and
        // an empty array passes.
        idsOk = idsOk && id.isDouble() && id.toInt(-1) > 0;
        read.held.append(id.toInt());
    }
    if (read.account.isEmpty() || !idsOk || !read.written.isValid()) {
        *error = u"its account, calls or time are missing or malformed"_s;
        return Reading::Unreadable;
    }
    *content = read;
    return Reading::Read;
}

QString AddRecord::keepAside() const
{
    const QString from = path();
    // Milliseconds in the stamp keep two records set aside within the same second from colliding.
    const QString to =
        from + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss-zzz"_s);
    if (QFile::rename(from, to))
        return to;
    // When the rename fails, the record is deleted so that the next start does not trip over it
    // again.
    QFile::remove(from);
    return {};
}
