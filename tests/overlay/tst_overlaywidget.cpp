/*
 * Tests the overlay window that scrolls comments across the screen. Each slot builds a fresh
 * Harness, adds comments, moves them by calling step() by hand instead of waiting for the timer,
 * and then checks the comment model, the rendered image, the repainted region or the window mask.
 * Pixel checks render into an offscreen image, so no window has to be shown. Two fake platforms
 * cover a windowing system that always needs a shape mask and one whose blending can switch while
 * the overlay runs. The last test covers switchOverlay creating and destroying the window.
 */
#include "commenttext.h"
#include "overlayplatform.h"
#include "overlayswitch.h"
#include "overlaywindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A windowing system without blending, as plain X11 without a compositor.
class UnblendedPlatform final : public OverlayPlatform
{
public:
    // Returning true makes the overlay clip itself with a window mask, which
    // shapeHoldsOnlyTheComments checks.
    bool needsShape() const override { return true; }
    // This string is the one line the overlay logs for its mode, as logsTheModeOnce compares.
    QString modeDescription() const override { return u"shaped"_s; }
};

// A compositor that can come and go, as on X11.
class SwitchingPlatform final : public OverlayPlatform
{
public:
    // The flag is read through the pointer on every query, so a test changes the mode by writing
    // its own bool and then calling the stored callback.
    explicit SwitchingPlatform(bool *blending)
        : m_blending(blending)
    {}
    bool needsShape() const override { return !*m_blending; }
    QString modeDescription() const override { return *m_blending ? u"blended"_s : u"shaped"_s; }
    // The callback is stored inside the shared slot, not by replacing the pointer, so a copy of
    // m_changed taken before the platform is moved into the overlay still reaches it.
    void watch(std::function<void()> changed) override { *m_changed = std::move(changed); }
    std::shared_ptr<std::function<void()>> m_changed = std::make_shared<std::function<void()>>();

private:
    bool *m_blending;
};

// Short alias for the outline thickness that every expected width and height adds twice.
constexpr int Outline = CommentText::Outline;

// Scans row by row and counts the pixels for which pick returns true; an empty image gives 0.
int countPixels(const QImage &image, const std::function<bool(QRgb)> &pick)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += pick(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The lambdas capture this, so a Harness must stay where it was built. Members are constructed in
// declaration order, so speed, speedReads and log already exist when the overlay's constructor
// uses them; the log gets its mode line during construction.
struct Harness
{
    // The default base platform is not shaped, as logsTheModeOnce shows.
    explicit Harness(std::unique_ptr<OverlayPlatform> platform = std::make_unique<OverlayPlatform>())
        : overlay(
              [this] {
                  // Counting reads lets speedIsReadOncePerCommentAndConfined prove when the speed
                  // is taken.
                  ++speedReads;
                  return speed;
              },
              [this](const QString &line) { log << line; }, std::move(platform))
    {
        // A 1000 px width sets the speed-0 rate of 1000 plus the comment width per tick, and 300
        // px holds about nine lanes.
        overlay.resize(1000, 300);
    }
    int speed = 150;
    int speedReads = 0;
    QStringList log;
    OverlayWindow overlay;
};

// The fill is needed because a new QImage holds uninitialised memory; render then paints the
// overlay over transparency.
QImage renderOverlay(OverlayWindow &overlay)
{
    QImage image(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    overlay.render(&image);
    return image;
}

} // namespace

// QTest runs each private slot as one test case, in declaration order.
class TestOverlayWidget : public QObject
{
    Q_OBJECT

private slots:
    void commentFontIsTheUiTypefaceAtTwentyPoints()
    {
        Harness h;
        QCOMPARE(h.overlay.commentFont().family(), QApplication::font().family());
        QCOMPARE(h.overlay.commentFont().pointSize(), 20);
    }

    void noWidgetPerComment()
    {
        Harness h;
        for (int i = 0; i < 50; ++i)
            h.overlay.addComment(u"comment %1"_s.arg(i));
        for (int i = 0; i < 30; ++i)
            h.overlay.step();
        renderOverlay(h.overlay);
        // findChildren searches recursively, so no widget exists at any depth for the 50 comments.
        QVERIFY(h.overlay.findChildren<QWidget *>().isEmpty());
        // Thirty steps have not carried any of the 50 comments off the left edge, so all of them
        // are still in the model.
        QCOMPARE(h.overlay.comments().comments().size(), size_t(50));
    }

    void textIsDrawnExactlyAsWritten_data()
    {
        // Each row is text that rich-text or mnemonic handling would change, plus non-Latin text.
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << u"<b>bold</b> <i>x</i>"_s;
        QTest::newRow("image tag") << u"<img src=\"file:///etc/passwd\">"_s;
        QTest::newRow("ampersand") << u"Tom & Jerry"_s;
        QTest::newRow("mnemonic") << u"&File"_s;
        QTest::newRow("doubled ampersand") << u"a && b"_s;
        QTest::newRow("entity") << u"&lt;&amp;&gt;"_s;
        QTest::newRow("japanese") << u"こんにちは、世界"_s;
    }
    void textIsDrawnExactlyAsWritten()
    {
        QFETCH(QString, text);
        Harness h;
        h.speed = 500;
        h.overlay.addComment(text);
        const Comment comment = h.overlay.comments().comments().front();
        // Width as plain text of the font, plus the outline: markup or a mnemonic would make it narrower.
        QCOMPARE(comment.width, QFontMetrics(h.overlay.commentFont()).horizontalAdvance(text) + 2 * Outline);
        // Steps until the comment's left edge is at most 20 px, so the whole box lies inside the
        // window and the crop below stays within the image.
        while (h.overlay.comments().comments().front().left > 20)
            h.overlay.step();
        const Comment now = h.overlay.comments().comments().front();
        const QImage shown = renderOverlay(h.overlay).copy(now.left, now.top, now.width, now.height);

        // The same text through the painter's plain-string drawing, an independent path: where it
        // inks fully, the comment shows the text colour, and nowhere else (the outline lies around).
        const QColor ink = h.overlay.palette().color(QPalette::WindowText);
        QImage expected(now.width, now.height, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter painter(&expected);
        painter.setFont(h.overlay.commentFont());
        painter.setPen(ink);
        // A baseline at the outline plus the ascent puts the reference glyphs where a comment
        // inset by its outline draws them.
        painter.drawText(QPointF(Outline, Outline + QFontMetrics(h.overlay.commentFont()).ascent()), text);
        painter.end();
        int inked = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Only fully opaque reference pixels count as ink; antialiased edges are left out
                // because they blend with the outline.
                const bool full = qAlpha(expected.pixel(x, y)) == 255;
                inked += full ? 1 : 0;
                // Each pixel must show exactly the ink colour when, and only when, the reference
                // inks it fully.
                if (full != (shown.pixel(x, y) == ink.rgba()))
                    QFAIL(qPrintable(u"glyphs differ at %1,%2"_s.arg(x).arg(y)));
            }
        }
        // Keeps the test from passing when almost nothing was drawn.
        QVERIFY(inked > 50);
    }

    // Black text on a black desk was invisible; the outline keeps it readable on both extremes.
    void readableOverDarkAndLight_data()
    {
        QTest::addColumn<QColor>("textColour");
        QTest::newRow("dark text") << QColor(Qt::black);
        QTest::newRow("light text") << QColor(Qt::white);
        QTest::newRow("grey text") << QColor(90, 90, 90);
    }
    void readableOverDarkAndLight()
    {
        QFETCH(QColor, textColour);
        Harness h;
        QPalette palette = h.overlay.palette();
        palette.setColor(QPalette::WindowText, textColour);
        h.overlay.setPalette(palette);
        h.speed = 500;
        h.overlay.addComment(u"読めるコメント Readable"_s);
        while (h.overlay.comments().comments().front().left > 20)
            h.overlay.step();
        const Comment c = h.overlay.comments().comments().front();
        const QRect where(c.left, c.top, c.width, c.height);
        int inkOverText = 0;
        // The third desk is the text colour itself, where only the outline can show.
        for (const QColor &desk : {QColor(Qt::black), QColor(Qt::white), textColour}) {
            // What a compositor shows: the overlay blended over the desk.
            QImage area(where.size(), QImage::Format_RGB32);
            area.fill(desk);
            // drawImage blends the premultiplied overlay over the opaque desk with source-over, as
            // a compositor would.
            QPainter(&area).drawImage(QPoint(), renderOverlay(h.overlay).copy(where));
            // Over a desk of the text colour every desk pixel matches too, so this count is
            // checked only for the other two desks.
            const int text = countPixels(area, [&](QRgb p) { return p == textColour.rgb(); });
            const int differ = countPixels(area, [&](QRgb p) { return p != desk.rgb(); });
            if (desk == textColour)
                inkOverText = differ;
            else
                QVERIFY2(text > 100, qPrintable(desk.name()));
            QVERIFY2(differ > 200, qPrintable(desk.name())); // text or outline stands out
        }
        // Over a desk of the text's own colour, the outline alone draws every letter.
        QVERIFY(inkOverText > 200);
        // The outline takes the opposite lightness: black text (lightness 0) and grey (90) get a
        // light outline, white text a dark one.
        QCOMPARE(CommentText::outlineFor(textColour).lightness() < 128, textColour.lightness() >= 128);
    }

    void emptyTextIsOneBlankWideAndTakesALane()
    {
        Harness h;
        h.overlay.addComment(QString());
        const Comment empty = h.overlay.comments().comments().front();
        // Empty text is measured as a single space, so the comment still has a visible box.
        QCOMPARE(empty.width, QFontMetrics(h.overlay.commentFont()).horizontalAdvance(u' ') + 2 * Outline);
        QCOMPARE(empty.lane, 0);
        h.overlay.addComment(u"next"_s);
        // The next comment goes to lane 1, proving the empty one holds lane 0.
        QCOMPARE(h.overlay.comments().comments().back().lane, 1);
    }

    void multiLineCommentIsAsTallAsAllItsLines()
    {
        const QFont font = Harness().overlay.commentFont();
        const QFontMetrics metrics(font);
        // Each line-ending style splits into three lines: the first line's height, two line
        // spacings and the outline on both sides.
        for (const QString &text : {u"a\nb\nc"_s, u"a\r\nb\r\nc"_s, u"a\rb\rc"_s})
            QCOMPARE(CommentText(text, font).size().height(),
                     metrics.height() + 2 * metrics.lineSpacing() + 2 * Outline);
        // Two lines take lanes 1 and 2, where one-line comments of those lanes would sit, and cover
        // no comment of lane 2.
        Harness h;
        QCOMPARE(h.overlay.lineHeight(), metrics.height() + 2 * Outline);
        h.overlay.addComment(u"one"_s);
        // freeLane answers for a comment before it is added; here lane 0 is taken by "one".
        QCOMPARE(h.overlay.freeLane(u"first\nsecond longer line"_s), 1);
        h.overlay.addComment(u"first\nsecond longer line"_s);
        const Comment two = h.overlay.comments().comments().back();
        QCOMPARE(two.lane, 1);
        QCOMPARE(two.lanes, 2);
        // The top is lane times lineHeight, so lane 1 starts one lineHeight down.
        QCOMPARE(two.top, h.overlay.lineHeight());
        QVERIFY(two.height <= 2 * h.overlay.lineHeight());
        // The width comes from the widest line, not from the first.
        QCOMPARE(two.width, metrics.horizontalAdvance(u"second longer line"_s) + 2 * Outline);
        h.overlay.addComment(u"three"_s);
        // Lanes 1 and 2 are both taken, so "three" lands in lane 3 at three lineHeights.
        QCOMPARE(h.overlay.comments().comments().back().top, 3 * h.overlay.lineHeight());
    }

    void hugeTextIsBounded()
    {
        const QFont font = Harness().overlay.commentFont();
        const QSize wide = CommentText(QString(200000, u'W'), font).size();
        // 200000 characters are clamped to MaxWidth.
        QCOMPARE(wide.width(), CommentText::MaxWidth);
        const QSize tall = CommentText(u"x\n"_s.repeated(10000), font).size();
        // Text of 10000 lines measures the same as MaxLines lines, so everything past that limit
        // is dropped.
        QCOMPARE(tall, CommentText(u"x\n"_s.repeated(CommentText::MaxLines - 1) + u"x"_s, font).size());
    }

    void laneBelowTheBottomIsStillUsed()
    {
        Harness h; // 300 px tall: about nine lanes fit
        for (int i = 0; i < 20; ++i)
            h.overlay.addComment(u"quick"_s);
        const Comment last = h.overlay.comments().comments().back();
        // Twenty comments fill lanes 0 to 19 in turn; the last one starts at or below the 300 px
        // bottom.
        QCOMPARE(last.lane, 19);
        QVERIFY(last.top >= h.overlay.height());
    }

    void speedIsReadOncePerCommentAndConfined()
    {
        Harness h;
        h.speed = 0; // what a half-typed spin box could give
        h.overlay.addComment(u"a"_s);
        // The speed is read once, when the comment is added.
        QCOMPARE(h.speedReads, 1);
        const Comment comment = h.overlay.comments().comments().front();
        // With speed 0 each tick moves 1000 plus the width, e.g. 1030 px for a 30 px comment, so
        // one step carries it from the right edge fully past the left.
        QCOMPARE(comment.pixelsPerTick, 1000 + comment.width);
        h.speed = 300;
        for (int i = 0; i < 5; ++i)
            h.overlay.step();
        // A later speed change does not affect a comment already in flight and causes no new read.
        QCOMPARE(h.speedReads, 1);
    }

    void timerRunsOnlyWhileThereAreComments()
    {
        Harness h;
        // The timer is found by its object name.
        auto *timer = h.overlay.findChild<QTimer *>(u"motionTimer"_s);
        QVERIFY(timer);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        // With no comments the timer is idle.
        QVERIFY(!timer->isActive());
        h.speed = 1;
        h.overlay.addComment(u"gone in one tick"_s);
        QVERIFY(timer->isActive());
        // Frames at the screen's pace, not at the written rule's 10 ms.
        const qreal hertz = QGuiApplication::primaryScreen()->refreshRate();
        // At 60 Hz this is qRound(16.67), or 17 ms; a reported rate below 1 Hz falls back to 16
        // ms.
        QCOMPARE(timer->interval(), hertz >= 1 ? qRound(1000 / hertz) : 16);
        QCOMPARE(h.overlay.framePeriod(), timer->interval());
        // QTRY_VERIFY spins the event loop until its timeout, letting the real timer move the
        // comment off and stop.
        QTRY_VERIFY(!timer->isActive());
        QVERIFY(h.overlay.comments().isEmpty());
    }

    void repaintsOnlyWhatMoved()
    {
        Harness h;
        h.speed = 200;
        h.overlay.addComment(u"moving"_s);
        for (int i = 0; i < 10; ++i)
            h.overlay.step();
        const Comment before = h.overlay.comments().comments().front();
        h.overlay.step();
        const Comment after = h.overlay.comments().comments().front();
        // Spans from the new left edge to the old right edge; e.g. before.left 500, after.left
        // 480, width 60 gives x 480, width 80, clipped to the window.
        const QRect swept =
            QRect(after.left, after.top, before.left - after.left + after.width, after.height) &
            h.overlay.rect();
        QCOMPARE(h.overlay.lastRepaint(), QRegion(swept));
    }

    // A comment leaving is repainted where it was last drawn; the repaint used to lie one step to
    // its right, so its last sliver stayed on screen.
    void leavingCommentIsClearedWhereItWas()
    {
        Harness h;
        h.overlay.addComment(u"leaving"_s);
        QRect last;
        // Each pass records the box as it was before the step, so after the loop last is the box
        // from the step that removed the comment.
        while (!h.overlay.comments().isEmpty()) {
            const Comment c = h.overlay.comments().comments().front();
            last = QRect(c.left, c.top, c.width, c.height);
            h.overlay.step();
        }
        // The last box still touched the window, so the expected region is not empty.
        QVERIFY(last.right() >= 0);
        QCOMPARE(h.overlay.lastRepaint(), QRegion(last & h.overlay.rect()));
    }

    void picturesOnlyForCommentsInView()
    {
        Harness h;
        for (int i = 0; i < 100; ++i)
            h.overlay.addComment(u"lane %1"_s.arg(i));
        for (int i = 0; i < 40; ++i)
            h.overlay.step();
        renderOverlay(h.overlay);
        // The count is taken after one render.
        QVERIFY(h.overlay.pictureCount() > 0);
        QVERIFY(h.overlay.pictureCount() <= 10); // lanes below the bottom are never drawn
    }

    void logsTheModeOnce()
    {
        Harness plain;
        // The base platform logs exactly one line at construction.
        QCOMPARE(plain.log.size(), 1);
        QVERIFY(!plain.overlay.isShaped());
        Harness shaped(std::make_unique<UnblendedPlatform>());
        QCOMPARE(shaped.log, QStringList{u"shaped"_s});
        shaped.overlay.addComment(u"x"_s);
        shaped.overlay.step();
        // Adding and stepping add no further log line.
        QCOMPARE(shaped.log.size(), 1);
    }

    void shapeHoldsOnlyTheComments()
    {
        Harness h(std::make_unique<UnblendedPlatform>());
        QVERIFY(h.overlay.isShaped());
        // Nothing shown yet, and never the whole window.
        QVERIFY(!h.overlay.mask().isEmpty());
        QVERIFY(!h.overlay.mask().intersects(h.overlay.rect()));
        h.speed = 100;
        h.overlay.addComment(u"first"_s);
        h.overlay.addComment(u"second"_s);
        for (int i = 0; i < 20; ++i) {
            h.overlay.step();
            QRegion expected;
            for (const Comment &c : h.overlay.comments().comments())
                expected += QRect(c.left, c.top, c.width, c.height) & h.overlay.rect();
            // After every step the mask is the union of each comment's box clipped to the window.
            QCOMPARE(h.overlay.mask(), expected);
        }
        // Drawn opaque on a box of the outline colour: no transparent pixel is left to show black.
        const Comment c = h.overlay.comments().comments().front();
        const QRect where = QRect(c.left, c.top, c.width, c.height) & h.overlay.rect();
        QImage shown(where.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        // Only the comment's region is rendered, so the image holds the comment box alone.
        h.overlay.render(&shown, QPoint(), QRegion(where));
        const QColor box = CommentText::outlineFor(h.overlay.palette().color(QPalette::WindowText));
        // The top-left pixel is the box colour, the outline colour chosen for the text.
        QCOMPARE(shown.pixelColor(0, 0), box);
        QCOMPARE(countPixels(shown, [](QRgb p) { return qAlpha(p) != 255; }), 0);
    }

    void followsTheCompositorComingAndGoing()
    {
        bool blending = true;
        auto platform = std::make_unique<SwitchingPlatform>(&blending);
        // The shared slot is copied before the platform is moved into the harness.
        const auto changed = platform->m_changed;
        Harness h(std::move(platform));
        QVERIFY(!h.overlay.isShaped());
        QVERIFY(h.overlay.mask().isEmpty());
        h.speed = 100;
        h.overlay.addComment(u"in flight"_s);
        for (int i = 0; i < 5; ++i)
            h.overlay.step();
        const Comment c = h.overlay.comments().comments().front();

        blending = false; // the compositor quits
        (*changed)();
        QVERIFY(h.overlay.isShaped());
        // The mask is rebuilt at once from the comment's current box, without waiting for a step.
        QCOMPARE(h.overlay.mask(), QRegion(QRect(c.left, c.top, c.width, c.height) & h.overlay.rect()));
        h.overlay.step();
        QVERIFY(!h.overlay.mask().isEmpty());

        blending = true; // and comes back
        (*changed)();
        QVERIFY(!h.overlay.isShaped());
        // When blending returns the mask is cleared, and the step after that does not bring it
        // back.
        QVERIFY(h.overlay.mask().isEmpty());
        h.overlay.step();
        QVERIFY(h.overlay.mask().isEmpty());
        // Each mode change logs its description, unlike steps, which log nothing.
        QCOMPARE(h.log, (QStringList{u"blended"_s, u"shaped"_s, u"blended"_s}));
    }

    void switchOpensAndFreesTheOverlay()
    {
        QWidget mainWindow;
        std::unique_ptr<OverlayWindow> overlay;
        QStringList log;
        const auto speed = [] { return 150; };
        const auto logLine = [&](const QString &line) { log << line; };
        // Switching on creates the overlay and shows both it and the main window.
        switchOverlay(true, overlay, &mainWindow, speed, logLine);
        QVERIFY(overlay);
        QVERIFY(overlay->isVisible());
        QVERIFY(mainWindow.isVisible());
        // Input passes through, focus is refused, and the overlay stays on top without a frame.
        QVERIFY(overlay->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(overlay->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(overlay->windowFlags().testFlag(Qt::FramelessWindowHint));
        overlay->addComment(u"x"_s);
        // A QPointer becomes null when its widget is deleted, which proves below that the old
        // window was destroyed and not just hidden.
        QPointer<OverlayWindow> first = overlay.get();
        switchOverlay(false, overlay, &mainWindow, speed, logLine);
        QVERIFY(!overlay);
        QVERIFY(!first);
        switchOverlay(true, overlay, &mainWindow, speed, logLine);
        // A newly created window starts with no comments from the previous one.
        QVERIFY(overlay->comments().isEmpty());
        QCOMPARE(log.size(), 1); // the mode line once per run, not at every switch
    }
};

// QTEST_MAIN creates the QApplication that widgets, fonts and screens need, then runs every slot.
QTEST_MAIN(TestOverlayWidget)
#include "tst_overlaywidget.moc"
