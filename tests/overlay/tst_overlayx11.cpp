#include "commenttext.h"
#include "overlaywindow.h"
#include "testdesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

const QColor DeskColour(40, 150, 90);

// A plain window under the overlay with one known colour, counting the clicks it gets.
class Desk final : public QWidget
{
public:
    explicit Desk(const QColor &colour = DeskColour)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        setAutoFillBackground(true);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool anyPixelDiffers(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != colour)
                return true;
    return false;
}

int countColour(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y) == colour ? 1 : 0;
    return count;
}

// A point on the comment's middle line that shows no glyph but has glyphs on either side.
QPoint betweenLetters(const QImage &screen, const QRect &comment, const QColor &ink)
{
    const int y = comment.center().y();
    bool inkBefore = false;
    for (int x = comment.left(); x <= comment.right(); ++x) {
        const QColor here = screen.pixelColor(x, y);
        if (here == ink) {
            inkBefore = true;
            continue;
        }
        if (!inkBefore || x + 3 > comment.right())
            continue;
        const bool clear = screen.pixelColor(x + 1, y) != ink && screen.pixelColor(x + 2, y) != ink &&
                           screen.pixelColor(x - 1, y) != ink;
        if (!clear)
            continue;
        for (int after = x + 3; after <= comment.right(); ++after)
            if (screen.pixelColor(after, y) == ink)
                return {x + 1, y};
    }
    return {};
}

// The overlay's bounding shape as the X server holds it.
QRegion serverShape(const QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    xcb_shape_get_rectangles_reply_t *reply = xcb_shape_get_rectangles_reply(
        connection, xcb_shape_get_rectangles(connection, xcb_window_t(window.winId()), XCB_SHAPE_SK_BOUNDING),
        nullptr);
    QRegion shape;
    if (!reply)
        return shape;
    const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        shape += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    std::free(reply);
    return shape;
}

QRegion commentsShown(const OverlayWindow &overlay)
{
    QRegion shown;
    for (const Comment &c : overlay.comments().comments())
        shown += QRect(c.left, c.top, c.width, c.height) & overlay.rect();
    return shown;
}

// X errors reach Qt's log as warnings; any of them means a request the drawing got wrong.
QStringList xErrors;
QtMessageHandler previousHandler = nullptr;
void recordXErrors(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(u"XCB error"_s))
        xErrors << message;
    previousHandler(type, context, message);
}

bool click(const QPoint &at)
{
    return QProcess::execute(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()),
                                            u"click"_s, u"1"_s}) == 0;
}

} // namespace

// The overlay on a real X server, with and without a compositing manager.
class TestOverlayX11 : public QObject
{
    Q_OBJECT

private:
    TestDesktop m_desktop;

    void setCompositor(bool on)
    {
        if (on)
            QVERIFY(m_desktop.startCompositor());
        else
            m_desktop.stopCompositor();
        QCOMPARE(TestDesktop::selectionOwned(u"_NET_WM_CM_S0"_s), on);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("needs the xcb platform");
        QVERIFY(m_desktop.startWindowManager());
        // The window manager owns its selection before it has finished starting, and drops map
        // requests until then: map a probe until one is honoured.
        QWidget probe;
        probe.resize(50, 50);
        bool ready = false;
        for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
            probe.hide();
            probe.show();
            ready = QTest::qWaitForWindowExposed(&probe, 2000);
        }
        QVERIFY(ready);
        previousHandler = qInstallMessageHandler(recordXErrors);
    }

    void init() { xErrors.clear(); }
    void cleanup() { QVERIFY2(xErrors.isEmpty(), qPrintable(xErrors.join(u'\n'))); }

    void desktopShowsThroughAndClicksPass_data()
    {
        QTest::addColumn<bool>("compositor");
        QTest::addColumn<QColor>("deskColour");
        QTest::addColumn<QString>("shot");
        QTest::newRow("plain X, dark desk") << false << QColor(20, 24, 32) << u"overlay-dark-shaped"_s;
        QTest::newRow("plain X, light desk") << false << QColor(235, 235, 228) << u"overlay-light-shaped"_s;
        QTest::newRow("compositor, dark desk") << true << QColor(20, 24, 32) << u"overlay-dark-composited"_s;
        QTest::newRow("compositor, light desk")
            << true << QColor(235, 235, 228) << u"overlay-light-composited"_s;
    }
    void desktopShowsThroughAndClicksPass()
    {
        QFETCH(bool, compositor);
        QFETCH(QColor, deskColour);
        QFETCH(QString, shot);
        setCompositor(compositor);

        Desk desk(deskColour);
        // One pixel short of the screen: the window manager would make a screen-sized undecorated
        // window full-screen, above everything.
        desk.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
        desk.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desk));

        QStringList log;
        OverlayWindow overlay([] { return 500; }, [&](const QString &line) { log << line; });
        QCOMPARE(overlay.isShaped(), !compositor);
        QCOMPARE(log.size(), 1);
        overlay.show();
        overlay.addComment(u"Lumotalk オーバーレイ <b>&amp;</b> I I"_s);
        overlay.findChild<QTimer *>(u"motionTimer"_s)->stop();
        for (int i = 0; i < 150; ++i)
            overlay.step();
        const Comment c = overlay.comments().comments().front();
        const QRect comment =
            QRect(c.left, c.top, c.width, c.height).translated(overlay.geometry().topLeft());
        QVERIFY(comment.right() < overlay.geometry().right());

        // The text and its outline are drawn, and the desk shows everywhere else.
        const QColor ink = overlay.palette().color(QPalette::WindowText);
        const QColor outline = CommentText::outlineFor(ink);
        const QPoint free(comment.left() - 200, comment.bottom() + 300);
        const QList<QPoint> around = {free, QPoint(5, 5), QPoint(comment.right() + 10, comment.center().y()),
                                      QPoint(comment.left() - 10, comment.center().y()),
                                      QPoint(comment.center().x(), comment.bottom() + 3)};
        QImage screen;
        const auto looksRight = [&] {
            screen = grabScreen();
            return countColour(screen, comment, ink) > 100 && countColour(screen, comment, outline) > 100 &&
                   std::all_of(around.begin(), around.end(),
                               [&](const QPoint &p) { return screen.pixelColor(p) == deskColour; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(looksRight(), 10000);
        TestDesktop::screenshot(shot);
        QVERIFY(overlay.drawsNatively());
        // Without a compositor the server's shape is the comment's box, and nothing else.
        if (!compositor)
            QCOMPARE(serverShape(overlay), commentsShown(overlay));
        // With a compositor only the text and its outline cover the desk.
        if (compositor)
            QVERIFY(countColour(screen, comment, deskColour) > comment.width() * comment.height() / 3);

        // Clicks go to the window below, where no comment is and between two letters of one.
        QVERIFY(click(free));
        QTRY_COMPARE(desk.presses, 1);
        const QPoint between = betweenLetters(screen, comment, ink);
        QVERIFY(!between.isNull());
        QVERIFY(click(between));
        QTRY_COMPARE(desk.presses, 2);
    }

    // Where a comment was and no longer is, the desk shows again: while it moves and once it left.
    void leavesNoStalePixels_data() { desktopShowsThroughAndClicksPass_data(); }
    void leavesNoStalePixels()
    {
        QFETCH(bool, compositor);
        QFETCH(QColor, deskColour);
        setCompositor(compositor);
        Desk desk(deskColour);
        desk.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
        desk.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desk));

        OverlayWindow overlay([] { return 150; }, {});
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        overlay.addComment(u"古いピクセル stale pixels"_s);
        overlay.addComment(u"second lane"_s);
        overlay.findChild<QTimer *>(u"motionTimer"_s)->stop();
        const QPoint origin = overlay.geometry().topLeft();
        // Each band is one lane: the comments' own rows, the desk colour wherever no comment is.
        const auto onlyCommentsCover = [&] {
            const QImage screen = grabScreen();
            const QRegion shown = commentsShown(overlay).translated(origin);
            for (const Comment &c : overlay.comments().comments()) {
                const QRect band = QRect(0, c.top, overlay.width(), c.height).translated(origin);
                for (int y = band.top(); y <= band.bottom(); y += 3)
                    for (int x = band.left(); x <= band.right(); ++x)
                        if (!shown.contains(QPoint(x, y)) && screen.pixelColor(x, y) != deskColour)
                            return false;
            }
            return true;
        };
        const QRect lanes = QRect(0, 0, overlay.width(), 2 * overlay.lineHeight()).translated(origin);
        // Frames of very different lengths: one tick, many at once, then a refresh's worth.
        for (const int ticks : {40, 1, 37, 2, 60}) {
            for (int i = 0; i < ticks; ++i)
                overlay.step();
            QTRY_VERIFY(onlyCommentsCover());
            if (!compositor)
                QCOMPARE(serverShape(overlay), commentsShown(overlay));
        }
        TestDesktop::screenshot(u"overlay-moving-"_s + (compositor ? u"composited"_s : u"shaped"_s));
        while (!overlay.comments().isEmpty())
            overlay.step();
        QTRY_VERIFY(!anyPixelDiffers(grabScreen(), lanes, deskColour));
        if (!compositor)
            QVERIFY(!serverShape(overlay).intersects(overlay.rect()));
    }

    // The compositor quitting while the overlay is open used to leave an opaque black sheet.
    void followsTheCompositorWhileOpen()
    {
        setCompositor(true);
        Desk desk;
        desk.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
        desk.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desk));
        QStringList log;
        OverlayWindow overlay([] { return 500; }, [&](const QString &line) { log << line; });
        overlay.show();
        QVERIFY(!overlay.isShaped());
        const auto deskShows = [&] {
            const QImage screen = grabScreen();
            return screen.pixelColor(5, 5) == DeskColour && screen.pixelColor(960, 900) == DeskColour &&
                   screen.pixelColor(1900, 5) == DeskColour;
        };
        const auto deskShowsSoon = [&](const QString &when) {
            if (QTest::qWaitFor(deskShows, 10000))
                return true;
            qWarning() << "desk hidden" << when << TestDesktop::screenshot(u"overlay-follow-"_s + when);
            return false;
        };
        QVERIFY(deskShowsSoon(u"opened"_s));

        setCompositor(false);
        QTRY_VERIFY(overlay.isShaped());
        overlay.addComment(u"still readable"_s);
        overlay.findChild<QTimer *>(u"motionTimer"_s)->stop();
        for (int i = 0; i < 100; ++i)
            overlay.step();
        QVERIFY(deskShowsSoon(u"gone"_s));
        // The comment shows on its box, in the mask the compositor's going brought.
        const Comment c = overlay.comments().comments().front();
        const QRect comment =
            QRect(c.left, c.top, c.width, c.height).translated(overlay.geometry().topLeft());
        const QColor ink = overlay.palette().color(QPalette::WindowText);
        QTRY_VERIFY(countColour(grabScreen(), comment, ink) > 50);
        QVERIFY(countColour(grabScreen(), comment, CommentText::outlineFor(ink)) > 50);
        TestDesktop::screenshot(u"overlay-compositor-gone"_s);

        setCompositor(true);
        QTRY_VERIFY(!overlay.isShaped());
        QVERIFY(overlay.mask().isEmpty());
        QVERIFY(deskShowsSoon(u"back"_s));
        QCOMPARE(log.size(), 3);
    }

    void busyOverlayOverTheMainWindow_data() { desktopShowsThroughAndClicksPass_data(); }
    void busyOverlayOverTheMainWindow()
    {
        QFETCH(bool, compositor);
        QFETCH(QColor, deskColour);
        QFETCH(QString, shot);
        setCompositor(compositor);

        Desk desk(deskColour);
        desk.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
        desk.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desk));
        // A stand-in for the main window, so the screenshot shows comments over real controls.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *memo = new QPlainTextEdit;
        for (int i = 0; i < 30; ++i)
            memo->appendPlainText(u"log line %1: attached to the client, overlay mode on"_s.arg(i));
        layout->addWidget(new QCheckBox(u"Lumotalk"_s));
        layout->addWidget(new QSpinBox);
        layout->addWidget(memo);
        window.setGeometry(
            QGuiApplication::primaryScreen()->availableGeometry().adjusted(100, 100, -100, -100));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        OverlayWindow overlay([] { return 150; }, {});
        overlay.show();
        auto *timer = overlay.findChild<QTimer *>(u"motionTimer"_s);
        const QStringList texts = {u"こんにちは、会議に参加します"_s,
                                   u"/join"_s,
                                   u"Tom & Jerry <b>not bold</b>"_s,
                                   u"日本語のコメントが流れます"_s,
                                   u"lol"_s,
                                   u"二行目のある\nコメント"_s,
                                   u"The quick brown fox jumps over the lazy dog"_s,
                                   u"草"_s};
        for (int i = 0; i < 120; ++i) {
            overlay.addComment(texts[i % texts.size()]);
            timer->stop();
            for (int t = 0; t < 1 + i % 3; ++t)
                overlay.step();
        }
        // Drawn over the desk above the window, and the desk still shows between the lanes there.
        const QPoint origin = overlay.geometry().topLeft();
        const QRect strip = QRect(0, 0, overlay.width(), 60).translated(origin);
        // Above the stand-in window only comments cover the desk: nothing is left where they were
        // (the desk may take a moment to repaint what the comments uncovered).
        const QRect aboveWindow =
            QRect(QPoint(0, 0), QPoint(overlay.width() - 1, window.frameGeometry().top() - 1));
        const auto busy = [&] {
            const QImage screen = grabScreen();
            const QRegion shown = commentsShown(overlay).translated(origin);
            for (int y = aboveWindow.top(); y <= aboveWindow.bottom(); y += 2)
                for (int x = aboveWindow.left(); x <= aboveWindow.right(); ++x)
                    if (!shown.contains(QPoint(x, y)) && screen.pixelColor(x, y) != deskColour)
                        return false;
            return anyPixelDiffers(screen, strip, deskColour) && screen.pixelColor(1919, 1070) == deskColour;
        };
        QTRY_VERIFY(busy());
        TestDesktop::screenshot(shot.replace(u"overlay-"_s, u"overlay-busy-"_s));
        if (!compositor)
            QCOMPARE(serverShape(overlay), commentsShown(overlay));
        // No comment runs over another: every comment's box holds only its own picture, so no two
        // comments on screen share a pixel.
        const auto &all = overlay.comments().comments();
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j) {
                const QRect a(all[i].left, all[i].top, all[i].width, all[i].height);
                const QRect b(all[j].left, all[j].top, all[j].width, all[j].height);
                QVERIFY(!(a & b & overlay.rect()).isValid());
            }
    }

    void cleanupTestCase() { m_desktop.stopCompositor(); }
};

// Without a display the xcb platform cannot start at all; start offscreen so the test can skip.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestOverlayX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_overlayx11.moc"
