// The queue between the client's notifications and their handlers: order, nothing lost, the
// event loop getting its turn during a burst, pausing, handlers that run the event loop or
// destroy the queue, and handlers that go on after returning while they hold the ones behind.

#include "notificationqueue.h"

#include <QCoroTask>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <coroutine>
#include <map>

namespace {

Replies::Notification message(int id)
{
    Replies::Notification n;
    n.kind = Replies::Notification::MessageStatus;
    n.id = id;
    n.status = 2;
    return n;
}

void busyFor(int ms)
{
    QElapsedTimer spent;
    spent.start();
    while (!spent.hasExpired(ms)) {
    }
}

// Gives the event loop several turns, each of which would run a due turn of a queue.
void turns()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Something a handler waits for (the client's answer, a call's status), opened by the test. Its
// awaiter refers to it rather than being it, since the compiler may copy what is awaited.
class Gate final
{
public:
    void open()
    {
        m_open = true;
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    struct Wait
    {
        Gate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { gate->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

// A handler that holds the ones behind it until what it waits for has come.
QCoro::Task<> holdUntil([[maybe_unused]] EventHold hold, Gate *gate, int id, QStringList *trace)
{
    trace->append(QStringLiteral("start %1").arg(id));
    co_await gate->wait();
    trace->append(QStringLiteral("end %1").arg(id));
}

// A handler that waits for what later notifications bring (as an add waits for its call): it lets
// the ones behind run meanwhile and holds again to finish.
QCoro::Task<> releaseAndTakeBack(EventHold hold, Gate *gate, int id, QStringList *trace)
{
    trace->append(QStringLiteral("start %1").arg(id));
    hold.release();
    co_await gate->wait();
    co_await hold.takeBack();
    trace->append(
        QStringLiteral("end %1%2").arg(id).arg(hold.holds() ? QString() : QStringLiteral(" unheld")));
}

} // namespace

class TestNotificationQueue final : public QObject
{
    Q_OBJECT

private slots:
    void handledInOrderFromTheEventLoop()
    {
        QList<int> handled;
        NotificationQueue queue([&](const Replies::Notification &n) { handled.append(n.id); });
        for (int id = 1; id <= 1000; ++id)
            queue.enqueue(message(id));
        QVERIFY(handled.isEmpty()); // taking in never runs a handler
        QTRY_COMPARE(handled.size(), 1000);
        QList<int> expected;
        for (int id = 1; id <= 1000; ++id)
            expected.append(id);
        QCOMPARE(handled, expected);
        QCOMPARE(queue.size(), 0);
    }

    void eventLoopRunsBetweenTurns()
    {
        // Each handler takes 1 ms, so the burst takes at least 200 ms: a timer due at once
        // must run long before it is over, and so must input and painting.
        int handled = 0;
        NotificationQueue queue([&](const Replies::Notification &) {
            busyFor(1);
            ++handled;
        });
        for (int id = 1; id <= 200; ++id)
            queue.enqueue(message(id));
        int handledWhenTimerRan = -1;
        QTimer::singleShot(0, this, [&] { handledWhenTimerRan = handled; });
        QTRY_COMPARE(handled, 200);
        QVERIFY(handledWhenTimerRan >= 0);
        QVERIFY2(handledWhenTimerRan < 200, qPrintable(QString::number(handledWhenTimerRan)));
    }

    void pausedKeepsEverythingUntilResumed()
    {
        QList<int> handled;
        NotificationQueue queue([&](const Replies::Notification &n) { handled.append(n.id); });
        queue.setPaused(true);
        for (int id = 1; id <= 3; ++id)
            queue.enqueue(message(id));
        turns();
        QVERIFY(handled.isEmpty());
        QCOMPARE(queue.size(), 3);
        queue.setPaused(false);
        QTRY_COMPARE(handled, (QList<int>{1, 2, 3}));
    }

    void pausedByAHandlerStopsAtOnce()
    {
        QList<int> handled;
        NotificationQueue *queuePtr = nullptr;
        NotificationQueue queue([&](const Replies::Notification &n) {
            handled.append(n.id);
            if (n.id == 2)
                queuePtr->setPaused(true);
        });
        queuePtr = &queue;
        for (int id = 1; id <= 4; ++id)
            queue.enqueue(message(id));
        QTRY_COMPARE(handled, (QList<int>{1, 2}));
        turns();
        QCOMPARE(handled, (QList<int>{1, 2}));
        queue.setPaused(false);
        QTRY_COMPARE(handled, (QList<int>{1, 2, 3, 4}));
    }

    void handlerRunningTheEventLoopKeepsTheNextWaiting()
    {
        // A handler that runs the event loop itself: timers run inside it, but the notifications
        // behind it wait until it has returned, so handlers never interleave.
        QStringList trace;
        NotificationQueue queue([&](const Replies::Notification &n) {
            trace.append(QStringLiteral("start %1").arg(n.id));
            if (n.id == 1) {
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [&] { trace.append(QStringLiteral("timer")); });
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
            }
            trace.append(QStringLiteral("end %1").arg(n.id));
        });
        for (int id = 1; id <= 3; ++id)
            queue.enqueue(message(id));
        QTRY_COMPARE(trace.size(), 7);
        QCOMPARE(trace,
                 (QStringList{QStringLiteral("start 1"), QStringLiteral("timer"), QStringLiteral("end 1"),
                              QStringLiteral("start 2"), QStringLiteral("end 2"), QStringLiteral("start 3"),
                              QStringLiteral("end 3")}));
    }

    void handlerMayDestroyTheQueue()
    {
        // A restart inside a handler takes the queue with it: nothing after that runs.
        int handled = 0;
        QPointer<NotificationQueue> queue;
        queue = new NotificationQueue([&](const Replies::Notification &) {
            ++handled;
            delete queue.data();
        });
        queue->enqueue(message(1));
        queue->enqueue(message(2));
        QTRY_VERIFY(!queue);
        turns();
        QCOMPARE(handled, 1);
    }

    void heldHandlersRunOneAfterAnother_data()
    {
        QTest::addColumn<QList<int>>("opened"); // the order in which the handlers' waits end
        QTest::newRow("in order") << QList<int>{1, 2, 3};
        QTest::newRow("reverse") << QList<int>{3, 2, 1};
        QTest::newRow("middle first") << QList<int>{2, 3, 1};
    }

    // However the waits of holding handlers end, each one's steps come whole, in arrival order,
    // and the event loop runs while they wait.
    void heldHandlersRunOneAfterAnother()
    {
        QFETCH(QList<int>, opened);
        QStringList trace;
        std::map<int, Gate> gates;
        NotificationQueue *queuePtr = nullptr;
        NotificationQueue queue(
            [&](const Replies::Notification &n) { holdUntil(queuePtr->hold(), &gates[n.id], n.id, &trace); });
        queuePtr = &queue;
        for (int id = 1; id <= 3; ++id)
            queue.enqueue(message(id));
        QTRY_COMPARE(trace, QStringList{QStringLiteral("start 1")});
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        QCOMPARE(queue.size(), 2);
        for (int id : opened) {
            gates[id].open();
            turns();
        }
        QTRY_COMPARE(trace.size(), 6);
        QCOMPARE(trace,
                 (QStringList{QStringLiteral("start 1"), QStringLiteral("end 1"), QStringLiteral("start 2"),
                              QStringLiteral("end 2"), QStringLiteral("start 3"), QStringLiteral("end 3")}));
        QVERIFY(!queue.isHeld());
    }

    void takenBackAheadOfTheQueue_data()
    {
        QTest::addColumn<bool>(
            "thirdHolds"); // whether the third one's handler holds while the first takes back
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("another holds meanwhile")
            << true
            << QStringList{QStringLiteral("start 1"), QStringLiteral("2"),     QStringLiteral("start 3"),
                           QStringLiteral("end 3"),   QStringLiteral("end 1"), QStringLiteral("4"),
                           QStringLiteral("5")};
        QTest::newRow("nobody holds meanwhile")
            << false << QStringList{QStringLiteral("start 1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("end 1"),   QStringLiteral("4"), QStringLiteral("5")};
    }

    // The first handler lets the ones behind run while it waits, then takes its hold back: it
    // waits for whoever holds by then, and goes on before anything that queued meanwhile.
    void takenBackAheadOfTheQueue()
    {
        QFETCH(bool, thirdHolds);
        QFETCH(QStringList, expected);
        QStringList trace;
        Gate first;
        Gate third;
        NotificationQueue *queuePtr = nullptr;
        NotificationQueue queue([&](const Replies::Notification &n) {
            if (n.id == 1)
                releaseAndTakeBack(queuePtr->hold(), &first, n.id, &trace);
            else if (n.id == 3 && thirdHolds)
                holdUntil(queuePtr->hold(), &third, n.id, &trace);
            else
                trace.append(QString::number(n.id));
        });
        queuePtr = &queue;
        for (int id = 1; id <= 3; ++id)
            queue.enqueue(message(id));
        QTRY_COMPARE(trace.size(), 3);
        turns();
        // The last ones arrive, and the first handler's wait ends before they get a turn.
        queue.enqueue(message(4));
        queue.enqueue(message(5));
        first.open();
        if (thirdHolds) {
            turns();
            QCOMPARE(trace.size(), 3); // the first waits for the third to let go
            QCOMPARE(queue.size(), 2);
            third.open();
        }
        QTRY_COMPARE(trace.size(), expected.size());
        QCOMPARE(trace, expected);
        QVERIFY(!queue.isHeld());
    }

    void queueGoesWhileAHandlerTakesBack()
    {
        // A restart while one handler waits to take its hold back and another holds: the first
        // goes on without a hold, and the second's letting go finds nothing to let go.
        QStringList trace;
        Gate first;
        Gate second;
        QPointer<NotificationQueue> queue;
        queue = new NotificationQueue([&](const Replies::Notification &n) {
            if (n.id == 1)
                releaseAndTakeBack(queue->hold(), &first, n.id, &trace);
            else
                holdUntil(queue->hold(), &second, n.id, &trace);
        });
        queue->enqueue(message(1));
        queue->enqueue(message(2));
        queue->enqueue(message(3));
        QTRY_COMPARE(trace, (QStringList{QStringLiteral("start 1"), QStringLiteral("start 2")}));
        first.open();
        QCOMPARE(trace.size(), 2);
        delete queue.data();
        QCOMPARE(trace, (QStringList{QStringLiteral("start 1"), QStringLiteral("start 2"),
                                     QStringLiteral("end 1 unheld")}));
        second.open();
        turns();
        QCOMPARE(trace, (QStringList{QStringLiteral("start 1"), QStringLiteral("start 2"),
                                     QStringLiteral("end 1 unheld"), QStringLiteral("end 2")}));
    }

    void clearForgetsWhatWaits()
    {
        int handled = 0;
        NotificationQueue queue([&](const Replies::Notification &) { ++handled; });
        queue.enqueue(message(1));
        queue.clear();
        turns();
        QCOMPARE(handled, 0);
        queue.enqueue(message(2));
        QTRY_COMPARE(handled, 1);
    }
};

QTEST_GUILESS_MAIN(TestNotificationQueue)
#include "tst_notificationqueue.moc"
