// What an add holds, given back when the program ends and, after a run that was killed in the
// middle of an add, at the next start from the record it left.

#include "calllist.h"
#include "conference.h"

#include <protocol.h>

#include <QCoreApplication>
#include <QLocale>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

bool processRunning(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString callList(const QList<int> &ids)
{
    QStringList names;
    for (const int id : ids)
        names.append(u"call %1"_s.arg(id));
    return names.join(u", "_s);
}

} // namespace

QCoro::Task<Conference::EndGiveBack> Conference::giveBackForEnd(int budgetMs, bool withoutEventLoop)
{
    m_pendingAdds.clear();
    if (m_endBudget)
        co_return EndGiveBack::NothingHeld;
    // Shared with the add: valid whatever the add does meanwhile.
    const std::shared_ptr<RunningAdd> running = m_running;
    if (!running) {
        if (!m_leftover)
            co_return EndGiveBack::NothingHeld;
        m_endBudget = Deadline::in(budgetMs);
        const EndGiveBack outcome = co_await giveBackLeftoverForEnd(*m_endBudget, withoutEventLoop);
        co_return outcome;
    }
    const Deadline budget = Deadline::in(budgetMs);
    m_endBudget = budget;
    if (running->watch.gone()) {
        // Nothing of that connection may be touched: the record stays for the next start.
        running->trace.keepRecord = true;
        co_return EndGiveBack::Incomplete;
    }
    // The add gives back what it holds as soon as it sees the end: at once if it waits for its
    // call, after the command it waits for otherwise.
    if (withoutEventLoop) {
        // No reply will come from the event loop: what waits for one is given up, so the add
        // and whatever holds it up go on now.
        SkypeClient &skype = *running->watch.skype();
        skype.answerInPlace();
        skype.abandonPendingCommands(u"Lumotalk is ending."_s);
        if (running->wait)
            running->wait->wakeNow(Wake::Closing);
    } else if (running->wait) {
        running->wait->wake(Wake::Closing);
    }
    bool outOfTime = false;
    if (!m_addEnded.delivered()) {
        DueTimer budgetOver;
        budgetOver.setSingleShot(true);
        connect(&budgetOver, &DueTimer::timeout, this, [this, &outOfTime] {
            outOfTime = true;
            m_addEnded.deliver(EndGiveBack::Incomplete);
        });
        budgetOver.start(int(std::max<qint64>(1, budget.remainingTime())));
        co_await m_addEnded.wait();
    }
    if (!outOfTime)
        co_return *m_addEnded.value();
    // The client did not answer in time: what the add waits for is given up, and the record
    // keeps what it held for the next start.
    running->trace.keepRecord = true;
    if (SkypeClient *skype = running->watch.gone() ? nullptr : running->watch.skype())
        skype->abandonPendingCommands(u"Lumotalk is ending."_s);
    co_return EndGiveBack::Incomplete;
}

QCoro::Task<Conference::EndGiveBack> Conference::giveBackLeftoverForEnd(Deadline budget,
                                                                        bool withoutEventLoop)
{
    // Stopped by the client's silence: the client may answer again within the budget.
    const QPointer<SkypeClient> skype = m_host.skype();
    while (!withoutEventLoop && skype && !skype->isAnswering() && !budget.hasExpired()) {
        CallWait wait(skype, budget);
        co_await wait.woken();
    }
    if (!skype || skype->AttachmentStatus() != Protocol::AttachSuccess || !skype->isAnswering() ||
        !m_leftover)
        co_return EndGiveBack::Incomplete; // the record keeps it for the next start
    const AddTrace trace = *m_leftover;
    const bool complete = co_await tidyUp(*skype, trace, budget);
    if (!complete)
        co_return EndGiveBack::Incomplete;
    m_leftover.reset();
    removeRecord(trace.token);
    co_return EndGiveBack::GivenBack;
}

QCoro::Task<> Conference::writeRecord(SkypeClient &skype, AddTrace trace, QList<int> aboutToHold)
{
    // Read once per add: the later updates reuse it.
    if (trace.held.isEmpty() && !trace.calling && trace.newCall == 0)
        m_recordedAccount.clear();
    m_recordedHolds = aboutToHold;
    QString error;
    try {
        if (m_recordedAccount.isEmpty())
            m_recordedAccount = co_await skype.CurrentUser().Handle();
        AddRecordContent content;
        content.account = m_recordedAccount;
        content.handle = trace.handle;
        content.held = aboutToHold;
        content.newCall = trace.newCall;
        content.calling = trace.calling;
        content.callsBefore = trace.callsBefore;
        content.token = trace.token;
        content.written = QDateTime::currentDateTimeUtc();
        content.pid = QCoreApplication::applicationPid();
        if (m_record.write(content, &error))
            co_return;
    } catch (const SkypeError &caught) {
        if (!caught.isClientError())
            throw;
        error = describeError(caught);
    }
    // The add goes on: only a run killed in its middle would miss the record.
    m_host.logLine(u"Could not write down what adding "_s + trace.handle + u" holds ("_s + error +
                   u"); should Lumotalk be killed during this add, the next start cannot give it back."_s);
}

void Conference::removeRecord(const QString &token)
{
    QString error;
    if (!m_record.remove(&error, token))
        m_host.logLine(u"Could not remove the record of the add at "_s + m_record.path() + u": "_s + error);
}

QCoro::Task<> Conference::actOnLeftRecord(SkypeClient &skype)
{
    AddRecordContent record;
    QString error;
    switch (m_record.read(&record, &error)) {
    case AddRecord::Reading::Missing:
        co_return;
    case AddRecord::Reading::Unreadable: {
        const QString aside = m_record.keepAside();
        m_host.logLine(
            u"A record of an add left by an earlier run of Lumotalk could not be read ("_s + error +
            (aside.isEmpty() ? u"); nothing was touched, and it could not be kept aside, so it was removed."_s
                             : u"); nothing was touched, and it was kept aside as "_s + aside + u"."_s));
        co_return;
    }
    case AddRecord::Reading::Read:
        break;
    }

    const QString earlier = u"An earlier run of Lumotalk ended while adding "_s + record.handle;
    const QString untouched = u"; nothing was touched and its record was removed."_s;
    std::optional<SkypeError> failure;
    try {
        const qint64 ageSeconds = record.written.secsTo(QDateTime::currentDateTimeUtc());
        if (ageSeconds > qint64(RecordMaxAgeHours) * 3600 || ageSeconds < -300) {
            m_host.logLine(earlier + u" at "_s + record.written.toLocalTime().toString(Qt::ISODate) +
                           u", more than %1 hours ago"_s.arg(RecordMaxAgeHours) + untouched);
            removeRecord(record.token);
            co_return;
        }
        const QString account = co_await skype.CurrentUser().Handle();
        if (record.account != account) {
            m_host.logLine(earlier + u" as "_s + record.account + u", not as "_s + account + untouched);
            removeRecord(record.token);
            co_return;
        }
        if (record.pid != QCoreApplication::applicationPid() && processRunning(record.pid)) {
            // Another Lumotalk of this user, in the middle of its own add: not ours to give back.
            m_host.logLine(u"Another Lumotalk (process %1) is adding "_s.arg(record.pid) + record.handle +
                           u" to a conference; its calls were left alone."_s);
            co_return;
        }

        // Only live calls count: an ended one is as gone as one the client no longer knows.
        const auto liveStatus = [&skype](int id) -> QCoro::Task<std::optional<int>> {
            const std::optional<int> status = co_await statusIfKnown(skype.Call(id));
            if (!status || Protocol::isCallEnded(*status))
                co_return std::nullopt;
            co_return status;
        };
        QList<int> stillHeld;
        bool anyLive = false;
        for (const int id : std::as_const(record.held)) {
            const std::optional<int> status = co_await liveStatus(id);
            anyLive = anyLive || status.has_value();
            if (status == Protocol::CallLocalHold)
                stillHeld.append(id);
        }
        bool newCallLive = false;
        if (record.newCall == 0 && record.calling) {
            // Asked for, but the run ended before the client said which call it placed.
            const std::optional<int> placed =
                co_await ringingCallTo(skype, record.handle, record.callsBefore);
            record.newCall = placed.value_or(0);
        }
        if (record.newCall != 0) {
            const std::optional<int> status = co_await liveStatus(record.newCall);
            newCallLive = status.has_value();
        }
        if (!anyLive && !newCallLive) {
            m_host.logLine(earlier + u", but none of its calls is up any more"_s + untouched);
            removeRecord(record.token);
            co_return;
        }

        QStringList done;
        bool hungUp = false;
        if (newCallLive)
            hungUp = co_await hangUpIfLive(skype.Call(record.newCall), /*ringingOnly=*/true);
        if (hungUp)
            done.append(u"the call to "_s + record.handle + u" that was still ringing was hung up"_s);
        QList<int> resumed;
        for (const int id : std::as_const(stillHeld)) {
            const SkypeCall call = skype.Call(id);
            const std::optional<int> status = co_await statusIfKnown(call);
            if (status == Protocol::CallLocalHold) {
                co_await call.Resume();
                resumed.append(id);
            }
        }
        if (!resumed.isEmpty())
            done.append(callList(resumed) + (resumed.size() == 1 ? u" was resumed"_s : u" were resumed"_s));
        m_host.logLine(earlier + (done.isEmpty() ? u"; nothing of it was still on hold or ringing."_s
                                                 : u"; now "_s + done.join(u", and "_s) + u"."_s));
        removeRecord(record.token);
    } catch (const SkypeError &caught) {
        failure = caught;
    }
    if (failure && failure->kind() != SkypeError::Kind::Abandoned)
        m_host.logLine(u"Could not give back what an earlier run of Lumotalk held while adding "_s +
                       record.handle + u" ("_s + describeError(*failure) +
                       u"); its record is kept for the next start."_s);
}
