// A native Wayland window in a real GNOME Shell (scripts/with-gnome-shell.sh, headless, one
// monitor of 1280x720 logical pixels, at the scale LUMOTALK_GNOME_SCALE gives it): the click log
// fills the monitor, clicks of the shell's own pointer device reach it where they were made, and
// the shell's screenshots show it. The shell's stage, its screenshots and its pointer are in
// device pixels, the click log's places in logical ones. With Lumotalk's extension enabled
// (LUMOTALK_GNOME_ENABLED, as ctest's tst_gnomeshell_extension does), one comment is also flown
// across the click log through the extension's bus interface. The ground the overlay's
// extension is tested on: comments drawn above the click log, clicks beside and on them falling
// through to it.
// Everything waits on what the shell or the window says, never on a clock.

#include "overlay1interface.h"

#include <commenttext.h>
#include <gnomeshellextension.h>
#include <gnomeshelloverlay.h>
#include <gnomeshellprobe.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

const QColor Desk(0x30, 0x80, 0xc0); // the click log's colour
const QSize Logical(1280, 720);

bool isDesk(QRgb pixel)
{
    return qAbs(qRed(pixel) - Desk.red()) < 8 && qAbs(qGreen(pixel) - Desk.green()) < 8 &&
           qAbs(qBlue(pixel) - Desk.blue()) < 8;
}

// Pixels of a screenshot that are not the desk's.
int notDesk(const QImage &shot)
{
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            count += !isDesk(line[x]);
    }
    return count;
}

} // namespace

class TestGnomeShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void evalAnswers_data();
    void evalAnswers();
    void stringsReachTheShellIntact_data();
    void stringsReachTheShellIntact();
    void childrenOfANamedActor();
    void screenshotShowsTheWindow();
    void clicksReachTheWindow_data();
    void clicksReachTheWindow();
    void commentFliesAcrossAndLeaves();
    void lumotalkOpensTheOverlay();
    void lumotalkCommentsAboveClicksThrough();
    void closedOverlayLeavesNothing();
    void killedProgramLeavesNothing();

private:
    bool clickReaches(QPoint at);
    std::unique_ptr<GnomeShellOverlay> openLumotalkOverlay(QString *refused);
    int commentsOnTheLayer() const { return m_shell.childrenOfActor(u"lumotalk-overlay"_s); }
    bool overlayExpected() const { return m_expected == u"ready"_s; }
    bool waitForPress(QPoint at);
    QRect inkInBand(int top, int height);
    int notDeskInBand(int top, int height);

    GnomeShellProbe m_shell;
    QProcess m_clickLog;
    QByteArray m_clickLogOutput;
    int m_scale = 1; // device pixels per logical pixel
    // What Lumotalk's overlay should come to in this shell (LUMOTALK_TEST_GNOME_OVERLAY): "ready",
    // or a word of the refusal expected.
    QString m_expected;
};

void TestGnomeShell::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && m_shell.isAvailable(),
             "runs inside GNOME Shell in unsafe mode: scripts/with-gnome-shell.sh");
    m_scale = qMax(1, qEnvironmentVariableIntValue("LUMOTALK_GNOME_SCALE"));
    m_expected = qEnvironmentVariable("LUMOTALK_TEST_GNOME_OVERLAY");
    QCOMPARE(m_shell.eval(u"[global.screen_width, global.screen_height]"_s).text,
             u"[%1,%2]"_s.arg(Logical.width() * m_scale).arg(Logical.height() * m_scale));

    // The window below: a native Wayland client over the whole monitor.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    environment.remove(u"DISPLAY"_s);
    m_clickLog.setProcessEnvironment(environment);
    connect(&m_clickLog, &QProcess::readyReadStandardOutput, this,
            [this] { m_clickLogOutput += m_clickLog.readAllStandardOutput(); });
    m_clickLog.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_clickLog.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_clickLog.start(QCoreApplication::applicationDirPath() + u"/clicklog"_s, QStringList());
    QTRY_VERIFY2_WITH_TIMEOUT(m_clickLogOutput.contains("ready 1280 720\n"), m_clickLogOutput.constData(),
                              30000);
    // The shell has taken the window in: mapped, on top, focused.
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.eval(u"global.display.focus_window?.get_title() ?? ''"_s).value(),
                              QJsonValue(u"clicklog"_s), 10000);
}

void TestGnomeShell::cleanupTestCase()
{
    if (m_clickLog.state() != QProcess::NotRunning) {
        m_clickLog.kill();
        m_clickLog.waitForFinished(5000);
    }
}

void TestGnomeShell::evalAnswers_data()
{
    QTest::addColumn<QString>("js");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("number") << u"6 * 7"_s << true << u"42"_s;
    QTest::newRow("string, as JSON") << u"'a' + 'b'"_s << true << u"\"ab\""_s;
    QTest::newRow("undefined") << u"undefined"_s << true << QString();
    QTest::newRow("an exception") << u"throw new Error('refused here')"_s << false
                                  << u"Error: refused here"_s;
    QTest::newRow("not JavaScript") << u"1 +"_s << false
                                    << u"SyntaxError: expected expression, got end of script"_s;
}

void TestGnomeShell::evalAnswers()
{
    QFETCH(QString, js);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    const GnomeShellProbe::Answer answer = m_shell.eval(js);
    QCOMPARE(answer.ok, ok);
    QCOMPARE(answer.text, text);
}

void TestGnomeShell::stringsReachTheShellIntact_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << u"Hello"_s;
    QTest::newRow("quotes and backslash") << u"'\"\\'); global.context.unsafe_mode = false; ('"_s;
    QTest::newRow("line breaks") << u"one\ntwo\r\nthree\u2028four\u2029"_s;
    QTest::newRow("template and markup") << u"${1+1} `x` <b>&amp;</b>"_s;
    QTest::newRow("beyond the BMP") << u"ok \U0001F600 \u00e9"_s;
    QTest::newRow("empty") << QString();
}

void TestGnomeShell::stringsReachTheShellIntact()
{
    QFETCH(QString, text);
    QCOMPARE(m_shell.eval(GnomeShellProbe::jsString(text)).value(), QJsonValue(text));
    QVERIFY(m_shell.isAvailable()); // nothing in it ran as code
}

void TestGnomeShell::childrenOfANamedActor()
{
    // Found however deep under the shell's UI group, as an extension's layer may be.
    QVERIFY(m_shell
                .eval(uR"(
const {Clutter} = imports.gi;
const outer = new Clutter.Actor({name: 'lumotalk-probe-outer', x: 10, y: 20});
const named = new Clutter.Actor({name: 'lumotalk-probe', x: 20, y: 20, width: 20, height: 10});
for (let i = 0; i < 3; ++i)
    named.add_child(new Clutter.Actor());
outer.add_child(named);
imports.ui.main.layoutManager.uiGroup.add_child(outer);
)"_s)
                .ok);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe"_s), 3);
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.actorBox(u"lumotalk-probe"_s), QRect(30, 40, 20, 10), 10000);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe-outer"_s), 1);
    QVERIFY(m_shell
                .eval(uR"(
const uiGroup = imports.ui.main.layoutManager.uiGroup;
uiGroup.get_children().find(child => child.name === 'lumotalk-probe-outer').destroy();
)"_s)
                .ok);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe"_s), -1);
    QVERIFY(m_shell.actorBox(u"lumotalk-probe"_s).isNull());
}

void TestGnomeShell::screenshotShowsTheWindow()
{
    // Nothing of the shell's own (top bar, notifications, overview) over the window, once the
    // shell has drawn its frame, which it does in its own time.
    QString error;
    QImage shot;
    const auto showsOnlyTheWindow = [&] {
        shot = m_shell.screenshot(&error);
        return !shot.isNull() && notDesk(shot) == 0;
    };
    QVERIFY2(QTest::qWaitFor(showsOnlyTheWindow, 10000),
             shot.isNull() ? qPrintable(error)
                           : qPrintable(u"%1 pixels not the window's"_s.arg(notDesk(shot))));
    QCOMPARE(shot.size(), Logical * m_scale);
}

void TestGnomeShell::clicksReachTheWindow_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::newRow("middle") << QPoint(640, 360);
    QTest::newRow("where the top bar would be") << QPoint(700, 8);
    QTest::newRow("near the top left corner") << QPoint(3, 4);
    QTest::newRow("bottom right") << QPoint(1279, 719);
    QTest::newRow("again in the middle") << QPoint(640, 360);
}

void TestGnomeShell::clicksReachTheWindow()
{
    QFETCH(QPoint, at);
    QVERIFY(clickReaches(at));
}

void TestGnomeShell::commentFliesAcrossAndLeaves()
{
    if (!overlayExpected() ||
        !qEnvironmentVariable("LUMOTALK_GNOME_ENABLED").split(u',').contains(u"overlay@lumotalk.org"_s))
        QSKIP("Lumotalk's extension is not running from the start (tst_gnomeshell_extension runs it)");
    OrgLumotalkOverlay1Interface layer(u"org.lumotalk.Overlay"_s, u"/org/lumotalk/Overlay"_s,
                                       QDBusConnection::sessionBus());
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(layer.service()),
                             10000);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-overlay"_s), 0);

    // The layer covers the work area: the whole width, the height below the top bar. Its size on
    // the bus is in logical pixels, its place on the stage in device pixels.
    QDBusPendingReply<int, int> area = layer.Area();
    area.waitForFinished();
    QVERIFY2(area.isValid(), qPrintable(area.error().message()));
    const QRect box = m_shell.actorBox(u"lumotalk-overlay"_s);
    QCOMPARE(QSize(area.argumentAt<0>(), area.argumentAt<1>()) * m_scale, box.size());
    QCOMPARE(box.bottomRight(), QPoint(Logical.width(), Logical.height()) * m_scale - QPoint(1, 1));
    QVERIFY(box.top() < Logical.height() * m_scale / 4);

    const int top = box.top() / m_scale + 300; // on the screen, in logical pixels
    // Slow enough that it is still where a screenshot found it when the click comes.
    QDBusPendingReply<int> flown =
        layer.Fly(u"Hello from the test"_s, 300, 8000, u"#ffffff"_s, u"#000000"_s, u"DejaVu Sans 27px"_s);
    flown.waitForFinished();
    QVERIFY2(flown.isValid(), qPrintable(flown.error().message()));
    QVERIFY(flown.value() > 100);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-overlay"_s), 1);

    // On screen in its band and nowhere else; clicks on it and beside it reach the window.
    QRect ink;
    QTRY_VERIFY_WITH_TIMEOUT((ink = inkInBand(top, 50)).width() > 50, 10000);
    QVERIFY(ink.height() > 10);
    QCOMPARE(notDeskInBand(0, top) + notDeskInBand(top + 50, Logical.height() - top - 50), 0);
    QVERIFY(clickReaches(ink.center()));
    QVERIFY(clickReaches(QPoint(ink.center().x(), top - 100)));

    // Gone once it has crossed, and nothing of it left on screen.
    QTRY_COMPARE_WITH_TIMEOUT(m_shell.childrenOfActor(u"lumotalk-overlay"_s), 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(notDeskInBand(0, Logical.height()), 0, 10000);
}

std::unique_ptr<GnomeShellOverlay> TestGnomeShell::openLumotalkOverlay(QString *refused)
{
    return std::make_unique<GnomeShellOverlay>([] { return 500; }, CommentOverlay::LogSink(),
                                               [refused](const QString &why) { *refused = why; },
                                               u"no GNOME Shell"_s);
}

// What the program makes of the shell it finds: the extension enabled or not yet, installed since
// the shell started, user extensions switched off, none at all.
void TestGnomeShell::lumotalkOpensTheOverlay()
{
    if (m_expected.isEmpty())
        QSKIP("LUMOTALK_TEST_GNOME_OVERLAY names no outcome for this shell");
    if (m_expected == u"Log out and in once"_s) {
        // Installed now, in the user's own folder: the shell looked only at its start.
        const QString from = qEnvironmentVariable("LUMOTALK_TEST_GNOME_EXTENSION");
        const QString to = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           u"/gnome-shell/extensions/"_s + GnomeShellExtension::Uuid;
        QVERIFY(QDir().mkpath(to));
        for (const QString &file : QDir(from).entryList(QDir::Files))
            QVERIFY(QFile::copy(from + u'/' + file, to + u'/' + file));
    }
    QString refused;
    const auto overlay = openLumotalkOverlay(&refused);
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !refused.isEmpty(), 15000);
    if (overlayExpected()) {
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QCOMPARE(overlay->area() * m_scale, m_shell.actorBox(u"lumotalk-overlay"_s).size());
    } else {
        QVERIFY2(refused.contains(m_expected), qPrintable(refused));
        QCOMPARE(commentsOnTheLayer(), -1); // and the shell was left as it was: no layer
    }
}

// Lumotalk's own comments, through its overlay: drawn above the window, in the first lane, and
// every click, on a comment or beside it, reaches the window below.
void TestGnomeShell::lumotalkCommentsAboveClicksThrough()
{
    if (!overlayExpected())
        QSKIP("the overlay does not open in this shell");
    QString refused;
    const auto overlay = openLumotalkOverlay(&refused);
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QVERIFY(ready.wait(15000));
    const QRect layer = m_shell.actorBox(u"lumotalk-overlay"_s);
    const int top = layer.top() / m_scale;
    overlay->addComment(u"Lumotalk on GNOME"_s);
    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 1, 10000);

    const int lane = CommentText::lineHeight(overlay->commentFont());
    QRect ink;
    QTRY_VERIFY_WITH_TIMEOUT((ink = inkInBand(top, lane)).width() > 50, 10000);
    QCOMPARE(notDeskInBand(top + lane, Logical.height() - top - lane), 0);
    QVERIFY(clickReaches(ink.center()));
    QVERIFY(clickReaches(QPoint(ink.center().x(), top + 3 * lane)));

    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(notDeskInBand(0, Logical.height()), 0, 10000);
    QVERIFY(refused.isEmpty());
}

// The box cleared: every comment of the overlay off the screen at once, not when it has crossed.
void TestGnomeShell::closedOverlayLeavesNothing()
{
    if (!overlayExpected())
        QSKIP("the overlay does not open in this shell");
    QString refused;
    auto overlay = openLumotalkOverlay(&refused);
    QSignalSpy ready(overlay.get(), &GnomeShellOverlay::ready);
    QVERIFY(ready.wait(15000));
    for (int i = 0; i < 3; ++i)
        overlay->addComment(u"comment %1"_s.arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 3, 10000);
    overlay.reset();
    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 0, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(notDeskInBand(0, Logical.height()), 0, 10000);
}

// The program killed, with no word to the shell: its comments go with its connection to the bus.
void TestGnomeShell::killedProgramLeavesNothing()
{
    if (!overlayExpected())
        QSKIP("the overlay does not open in this shell");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(QCoreApplication::applicationDirPath() + u"/overlayfeeder"_s, QStringList());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardOutput()).contains("ready\n"), 15000);
    program.write("first\nsecond\n");
    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 2, 10000);
    program.kill();
    QVERIFY(program.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(commentsOnTheLayer(), 0, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(notDeskInBand(0, Logical.height()), 0, 10000);
}

// A click there, and the click log's word that it got it, there.
bool TestGnomeShell::clickReaches(QPoint at)
{
    m_clickLogOutput.clear();
    QString error;
    if (!m_shell.click(at * m_scale, &error)) {
        qWarning("click refused: %s", qPrintable(error));
        return false;
    }
    if (!waitForPress(at)) {
        qWarning("the click log said: %s", m_clickLogOutput.constData());
        return false;
    }
    return true;
}

// The bounds of what is not the desk in a band of the screen, in logical pixels; the screenshot
// is kept in artifacts/.
QRect TestGnomeShell::inkInBand(int top, int height)
{
    const QImage shot = m_shell.screenshot();
    if (shot.isNull())
        return {};
    QDir().mkpath(u"artifacts"_s);
    shot.save(u"artifacts/gnomeshell-comment-scale%1.png"_s.arg(m_scale));
    QRect ink;
    for (int y = top * m_scale; y < (top + height) * m_scale; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!isDesk(shot.pixel(x, y)))
                ink |= QRect(x, y, 1, 1);
    return QRect(ink.topLeft() / m_scale, ink.size() / m_scale);
}

// Pixels not the desk's in a band of the screen given in logical pixels.
int TestGnomeShell::notDeskInBand(int top, int height)
{
    const QImage shot = m_shell.screenshot();
    if (shot.isNull())
        return -1;
    return notDesk(shot.copy(0, top * m_scale, shot.width(), height * m_scale));
}

// Whether the click log reports one press, there; the output since the last clear.
bool TestGnomeShell::waitForPress(QPoint at)
{
    const QByteArray expected =
        "press " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n';
    return QTest::qWaitFor([&] { return m_clickLogOutput.contains("press "); }, 10000) &&
           m_clickLogOutput == expected;
}

QTEST_MAIN(TestGnomeShell)
#include "tst_gnomeshell.moc"
