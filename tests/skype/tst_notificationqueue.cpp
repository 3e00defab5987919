// The queue between the client's notifications and their handlers: order, nothing lost, the
// event loop getting its turn during a burst, pausing, and handlers that run the event loop or
// destroy the queue.

#include "notificationqueue.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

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

    void nestedEventLoopHandlesTheNextInOrder()
    {
        // An add waits in a nested event loop; the notifications behind it are handled inside
        // that wait, still in order, and the outer handler finishes afterwards.
        QStringList trace;
        NotificationQueue queue([&](const Replies::Notification &n) {
            trace.append(QStringLiteral("start %1").arg(n.id));
            if (n.id == 1) {
                QEventLoop loop;
                QTimer poll;
                QElapsedTimer waited;
                waited.start();
                connect(&poll, &QTimer::timeout, &loop, [&] {
                    if (trace.size() >= 5 || waited.hasExpired(5000))
                        loop.quit();
                });
                poll.start(1);
                loop.exec();
            }
            trace.append(QStringLiteral("end %1").arg(n.id));
        });
        for (int id = 1; id <= 3; ++id)
            queue.enqueue(message(id));
        QTRY_COMPARE(trace.size(), 6);
        QCOMPARE(trace,
                 (QStringList{QStringLiteral("start 1"), QStringLiteral("start 2"), QStringLiteral("end 2"),
                              QStringLiteral("start 3"), QStringLiteral("end 3"), QStringLiteral("end 1")}));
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
