// What the running program is told of the org.freedesktop.Application requests, called here
// directly: requests that come before the program can act on them are kept, in order, and what is
// refused never reaches it. The bus side (error replies, a second start) is in tests/e2e.

#include <applicationservice.h>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestApplicationService final : public QObject
{
    Q_OBJECT

private slots:
    void requestsKeptUntilServing();
    void refusedRequestsReachNothing_data();
    void refusedRequestsReachNothing();
    void launchPlatformDataFromTheEnvironment();
};

void TestApplicationService::requestsKeptUntilServing()
{
    ApplicationService service({u"show"_s, u"overlay-on"_s});
    QSignalSpy activated(&service, &ApplicationService::activated);
    QSignalSpy actions(&service, &ApplicationService::actionActivated);
    const QVariantMap launch{{u"desktop-startup-id"_s, u"launcher-1_TIME42"_s}};
    service.Activate(launch);
    service.ActivateAction(u"overlay-on"_s, {}, {});
    service.Open({}, {});
    QCOMPARE(activated.size(), 0);
    QCOMPARE(actions.size(), 0);

    service.startServing();
    QCOMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).at(0).toMap(), launch);
    QCOMPARE(ApplicationService::startupId(activated.at(0).at(0).toMap()), u"launcher-1_TIME42"_s);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0).at(0).toString(), u"overlay-on"_s);

    // From now on at once.
    service.ActivateAction(u"show"_s, {}, {});
    QCOMPARE(actions.size(), 2);
}

void TestApplicationService::refusedRequestsReachNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantList>("parameter");
    QTest::addColumn<QStringList>("uris");
    QTest::newRow("unknown action") << u"reboot"_s << QVariantList() << QStringList();
    QTest::newRow("action with a parameter") << u"show"_s << QVariantList{true} << QStringList();
    QTest::newRow("empty action name") << QString() << QVariantList() << QStringList();
    QTest::newRow("open files") << QString() << QVariantList() << QStringList{u"file:///tmp/a"_s};
}

void TestApplicationService::refusedRequestsReachNothing()
{
    QFETCH(QString, action);
    QFETCH(QVariantList, parameter);
    QFETCH(QStringList, uris);
    ApplicationService service({u"show"_s});
    service.startServing();
    QSignalSpy activated(&service, &ApplicationService::activated);
    QSignalSpy actions(&service, &ApplicationService::actionActivated);
    if (uris.isEmpty())
        service.ActivateAction(action, parameter, {});
    else
        service.Open(uris, {});
    QCOMPARE(activated.size(), 0);
    QCOMPARE(actions.size(), 0);
}

void TestApplicationService::launchPlatformDataFromTheEnvironment()
{
    qputenv("DESKTOP_STARTUP_ID", "launcher-7_TIME99");
    qputenv("XDG_ACTIVATION_TOKEN", "token-7");
    const QVariantMap data = ApplicationService::launchPlatformData();
    QCOMPARE(ApplicationService::startupId(data), u"launcher-7_TIME99"_s);
    QCOMPARE(ApplicationService::activationToken(data), u"token-7"_s);
    // Not a launch's: too long to pass on.
    QVERIFY(ApplicationService::startupId({{u"desktop-startup-id"_s, QString(100000, u'x')}}).isEmpty());
    qunsetenv("DESKTOP_STARTUP_ID");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    QVERIFY(ApplicationService::launchPlatformData().isEmpty());
}

QTEST_GUILESS_MAIN(TestApplicationService)

#include "tst_applicationservice.moc"
