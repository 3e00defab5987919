#include "commentfield.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

// The comment arithmetic: lanes, start positions, steps and motion.
class TestCommentField : public QObject
{
    Q_OBJECT

private:
    static void ticks(CommentField &field, int count)
    {
        for (int i = 0; i < count; ++i)
            field.tick();
    }

private slots:
    void firstCommentTakesLaneZeroAtTheRightEdge()
    {
        CommentField field;
        const Comment &comment = field.add(100, 30, 1000, 150);
        QCOMPARE(comment.lane, 0);
        QCOMPARE(comment.top, 0);
        QCOMPARE(comment.left, 1000);
    }

    void laneGap_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("expectedLane");
        // Width 1000, comment 100 wide moving 2 px a tick: its right end plus 20 reaches the
        // overlay width exactly after 60 ticks.
        QTest::newRow("still entering") << 0 << 1;
        QTest::newRow("one tick short") << 59 << 1;
        QTest::newRow("right end + 20 == width") << 60 << 0;
        QTest::newRow("well inside") << 100 << 0;
    }
    void laneGap()
    {
        QFETCH(int, ticks);
        QFETCH(int, expectedLane);
        CommentField field;
        QCOMPARE(field.add(100, 30, 1000, 500).pixelsPerTick, 2); // 1100 / 500 = 2.2
        TestCommentField::ticks(field, ticks);
        QCOMPARE(field.freeLane(1000, 2), expectedLane);
    }

    void laneRule_data()
    {
        // Overlay 1000 wide, speed 500 for both: the first comment moves first ticks, then the
        // second one asks for a lane.
        QTest::addColumn<int>("firstWidth");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("secondWidth");
        QTest::addColumn<int>("expectedLane");
        // 100 wide: 2 px a tick; 300: 2.6 -> 3; 600: 3.2 -> 3.
        QTest::newRow("equal lengths, 20 px clear") << 100 << 60 << 100 << 0;
        QTest::newRow("equal lengths, 19 px clear") << 100 << 59 << 100 << 1;
        QTest::newRow("equal lengths, long after") << 100 << 400 << 100 << 0;
        QTest::newRow("longer after shorter, would catch it") << 100 << 60 << 600 << 1;
        QTest::newRow("longer after shorter, 20 px clear but caught") << 100 << 200 << 600 << 1;
        // Right end 668 after 216 ticks: on its last visible tick the faster one is 1 px into it.
        QTest::newRow("longer after shorter, caught by one pixel") << 100 << 216 << 300 << 1;
        QTest::newRow("longer after shorter, gone just in time") << 100 << 217 << 300 << 0;
        QTest::newRow("shorter after longer, 20 px clear") << 600 << 207 << 100 << 0;
        QTest::newRow("shorter after longer, 18 px clear") << 600 << 206 << 100 << 1;
    }
    void laneRule()
    {
        QFETCH(int, firstWidth);
        QFETCH(int, ticks);
        QFETCH(int, secondWidth);
        QFETCH(int, expectedLane);
        CommentField field;
        field.add(firstWidth, 31, 1000, 500);
        TestCommentField::ticks(field, ticks);
        QCOMPARE(field.add(secondWidth, 31, 1000, 500).lane, expectedLane);
        // Whatever the lane, the two never overlap while the first can be seen.
        while (field.comments().size() == 2) {
            const Comment &a = field.comments()[0];
            const Comment &b = field.comments()[1];
            QVERIFY(a.lane != b.lane || a.left + a.width <= 0 || b.left >= a.left + a.width);
            field.tick();
        }
    }

    void everyLaneTakenUsesTheNextBelow()
    {
        // Four comments, 300 wide at 3 px a tick, entering together take lanes 0 to 3.
        CommentField field;
        for (int i = 0; i < 4; ++i)
            QCOMPARE(field.add(300, 31, 1000, 500).lane, i);
        QCOMPARE(field.freeLane(1000, 1), 4); // still entering: every lane taken
        ticks(field, 150);                    // now 150 px clear of the right edge
        QCOMPARE(field.freeLane(1000, 3), 0); // as fast: follows safely
        QCOMPARE(field.freeLane(1000, 1), 0);
        QCOMPARE(field.add(900, 31, 1000, 500).lane, 4); // 4 px a tick would catch every one of them
    }

    void quickCommentsStackDownward()
    {
        CommentField field;
        for (int lane = 0; lane < 3; ++lane) {
            const Comment &comment = field.add(200, 31, 1920, 150);
            QCOMPARE(comment.lane, lane);
            QCOMPARE(comment.top, 31 * lane);
        }
    }

    void multiLineCommentTakesConsecutiveLanes()
    {
        // Lanes one line (31 px) high: a three-line comment takes three lanes, starting where a
        // one-line comment of its first lane would sit.
        CommentField field;
        field.add(200, 31, 1920, 150, 31);
        const Comment three = field.add(200, 93, 1920, 150, 31);
        QCOMPARE(three.lane, 1);
        QCOMPARE(three.lanes, 3);
        QCOMPARE(three.top, 31);
        QCOMPARE(field.add(200, 31, 1920, 150, 31).lane, 4);
        // A part of a line still needs a whole lane.
        QCOMPARE(field.add(200, 32, 1920, 150, 31).lanes, 2);
    }

    void multiLineCommentNeedsARunOfFreeLanes()
    {
        // Lane 0 busy, lane 1 free, lane 2 busy, lanes from 3 free: two lines fit only from lane 3.
        CommentField field;
        field.add(900, 31, 1000, 500, 31); // lane 0, wide: blocks long
        field.add(10, 31, 1000, 500, 31);  // lane 1, narrow: frees soon
        field.add(900, 31, 1000, 500, 31); // lane 2
        ticks(field, 30);
        QCOMPARE(field.freeLane(1000, 2, 1), 1);
        const Comment two = field.add(50, 62, 1000, 500, 31);
        QCOMPARE(two.lane, 3);
        QCOMPARE(two.top, 93);
        QCOMPARE(field.add(50, 31, 1000, 500, 31).lane, 1);
    }

    void lanesAreNotBoundedByAnyHeight()
    {
        CommentField field;
        for (int i = 0; i < 200; ++i)
            field.add(50, 31, 1920, 150);
        QCOMPARE(field.comments().back().lane, 199);
        QCOMPARE(field.comments().back().top, 199 * 31);
    }

    void rounding_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("rounded");
        QTest::newRow("2.5") << 2.5 << 2;
        QTest::newRow("3.5") << 3.5 << 4;
        QTest::newRow("0.5") << 0.5 << 0;
        QTest::newRow("1.5") << 1.5 << 2;
        QTest::newRow("4.5") << 4.5 << 4;
        QTest::newRow("2.4999") << 2.4999 << 2;
        QTest::newRow("2.5001") << 2.5001 << 3;
        QTest::newRow("12.8") << 12.8 << 13;
        QTest::newRow("-0.5") << -0.5 << 0;
        QTest::newRow("-1.5") << -1.5 << -2;
    }
    void rounding()
    {
        QFETCH(double, value);
        QFETCH(int, rounded);
        QCOMPARE(CommentField::roundHalfEven(value), rounded);
    }

    void stepKeptToFifteenDigits()
    {
        QCOMPARE(CommentField::keptStep(1.0 / 3.0), 0.333333333333333);
        QCOMPARE(CommentField::keptStep(2020.0 / 150.0), 13.4666666666667);
        // Just above a tie in binary, a tie once stored: the stored value rounds to even.
        const double nearTie = std::nextafter(2.5, 3.0);
        QCOMPARE(CommentField::roundHalfEven(nearTie), 3);
        QCOMPARE(CommentField::roundHalfEven(CommentField::keptStep(nearTie)), 2);
    }

    void stepFromWidthsAndSpeed_data()
    {
        QTest::addColumn<int>("overlayWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("speed");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("pixels");
        QTest::newRow("tie to even down") << 1000 << 5 << 402 << 2.5 << 2;
        QTest::newRow("tie to even up") << 1000 << 400 << 400 << 3.5 << 4;
        QTest::newRow("default speed") << 1920 << 100 << 150 << 13.4666666666667 << 13;
        QTest::newRow("speed 1") << 1920 << 100 << 1 << 2020.0 << 2020;
        QTest::newRow("half pixel moves one") << 100 << 150 << 500 << 0.5 << 1;
        QTest::newRow("tiny step moves one") << 100 << 10 << 500 << 0.22 << 1;
    }
    void stepFromWidthsAndSpeed()
    {
        QFETCH(int, overlayWidth);
        QFETCH(int, width);
        QFETCH(int, speed);
        QFETCH(double, step);
        QFETCH(int, pixels);
        CommentField field;
        const Comment comment = field.add(width, 31, overlayWidth, speed);
        QCOMPARE(comment.step, step);
        QCOMPARE(comment.pixelsPerTick, pixels);
        field.tick();
        if (!field.isEmpty())
            QCOMPARE(field.comments().front().left, overlayWidth - pixels);
    }

    void speedOneCrossesInOneTickAndIsGone()
    {
        CommentField field;
        field.add(100, 31, 1920, 1);
        field.tick();
        QVERIFY(field.isEmpty());
    }

    void speedIsConfined_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<double>("step");
        QTest::newRow("zero") << 0 << 2000.0;
        QTest::newRow("negative") << -40 << 2000.0;
        QTest::newRow("above maximum") << 100000 << 4.0;
        QTest::newRow("lowest") << 1 << 2000.0;
        QTest::newRow("highest") << 500 << 4.0;
    }
    void speedIsConfined()
    {
        QFETCH(int, speed);
        QFETCH(double, step);
        CommentField field;
        QCOMPARE(field.add(80, 31, 1920, speed).step, step);
    }

    void laterSpeedLeavesEarlierCommentsAlone()
    {
        CommentField field;
        field.add(80, 31, 1920, 100);
        field.add(80, 31, 1920, 250);
        QCOMPARE(field.comments()[0].pixelsPerTick, 20);
        QCOMPARE(field.comments()[1].pixelsPerTick, 8);
        field.tick();
        QCOMPARE(field.comments()[0].left, 1900);
        QCOMPARE(field.comments()[1].left, 1912);
    }

    void droppedOnceRightEndPassesLeftEdge()
    {
        // 1 px a tick from x = 100, 10 wide: the right end reaches x = 0 after 110 ticks.
        CommentField field;
        field.add(10, 31, 100, 500);
        ticks(field, 109);
        QCOMPARE(field.comments().size(), size_t(1));
        QCOMPARE(field.comments().front().left + field.comments().front().width, 1); // last pixel column 0
        int dropped = 0;
        field.tick([](const Comment &, int) {}, [&](const Comment &) { ++dropped; });
        QCOMPARE(dropped, 1);
        QVERIFY(field.isEmpty());
    }

    void fieldStaysSmallUnderAStream()
    {
        CommentField field;
        for (int i = 0; i < 20000; ++i) {
            field.add(150, 31, 1920, 150);
            field.tick();
        }
        QVERIFY(field.comments().size() <= 150);
    }

    void freeLaneSkipsALaneTakenEarlierInTheList()
    {
        // An older wide comment still entering on lane 1, a newer one entering on lane 0: a single
        // pass would hand out lane 1 on top of the older one.
        CommentField field;
        field.add(10, 31, 1000, 500);  // lane 0, narrow: frees lane 0 soon
        field.add(900, 31, 1000, 500); // lane 1, wide: blocks lane 1 long
        ticks(field, 20);
        QCOMPARE(field.freeLane(1000, 2), 0);
        field.add(10, 31, 1000, 500); // lane 0 again, later in the list than lane 1
        QCOMPARE(field.comments().back().lane, 0);
        QCOMPARE(field.freeLane(1000, 2), 2);
    }

    // The original single pass over every comment ever made (never dropped): wherever it finds
    // a lane that really is free and the new comment is no faster than any comment in flight, the
    // lane choice here must be the same.
    void laneChoiceMatchesSinglePassWhereThatIsFree()
    {
        struct Plain
        {
            qint64 left;
            int width;
            int lane;
            int pixels;
        };
        std::vector<Plain> everything;
        const int overlayWidth = 800;
        const auto blocks = [&](const Plain &p, int lane) {
            return p.lane == lane && p.left + p.width + CommentField::LaneGap > overlayWidth;
        };
        QRandomGenerator random(5);
        CommentField field;
        int compared = 0;
        int singlePassOverlaps = 0;
        for (int step = 0; step < 12000; ++step) {
            if (random.bounded(4) == 0) {
                int single = 0;
                for (const Plain &p : everything)
                    if (blocks(p, single))
                        ++single;
                const bool reallyFree = std::none_of(everything.begin(), everything.end(),
                                                     [&](const Plain &p) { return blocks(p, single); });
                const int width = 1 + random.bounded(400);
                const int speed = 50 + random.bounded(250);
                const int pixels = CommentField::pixelsPerTick(width, overlayWidth, speed);
                const bool noFaster = std::all_of(everything.begin(), everything.end(), [&](const Plain &p) {
                    return p.left + p.width <= 0 || p.pixels >= pixels;
                });
                const Comment &made = field.add(width, 31, overlayWidth, speed);
                if (reallyFree && noFaster) {
                    QCOMPARE(made.lane, single);
                    ++compared;
                } else if (!reallyFree) {
                    QVERIFY(made.lane > single);
                    ++singlePassOverlaps;
                }
                everything.push_back({made.left, width, made.lane, made.pixelsPerTick});
            }
            field.tick();
            for (Plain &p : everything)
                p.left -= p.pixels;
        }
        QVERIFY(compared > 100);
        QVERIFY(singlePassOverlaps > 100);
        QVERIFY(field.comments().size() < everything.size() / 10);
    }

    // Position from elapsed time: at whole ticks exactly where the written rule's ticks put the
    // comment, between them within a pixel of the straight line from one tick's place to the next.
    void positionFromTime_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("speed");
        QTest::addColumn<qint64>("elapsed"); // ns
        constexpr qint64 ms = 1'000'000;
        QTest::newRow("start") << 100 << 150 << qint64(0);
        QTest::newRow("one tick") << 100 << 150 << 10 * ms;
        QTest::newRow("a frame at 60 Hz") << 100 << 150 << qint64(16'666'667);
        QTest::newRow("half a tick") << 300 << 500 << 5 * ms;
        QTest::newRow("just before a tick") << 300 << 500 << 10 * ms - 1;
        QTest::newRow("a second") << 1 << 150 << 1000 * ms;
        QTest::newRow("fast, 1.337 s") << 900 << 1 << 1337 * ms + 123;
        QTest::newRow("slow, odd time") << 57 << 500 << 2 * 1000 * ms + 7 * ms / 3;
    }
    void positionFromTime()
    {
        QFETCH(int, width);
        QFETCH(int, speed);
        QFETCH(qint64, elapsed);
        const int overlayWidth = 1920;
        CommentField timed;
        const Comment added = timed.add(width, 30, overlayWidth, speed);
        const qint64 whole = elapsed / CommentField::TickNanoseconds;
        const double fraction =
            double(elapsed % CommentField::TickNanoseconds) / CommentField::TickNanoseconds;
        // The written rule: whole ticks, then one more.
        CommentField ticked;
        ticked.add(width, 30, overlayWidth, speed);
        ticks(ticked, int(whole));
        const int atTick = ticked.comments().empty() ? overlayWidth - int(whole) * added.pixelsPerTick
                                                     : ticked.comments().front().left;
        const double line = atTick - fraction * added.pixelsPerTick;
        QVERIFY(std::abs(double(CommentField::leftAt(added, elapsed)) - line) <= 0.5);
        if (fraction == 0)
            QCOMPARE(CommentField::leftAt(added, elapsed), qint64(atTick));
    }

    // Frames skipped, late or early do not change where a comment is or when it is dropped: only the
    // time asked for does.
    void framesDoNotChangeWhereCommentsAre()
    {
        const int overlayWidth = 1920;
        QRandomGenerator random(5);
        struct Added
        {
            int width;
            int speed;
            qint64 at;
        };
        std::vector<Added> stream;
        for (qint64 at = 0; at < 3'000'000'000; at += 1'000'000 + random.bounded(40'000'000))
            stream.push_back({1 + random.bounded(700), 60 + random.bounded(400), at});
        const qint64 end = 3'500'000'000;
        // Each comment enters at its own time, whatever frame comes next; then frames at 60 Hz,
        // at random intervals (late, early, skipped) and four a second end at the same places.
        const auto place = [&](const std::vector<qint64> &frames) {
            CommentField field;
            size_t nextAdded = 0;
            for (const qint64 now : frames) {
                while (nextAdded < stream.size() && stream[nextAdded].at <= now) {
                    field.advanceTo(
                        stream[nextAdded].at, [](const Comment &, int) {}, [](const Comment &) {});
                    field.add(stream[nextAdded].width, 30, overlayWidth, stream[nextAdded].speed);
                    ++nextAdded;
                }
                field.advanceTo(
                    now, [](const Comment &, int) {}, [](const Comment &) {});
            }
            std::vector<std::pair<quint64, int>> where;
            for (const Comment &c : field.comments())
                where.push_back({c.id, c.left});
            return where;
        };
        std::vector<qint64> steady, jittery, rare;
        for (qint64 t = 0; t < end; t += 16'666'667)
            steady.push_back(t);
        for (qint64 t = 0; t < end; t += 1'000'000 + random.bounded(60'000'000))
            jittery.push_back(t);
        for (qint64 t = 0; t < end; t += 250'000'000)
            rare.push_back(t);
        for (auto *frames : {&steady, &jittery, &rare})
            frames->push_back(end);
        const auto expected = place(steady);
        QVERIFY(expected.size() > 10);
        QCOMPARE(place(jittery), expected);
        QCOMPARE(place(rare), expected);
    }

    // A long random stream of comments of one to three lines at random speeds: no two comments that
    // share a lane ever overlap where they can be seen.
    void noOverlapInALaneOnARandomStream()
    {
        const int overlayWidth = 1200;
        const int line = 31;
        QRandomGenerator random(11);
        CommentField field;
        int added = 0;
        int caughtUpAvoided = 0;
        for (int step = 0; step < 20000; ++step) {
            if (random.bounded(3) == 0) {
                const int width = 1 + random.bounded(900);
                const int height = line * (1 + (random.bounded(6) == 0 ? random.bounded(3) : 0));
                const int speed = 40 + random.bounded(300);
                const int pixels = CommentField::pixelsPerTick(width, overlayWidth, speed);
                const int lanes = height / line;
                const int slowest = field.freeLane(overlayWidth, 1, lanes);
                const Comment &made = field.add(width, height, overlayWidth, speed, line);
                QCOMPARE(made.pixelsPerTick, pixels);
                caughtUpAvoided += made.lane > slowest ? 1 : 0;
                ++added;
            }
            field.tick();
            const auto &all = field.comments();
            for (size_t i = 0; i < all.size(); ++i) {
                for (size_t j = i + 1; j < all.size(); ++j) {
                    const Comment &a = all[i];
                    const Comment &b = all[j];
                    if (a.lane + a.lanes <= b.lane || b.lane + b.lanes <= a.lane)
                        continue;
                    const int from = std::max({a.left, b.left, 0});
                    const int to = std::min({a.left + a.width, b.left + b.width, overlayWidth});
                    if (from < to)
                        QFAIL(qPrintable(u"comments %1 and %2 overlap on lane %3 at tick %4"_s.arg(a.id)
                                             .arg(b.id)
                                             .arg(std::max(a.lane, b.lane))
                                             .arg(step)));
                }
            }
        }
        QVERIFY(added > 6000);
        QVERIFY(caughtUpAvoided > 100); // the speed rule really was needed
    }
};

QTEST_APPLESS_MAIN(TestCommentField)
#include "tst_commentfield.moc"
