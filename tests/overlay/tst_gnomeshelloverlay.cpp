// The overlay through Lumotalk's GNOME Shell extension, against a stand-in shell and layer served
// on a connection of their own on the test's private session bus: what the shell's answers about
// the extension lead to, what a comment sends, and where it goes.

#include <commentfield.h>
#include <commenttext.h>
#include <gnomeshellextension.h>
#include <gnomeshelloverlay.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace GnomeShellExtension;

namespace {

const QString Connection = u"stand-in shell"_s;

QDBusConnection standInBus()
{
    return QDBusConnection(Connection);
}

struct Flight
{
    QString text;
    int top = 0;
    uint crossingMs = 0;
    QString colour;
    QString outline;
    QString font;
    int width = 0; // what the layer answered
};

// The extension's layer: records every comment and answers a width a few pixels wider than
// Lumotalk's own measure, as another text engine may.
class StandInLayer final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumotalk.Overlay1")
public:
    static constexpr int ExtraWidth = 3;
    QList<Flight> flights;
    int clears = 0;

signals:
    void AreaChanged(int width, int height);

public slots:
    int Area(int &height)
    {
        height = 720;
        return 1280;
    }
    int Fly(const QString &text, int top, uint crossingMs, const QString &colour, const QString &outline,
            const QString &font)
    {
        QFont measured = QGuiApplication::font();
        measured.setPointSize(20);
        const int width = CommentText(text, measured).size().width() + ExtraWidth;
        flights.append({text, top, crossingMs, colour, outline, font, width});
        return width;
    }
    void Clear() { ++clears; }
};

// org.gnome.Shell's extension questions, answered as set; enabling puts the layer on the bus.
class StandInShell final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.Extensions")
    Q_PROPERTY(bool UserExtensionsEnabled READ userExtensionsEnabled)
public:
    QVariantMap info;
    bool userExtensions = true;
    int enables = 0;
    StandInLayer *layer = nullptr;

    bool userExtensionsEnabled() const { return userExtensions; }
    void showLayer()
    {
        standInBus().registerObject(LayerPath, layer,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        standInBus().registerService(LayerService);
    }

public slots:
    QVariantMap GetExtensionInfo(const QString &uuid) { return uuid == Uuid ? info : QVariantMap(); }
    bool EnableExtension(const QString &uuid)
    {
        ++enables;
        if (uuid != Uuid || info.isEmpty())
            return false;
        // The shell answers first and starts the extension a moment later.
        QTimer::singleShot(50, this, [this] { showLayer(); });
        return true;
    }
};

QVariantMap inState(int state, const QString &error = {})
{
    QVariantMap info{{u"uuid"_s, Uuid}, {u"state"_s, double(state)}};
    if (!error.isEmpty())
        info.insert(u"error"_s, error);
    return info;
}

} // namespace

class TestGnomeShellOverlay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void whatEachStateLeadsTo_data();
    void whatEachStateLeadsTo();
    void refusals_data();
    void refusals();
    void opensThroughTheExtension_data();
    void opensThroughTheExtension();
    void sameLanesAndNoOverlap();
    void commentsWaitForTheLayer();
    void closingClearsTheScreen();

private:
    std::unique_ptr<GnomeShellOverlay> open(QString *refusedWhy = nullptr, QStringList *log = nullptr);

    QTemporaryDir m_dataHome;
    std::unique_ptr<StandInShell> m_shell;
    std::unique_ptr<StandInLayer> m_layer;
};

void TestGnomeShellOverlay::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (dbus-run-session)");
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Connection).isConnected());
    // Where an extension installed since login would lie; empty unless a case puts it there.
    QVERIFY(m_dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dataHome.filePath(u"none"_s)));
}

void TestGnomeShellOverlay::init()
{
    m_layer = std::make_unique<StandInLayer>();
    m_shell = std::make_unique<StandInShell>();
    m_shell->layer = m_layer.get();
    QVERIFY(standInBus().registerObject(
        ShellPath, m_shell.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(standInBus().registerService(ShellService));
}

void TestGnomeShellOverlay::cleanup()
{
    standInBus().unregisterService(LayerService);
    standInBus().unregisterService(ShellService);
    standInBus().unregisterObject(LayerPath);
    standInBus().unregisterObject(ShellPath);
    QDir(m_dataHome.path()).removeRecursively();
    QDir().mkpath(m_dataHome.path());
}

std::unique_ptr<GnomeShellOverlay> TestGnomeShellOverlay::open(QString *refusedWhy, QStringList *log)
{
    return std::make_unique<GnomeShellOverlay>([] { return 150; },
                                               [log](const QString &line) {
                                                   if (log)
                                                       log->append(line);
                                               },
                                               [refusedWhy](const QString &why) {
                                                   if (refusedWhy)
                                                       *refusedWhy = why;
                                               },
                                               u"no shell"_s);
}

void TestGnomeShellOverlay::whatEachStateLeadsTo_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("userExtensions");
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("saying");

    QTest::newRow("enabled") << inState(1) << true << true << int(Step::Use) << QString();
    QTest::newRow("enabling (45 and later)") << inState(8) << true << true << int(Step::Use) << QString();
    QTest::newRow("disabled") << inState(2) << true << true << int(Step::Enable) << QString();
    QTest::newRow("initialized") << inState(6) << true << true << int(Step::Enable) << QString();
    QTest::newRow("disabling (45 and later)") << inState(7) << true << true << int(Step::Enable) << QString();
    QTest::newRow("failed") << inState(3, u"TypeError: x is undefined"_s) << true << true << int(Step::Refuse)
                            << u"failed in GNOME Shell: TypeError: x is undefined"_s;
    QTest::newRow("out of date") << inState(4) << true << true << int(Step::Refuse)
                                 << u"not made for this version of GNOME Shell"_s;
    QTest::newRow("installed since login")
        << QVariantMap() << true << true << int(Step::Refuse) << u"Log out and in once"_s;
    QTest::newRow("not installed") << QVariantMap() << true << false << int(Step::Refuse)
                                   << u"has no Lumotalk overlay extension (overlay@lumotalk.org)"_s;
    QTest::newRow("user extensions off")
        << inState(2) << false << true << int(Step::Refuse) << u"extensions are switched off"_s;
    QTest::newRow("user extensions off, enabled in the list")
        << inState(6) << false << true << int(Step::Refuse) << u"extensions are switched off"_s;
}

void TestGnomeShellOverlay::whatEachStateLeadsTo()
{
    QFETCH(QVariantMap, info);
    QFETCH(bool, userExtensions);
    QFETCH(bool, onDisk);
    QFETCH(int, kind);
    QFETCH(QString, saying);
    const Step step = nextStep(info, userExtensions, onDisk);
    QCOMPARE(int(step.kind), kind);
    QVERIFY2(step.whyNot.contains(saying), qPrintable(step.whyNot));
    if (step.kind == Step::Refuse)
        QVERIFY(step.whyNot.startsWith(u"The overlay stays closed: "_s));
}

// The whole way from the shell's answers on the bus to what the user is told.
void TestGnomeShellOverlay::refusals_data()
{
    QTest::addColumn<bool>("shellRuns");
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("userExtensions");
    QTest::addColumn<bool>("installedSinceLogin");
    QTest::addColumn<QString>("saying");

    QTest::newRow("no GNOME Shell") << false << QVariantMap() << true << false << u"no shell"_s;
    QTest::newRow("failed") << true << inState(3, u"boom"_s) << true << false
                            << u"failed in GNOME Shell: boom"_s;
    QTest::newRow("out of date") << true << inState(4) << true << false << u"not made for this version"_s;
    QTest::newRow("user extensions off") << true << inState(2) << false << false << u"switched off"_s;
    QTest::newRow("installed since login")
        << true << QVariantMap() << true << true << u"Log out and in once"_s;
    QTest::newRow("not installed") << true << QVariantMap() << true << false
                                   << u"Install Lumotalk's package"_s;
}

void TestGnomeShellOverlay::refusals()
{
    QFETCH(bool, shellRuns);
    QFETCH(QVariantMap, info);
    QFETCH(bool, userExtensions);
    QFETCH(bool, installedSinceLogin);
    QFETCH(QString, saying);
    if (!shellRuns)
        standInBus().unregisterService(ShellService);
    m_shell->info = info;
    m_shell->userExtensions = userExtensions;
    if (installedSinceLogin) {
        const QString folder = m_dataHome.filePath(u"gnome-shell/extensions/"_s + Uuid);
        QVERIFY(QDir().mkpath(folder));
        QFile metadata(folder + u"/metadata.json"_s);
        QVERIFY(metadata.open(QIODevice::WriteOnly));
    }

    QString why;
    const auto overlay = open(&why);
    overlay->addComment(u"never shown"_s);
    QTRY_VERIFY(!why.isEmpty());
    QVERIFY2(why.contains(saying), qPrintable(why));
    QVERIFY(!overlay->isReady());
    QCOMPARE(m_shell->enables, 0);
    QVERIFY(m_layer->flights.isEmpty());
}

void TestGnomeShellOverlay::opensThroughTheExtension_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("enables");
    QTest::newRow("enabled") << 1 << 0;
    QTest::newRow("disabled: switched on when asked") << 2 << 1;
}

void TestGnomeShellOverlay::opensThroughTheExtension()
{
    QFETCH(int, state);
    QFETCH(int, enables);
    m_shell->info = inState(state);
    if (state == 1)
        m_shell->showLayer();

    QString why;
    QStringList log;
    const auto overlay = open(&why, &log);
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QVERIFY(ready.wait());
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(m_shell->enables, enables);
    QCOMPARE(log, QStringList{GnomeShellOverlay::modeDescription()});
    QCOMPARE(overlay->area(), QSize(1280, 720));

    // Exactly as written: markup and breaks reach the shell as text, the lines as the other
    // overlays would draw them.
    const QString text = u"<b>&amp;</b>\r\nsecond line"_s;
    overlay->addComment(text);
    QTRY_COMPARE(m_layer->flights.size(), 1);
    const Flight flight = m_layer->flights.constFirst();
    QCOMPARE(flight.text, u"<b>&amp;</b>\nsecond line"_s);
    QCOMPARE(flight.top, 0);
    QVERIFY(flight.colour.startsWith(u'#'));
    QCOMPARE(flight.colour.size(), 7);
    QVERIFY(flight.outline == u"#000000"_s || flight.outline == u"#ffffff"_s);
    QVERIFY2(flight.font.endsWith(u"px"_s), qPrintable(flight.font));
    // Across the layer and its own width at 150 steps a crossing: about 1.5 s.
    QVERIFY2(flight.crossingMs >= 1400 && flight.crossingMs <= 1600,
             qPrintable(QString::number(flight.crossingMs)));

    // The monitor changed: the lanes follow the layer's new size.
    emit m_layer->AreaChanged(1920, 1000);
    QTRY_COMPARE(overlay->area(), QSize(1920, 1000));
}

// A stream played at set times: the same lanes as the lane arithmetic every overlay uses gives for
// it, and two comments sharing a lane never overlap while both are on the layer, with the widths
// the shell answered and the times to cross it was sent.
void TestGnomeShellOverlay::sameLanesAndNoOverlap()
{
    m_shell->info = inState(1);
    m_shell->showLayer();
    const auto overlay = open();
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QVERIFY(ready.wait());
    qint64 now = 0;
    overlay->setClock([&now] { return now; });

    QFont font = overlay->commentFont();
    CommentField expected;
    const int lineHeight = CommentText::lineHeight(font);
    QList<qint64> sentAt;
    const QStringList words{u"hi"_s, u"a somewhat longer message"_s,
                            u"ok"_s, u"two\nlines"_s,
                            u"🎉🎉"_s, u"the longest message of them all, by a wide margin"_s};
    for (int i = 0; i < 120; ++i) {
        now = qint64(i) * 37'000'000; // a message every 37 ms
        const QString text = words.at(i % words.size());
        overlay->addComment(text);
        expected.advanceTo(
            now, [](const Comment &, int) {}, [](const Comment &) {});
        const QSize size = CommentText(text, font).size();
        const Comment &comment = expected.add(size.width(), size.height(), 1280, 150, lineHeight);
        if (comment.top < 720)
            sentAt.append(now);
        if (comment.top >= 720) {
            QCOMPARE(m_layer->flights.size(), sentAt.size()); // below the screen: never sent
            continue;
        }
        // The shell's answer widens the comment's place before the next one comes.
        const auto answered = [&] {
            return m_layer->flights.size() == sentAt.size() &&
                   overlay->comments().comments().back().width == m_layer->flights.constLast().width;
        };
        QVERIFY(QTest::qWaitFor(answered));
        QCOMPARE(m_layer->flights.constLast().top, comment.top);
        expected.widen(comment.id, m_layer->flights.constLast().width);
    }

    // Where the shell has a comment at time t: its left edge from the right edge to minus its width.
    const auto rightEnd = [&](int i, qint64 t) {
        const Flight &f = m_layer->flights.at(i);
        const double progress = double(t - sentAt.at(i)) / (double(f.crossingMs) * 1e6);
        return 1280.0 - (1280.0 + f.width) * progress + f.width;
    };
    const auto leftEnd = [&](int i, qint64 t) { return rightEnd(i, t) - m_layer->flights.at(i).width; };
    int shared = 0;
    for (int j = 0; j < m_layer->flights.size(); ++j) {
        for (int i = 0; i < j; ++i) {
            const Flight &a = m_layer->flights.at(i);
            const Flight &b = m_layer->flights.at(j);
            const int aLines = int(a.text.count(u'\n')) + 1;
            const int bLines = int(b.text.count(u'\n')) + 1;
            if (a.top + aLines * lineHeight <= b.top || b.top + bLines * lineHeight <= a.top)
                continue;
            const qint64 aGone = sentAt.at(i) + qint64(a.crossingMs) * 1'000'000;
            if (aGone <= sentAt.at(j))
                continue;
            ++shared;
            // Both move steadily, so the gap is smallest at one end of the time they share.
            for (qint64 t : {sentAt.at(j), aGone})
                QVERIFY2(
                    rightEnd(i, t) <= leftEnd(j, t) + 1.0,
                    qPrintable(u"comments %1 and %2 overlap at %3 ms"_s.arg(i).arg(j).arg(t / 1'000'000)));
        }
    }
    QVERIFY(shared > 0); // the stream is dense enough to put comments behind one another
}

void TestGnomeShellOverlay::commentsWaitForTheLayer()
{
    m_shell->info = inState(2);
    const auto overlay = open();
    for (int i = 0; i < 3; ++i)
        overlay->addComment(u"early %1"_s.arg(i));
    QVERIFY(m_layer->flights.isEmpty());
    QTRY_COMPARE(m_layer->flights.size(), 3);
    QCOMPARE(m_layer->flights.at(0).text, u"early 0"_s);
    QCOMPARE(m_layer->flights.at(2).text, u"early 2"_s);
}

void TestGnomeShellOverlay::closingClearsTheScreen()
{
    m_shell->info = inState(1);
    m_shell->showLayer();
    auto overlay = open();
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QVERIFY(ready.wait());
    overlay->addComment(u"on screen"_s);
    QTRY_COMPARE(m_layer->flights.size(), 1);
    overlay.reset();
    QTRY_COMPARE(m_layer->clears, 1);
}

QTEST_MAIN(TestGnomeShellOverlay)
#include "tst_gnomeshelloverlay.moc"
