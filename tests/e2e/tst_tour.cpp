// The guided tour of scripts/demo.sh --tour, end to end: skypesim plays the shipped scenario
// (faster) on a private session bus, the real main window runs on the test run's X server and
// attaches to it, and the test ticks the overlay box with the mouse when the tour asks for it.
// Checked on the wire (the commands served, the calls) and in the window's log.

#include "inorder.h"
#include <dbustransport.h>
#include <errorreporter.h>
#include <mainwindow.h>
#include <recordingreporter.h>
#include <simprocess.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString Topic = u"Lumotalk demo conference"_s;

// Whether each pattern matches one of lines, in this order.
bool matchesInOrder(const QStringList &lines, const QStringList &patterns)
{
    qsizetype at = 0;
    for (const QString &pattern : patterns) {
        const QRegularExpression expression(pattern);
        while (at < lines.size() && !expression.match(lines.at(at)).hasMatch())
            ++at;
        if (at == lines.size()) {
            qWarning() << "missing in order:" << pattern << "in" << lines;
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

// The simulator's scenario signals, as a script sees them on the bus.
class TourWatch final : public QObject
{
    Q_OBJECT
public:
    QStringList marks;
    QStringList pauses;
    std::optional<std::pair<bool, QString>> finished;

    void onStep(int, int, const QString &mark, const QString &)
    {
        if (!mark.isEmpty())
            marks.append(mark);
    }
    void onPaused(const QString &narration) { pauses.append(narration); }
    void onFinished(bool ok, const QString &message) { finished = std::pair(ok, message); }
};

class TestTour final : public QObject
{
    Q_OBJECT

private:
    SimProcess m_sim;
    TourWatch m_watch;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<RecordingReporter> m_reporter = std::make_shared<RecordingReporter>();

    QStringList log() const
    {
        return m_window->findChild<QPlainTextEdit *>(u"log"_s)->toPlainText().split(u'\n');
    }

    QJsonObject newestCall(const QString &partner)
    {
        QJsonObject found;
        for (const QJsonValue &value : jsonArray(m_sim.control().Calls())) {
            if (value[u"partner"_s].toString() == partner)
                found = value.toObject();
        }
        return found;
    }

    QWidget *visibleOverlay() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == u"overlayWindow" && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        SimControlProxy *control = &m_sim.control();
        connect(control, &SimControlProxy::ScenarioStep, &m_watch, &TourWatch::onStep);
        connect(control, &SimControlProxy::ScenarioPaused, &m_watch, &TourWatch::onPaused);
        connect(control, &SimControlProxy::ScenarioFinished, &m_watch, &TourWatch::onFinished);
    }

    void cleanupTestCase()
    {
        if (m_window) {
            QDir().mkpath(u"artifacts"_s);
            m_window->grab().save(u"artifacts/tour-end.png"_s);
        }
        m_window.reset();
        m_sim.stop();
    }

    void tourPlaysTheWholeStory()
    {
        // The delays between steps at a twentieth; the contacts keep their own timing.
        QVERIFY2(m_sim.start({u"--play"_s, QStringLiteral(LUMOTALK_TOUR), u"--play-pace"_s, u"0.05"_s}),
                 qPrintable(m_sim.errorText()));
        MainWindow::Environment environment;
        environment.transportFactory = [] { return std::make_unique<DBusTransport>(); };
        environment.errorReporter = m_reporter;
        m_window = std::make_unique<MainWindow>(std::move(environment));
        m_window->start();

        // The tour stops once, for the person to switch the overlay on.
        QTRY_VERIFY_WITH_TIMEOUT(!m_watch.pauses.isEmpty() || m_watch.finished, 90000);
        QVERIFY2(!m_watch.finished, qPrintable(m_watch.finished->second));
        QCOMPARE(m_watch.marks, (QStringList{u"start"_s, u"attached"_s, u"bob-refused"_s, u"join-waiting"_s,
                                             u"conference"_s, u"overlay-switch"_s}));

        // Mid-conference: carol and alice in one conference, nothing left on hold.
        const QJsonObject carol = newestCall(u"carol"_s);
        const QJsonObject alice = newestCall(u"alice"_s);
        QCOMPARE(carol[u"status"_s].toString(), u"INPROGRESS"_s);
        QCOMPARE(alice[u"status"_s].toString(), u"INPROGRESS"_s);
        QVERIFY(carol[u"confId"_s].toInteger() != 0);
        QCOMPARE(alice[u"confId"_s].toInteger(), carol[u"confId"_s].toInteger());
        QCOMPARE(newestCall(u"bob"_s)[u"status"_s].toString(), u"REFUSED"_s);
        QCOMPARE(newestCall(u"dave"_s)[u"status"_s].toString(), u"BUSY"_s);
        for (const QJsonValue &call : jsonArray(m_sim.control().Calls()))
            QVERIFY2(call[u"status"_s].toString() != u"LOCALHOLD", qPrintable(call[u"partner"_s].toString()));

        QStringList served;
        for (const auto &[command, reply] : m_sim.served())
            served.append(command);
        QVERIFY(
            matchesInOrder(served, {
                                       u"^CHATMESSAGE \\S+ me\\.lumo is now hosting a conference call\\."_s,
                                       u"^ALTER CALL \\d+ HOLD$"_s,
                                       u"^CALL bob$"_s,
                                       u"^ALTER CALL \\d+ RESUME$"_s,
                                       u"^ALTER CALL \\d+ HOLD$"_s,
                                       u"^CALL dave$"_s,
                                       u"^ALTER CALL \\d+ RESUME$"_s,
                                       u"^ALTER CALL \\d+ HOLD$"_s,
                                       u"^CALL alice$"_s,
                                       u"^ALTER CALL %1 JOIN_CONFERENCE %2$"_s.arg(alice[u"id"_s].toInteger())
                                           .arg(carol[u"id"_s].toInteger()),
                                   }));
        QVERIFY(inOrder(log(), {
                                   u"We are now hosting a conference call in "_s + Topic,
                                   u"Placing new call to bob"_s,
                                   u"Adding bob failed."_s,
                                   u"Placing new call to dave"_s,
                                   u"Adding dave failed."_s,
                                   u"Placing new call to alice"_s,
                                   u"New call to alice has entered InProgress state."_s,
                               }));

        // As a person would: a click on the box in the tool bar.
        auto *box = m_window->findChild<QCheckBox *>(u"overlayModeBox"_s);
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QVERIFY(box->isChecked());
        QTRY_VERIFY(visibleOverlay());
        QCOMPARE(m_sim.control().Continue().value(), true);

        QTRY_VERIFY_WITH_TIMEOUT(m_watch.finished, 90000);
        QVERIFY2(m_watch.finished->first, qPrintable(m_watch.finished->second));
        QCOMPARE(m_watch.marks.constLast(), u"end"_s);

        // The conference ended whole: every call finished, the log tells who dropped and that
        // hosting is over, and nothing went wrong on the way.
        for (const QJsonValue &call : jsonArray(m_sim.control().Calls())) {
            const QString status = call[u"status"_s].toString();
            QVERIFY2(status == u"FINISHED" || status == u"REFUSED" || status == u"BUSY",
                     qPrintable(call[u"partner"_s].toString() + u' ' + status));
        }
        QVERIFY(inOrder(log(), {
                                   u"alice dropped (from the conference)."_s,
                                   u"carol dropped (from the conference)."_s,
                                   u"All active calls are now finished."_s,
                               }));
        QVERIFY(visibleOverlay());
        QVERIFY2(m_reporter->reports.isEmpty(), qPrintable(m_reporter->reports.join(u'\n')));
    }

    // A script starts a scenario through the control interface: a bad file is refused with the
    // step named, a good one plays, and its pause waits for Continue().
    void playFromTheControlInterface()
    {
        m_window.reset();
        m_sim.stop();
        m_watch.marks.clear();
        m_watch.pauses.clear();
        m_watch.finished.reset();
        QVERIFY2(m_sim.start(), qPrintable(m_sim.errorText()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto write = [&](const QString &name, const QByteArray &json) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() ? file.fileName()
                                                                                      : QString();
        };
        const QString bad = write(u"bad.json"_s, R"({"steps": [{"do": "callMe", "contact": "zed"}]})");
        QCOMPARE(controlError(m_sim.control().Play(bad)),
                 u"org.lumotalk.SkypeSim.Control.Error: the scenario file %1 is not usable: "
                 "step 1 (\"callMe\"): \"zed\" is not a contact"_s.arg(bad));
        const QString missing = controlError(m_sim.control().Play(dir.filePath(u"missing.json"_s)));
        QVERIFY2(missing.contains(u"cannot read the scenario file"_s), qPrintable(missing));
        QCOMPARE(m_sim.control().Continue().value(), false);

        const QString good = write(u"good.json"_s, R"({"steps": [
            {"do": "callMe", "contact": "bob", "mark": "ring"},
            {"do": "pause", "narrate": "answer?"},
            {"do": "answer", "contact": "bob"},
            {"do": "waitCall", "contact": "bob", "status": "INPROGRESS"}]})");
        QCOMPARE(controlError(m_sim.control().Play(good)), QString());
        QTRY_COMPARE(m_watch.pauses, QStringList{u"answer?"_s});
        QCOMPARE(newestCall(u"bob"_s)[u"status"_s].toString(), u"RINGING"_s);
        QCOMPARE(m_sim.control().Continue().value(), true);
        QTRY_VERIFY(m_watch.finished);
        QVERIFY2(m_watch.finished->first, qPrintable(m_watch.finished->second));
        QCOMPARE(newestCall(u"bob"_s)[u"status"_s].toString(), u"INPROGRESS"_s);
        QCOMPARE(m_watch.marks, QStringList{u"ring"_s});
    }
};

LUMOTALK_PRIVATE_BUS_MAIN(TestTour, QApplication)
#include "tst_tour.moc"
