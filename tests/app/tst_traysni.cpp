// The tray icon where the desktop's notification area speaks StatusNotifierItem (KDE Plasma, GNOME
// with the AppIndicator extension, most current panels): a small watcher and host on the test's
// own session bus, which activates the icon as such a panel does on a click.

#include <dbustransport.h>
#include <mainwindow.h>
#include <recordingreporter.h>
#include <simprocess.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMutex>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// The panel's side: it learns of items and activates them. It answers from a thread of its own, so
// it never waits on the program's thread, nor the program on it.
class FakeWatcher final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may give its object path instead of its service name.
        const QString name = service.startsWith(u'/') ? message().service() : service;
        {
            const QMutexLocker lock(&m_mutex);
            m_items.append(name);
        }
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

} // namespace

class TestTraySni : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clickOnTheIconRestores();

private:
    QThread m_panelThread;
    FakeWatcher *m_watcher = nullptr;
    QDBusConnection m_panel{u"panel"_s};
};

void TestTraySni::initTestCase()
{
    // Qt offers its icon to a StatusNotifierItem host only on a desktop platform.
    if (QGuiApplication::platformName() != u"xcb")
        QSKIP("needs an X display");
    // Before the first tray icon of the run: that is when Qt chooses how to show it.
    m_panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"panel"_s);
    QVERIFY(m_panel.isConnected());
    m_watcher = new FakeWatcher;
    QVERIFY(m_panel.registerObject(u"/StatusNotifierWatcher"_s, m_watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties));
    // Moved once registered, so the bus's helper objects go with it.
    m_watcher->moveToThread(&m_panelThread);
    m_panelThread.start();
    QVERIFY(m_panel.registerService(u"org.kde.StatusNotifierWatcher"_s));
}

void TestTraySni::cleanupTestCase()
{
    if (!m_watcher)
        return; // skipped
    m_panel.unregisterObject(u"/StatusNotifierWatcher"_s);
    QDBusConnection::disconnectFromBus(u"panel"_s);
    m_watcher->deleteLater(); // in its own thread, as that thread ends
    m_panelThread.quit();
    m_panelThread.wait();
}

void TestTraySni::clickOnTheIconRestores()
{
    auto reporter = std::make_shared<RecordingReporter>();
    MainWindow::Environment environment;
    environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
    environment.errorReporter = reporter;
    MainWindow mainWindow(std::move(environment));
    mainWindow.start();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    // The icon went to the panel, not to an XEmbed tray.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->items().size(), 1, 10000);
    const QString item = m_watcher->items().constFirst();
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

    mainWindow.findChild<QPushButton *>(u"minimumButton"_s)->click();
    QVERIFY(mainWindow.isHiddenAway());

    // A click on the icon, as the panel reports it.
    const QDBusMessage activate =
        QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s,
                                       u"Activate"_s)
        << 10 << 10;
    m_panel.asyncCall(activate);
    QTRY_VERIFY(!mainWindow.isHiddenAway());
    QTRY_VERIFY(mainWindow.isVisible());
    QVERIFY2(reporter->reports.isEmpty(), qPrintable(reporter->reports.join(u'\n')));
}

LUMOTALK_X11_TEST_MAIN(TestTraySni)
#include "tst_traysni.moc"
