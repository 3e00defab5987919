// A native Wayland window in a real GNOME Shell (scripts/with-gnome-shell.sh, headless, one
// monitor of 1280x720 logical pixels, at the scale LUMOTALK_GNOME_SCALE gives it): the click log
// fills the monitor, clicks of the shell's own pointer device reach it where they were made, and
// the shell's screenshots show it. The shell's stage, its screenshots and its pointer are in
// device pixels, the click log's places in logical ones. The ground the overlay's
// extension is tested on: comments drawn above the click log, clicks beside and on them falling
// through to it.
// Everything waits on what the shell or the window says, never on a clock.

#include <gnomeshellprobe.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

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

private:
    bool waitForPress(QPoint at);

    GnomeShellProbe m_shell;
    QProcess m_clickLog;
    QByteArray m_clickLogOutput;
    int m_scale = 1; // device pixels per logical pixel
};

void TestGnomeShell::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && m_shell.isAvailable(),
             "runs inside GNOME Shell in unsafe mode: scripts/with-gnome-shell.sh");
    m_scale = qMax(1, qEnvironmentVariableIntValue("LUMOTALK_GNOME_SCALE"));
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
const outer = new Clutter.Actor({name: 'lumotalk-probe-outer'});
const named = new Clutter.Actor({name: 'lumotalk-probe'});
for (let i = 0; i < 3; ++i)
    named.add_child(new Clutter.Actor());
outer.add_child(named);
imports.ui.main.layoutManager.uiGroup.add_child(outer);
)"_s)
                .ok);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe"_s), 3);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe-outer"_s), 1);
    QVERIFY(m_shell
                .eval(uR"(
const uiGroup = imports.ui.main.layoutManager.uiGroup;
uiGroup.get_children().find(child => child.name === 'lumotalk-probe-outer').destroy();
)"_s)
                .ok);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-probe"_s), -1);
    QCOMPARE(m_shell.childrenOfActor(u"lumotalk-overlay"_s), -1); // no extension of ours enabled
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
    m_clickLogOutput.clear();
    QString error;
    QVERIFY2(m_shell.click(at * m_scale, &error), qPrintable(error));
    QVERIFY2(waitForPress(at), m_clickLogOutput.constData());
}

// Whether the click log reports one press, there; the output since the last clear.
bool TestGnomeShell::waitForPress(QPoint at)
{
    const QByteArray expected =
        "press " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n';
    return QTest::qWaitFor([&] { return m_clickLogOutput.contains("press "); }, 10000) &&
           m_clickLogOutput == expected;
}

QTEST_GUILESS_MAIN(TestGnomeShell)
#include "tst_gnomeshell.moc"
