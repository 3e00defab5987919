// The Wayland overlay's picture memory without a compositor: which part of a picture a partly
// shown comment gets, the part with ink, and ranges taken and given back.

#include "commenttext.h"
#include "waylandpicturepool.h"

#include <QTest>

// Runs without a GUI: picturePart, CommentText::inkedBox and PoolRanges are exercised on plain
// rectangles, sizes, offscreen images and byte offsets, with no window or compositor.
class TestPicturePool : public QObject
{
    Q_OBJECT
private slots:
    void partOfThePicture_data();
    void partOfThePicture();
    void inkedBoxHoldsAllInk_data();
    void inkedBoxHoldsAllInk();
    void rangesAreReusedWhole();
};

// Each row maps the comment's visible part, in logical pixels, to the device-pixel rectangle of
// its picture. At scale 2, columns 170 to 199 become 340 to 399, so the part is (340, 0, 60, 80).
void TestPicturePool::partOfThePicture_data()
{
    QTest::addColumn<QRect>("visible"); // of the comment, in its own logical pixels
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("part");
    const QSize at1(200, 40);
    QTest::newRow("whole") << QRect(0, 0, 200, 40) << 1.0 << at1 << QRect(0, 0, 200, 40);
    QTest::newRow("entering: its beginning") << QRect(0, 0, 30, 40) << 1.0 << at1 << QRect(0, 0, 30, 40);
    QTest::newRow("leaving: its end") << QRect(170, 0, 30, 40) << 1.0 << at1 << QRect(170, 0, 30, 40);
    QTest::newRow("below the screen: its top") << QRect(0, 0, 200, 25) << 1.0 << at1 << QRect(0, 0, 200, 25);
    QTest::newRow("leaving at scale 2")
        << QRect(170, 0, 30, 40) << 2.0 << QSize(400, 80) << QRect(340, 0, 60, 80);
    // At scale 1.5 the start is 171 × 1.5 = 256.5, which lands on 257, and the end is 200 × 1.5 =
    // 300, which leaves a width of 43.
    QTest::newRow("leaving at scale 1.5")
        << QRect(171, 0, 29, 40) << 1.5 << QSize(300, 60) << QRect(257, 0, 43, 60);
    // 201 × 1.5 = 301.5 and 41 × 1.5 = 61.5 would overrun the 300 × 60 picture, so the part is
    // clipped to it.
    QTest::newRow("never past the picture")
        << QRect(0, 0, 201, 41) << 1.5 << QSize(300, 60) << QRect(0, 0, 300, 60);
}

void TestPicturePool::partOfThePicture()
{
    QFETCH(QRect, visible);
    QFETCH(qreal, scale);
    QFETCH(QSize, picture);
    QFETCH(QRect, part);
    QCOMPARE(picturePart(visible, scale, picture), part);
}

// The expected box is in logical pixels and is widened outwards to cover each inked device pixel.
// At scale 2, device columns 5 and 10 give logical 2 to 5, width 4, and rows 3 and 6 give 1 to 3,
// height 3.
void TestPicturePool::inkedBoxHoldsAllInk_data()
{
    QTest::addColumn<QSize>("picture"); // device pixels
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QList<QPoint>>("inked"); // the pixels with any ink
    QTest::addColumn<int>("alpha");           // theirs
    QTest::addColumn<QRect>("part");          // logical pixels of the comment
    const QSize at1(40, 20);
    QTest::newRow("nothing inked") << at1 << 1.0 << QList<QPoint>{} << 255 << QRect();
    QTest::newRow("one pixel") << at1 << 1.0 << QList<QPoint>{{7, 3}} << 255 << QRect(7, 3, 1, 1);
    QTest::newRow("the corners: the whole picture")
        << at1 << 1.0 << QList<QPoint>{{0, 0}, {39, 19}} << 255 << QRect(0, 0, 40, 20);
    // Inked columns run from 2 to 30 and rows from 2 to 14, so the box is 29 wide and 13 high.
    QTest::newRow("a margin on every side")
        << at1 << 1.0 << QList<QPoint>{{2, 5}, {30, 14}, {12, 2}} << 255 << QRect(2, 2, 29, 13);
    QTest::newRow("faint ink counts") << at1 << 1.0 << QList<QPoint>{{39, 0}} << 1 << QRect(39, 0, 1, 1);
    QTest::newRow("scale 2: outwards to whole logical pixels")
        << QSize(80, 40) << 2.0 << QList<QPoint>{{5, 3}, {10, 6}} << 255 << QRect(2, 1, 4, 3);
    QTest::newRow("scale 1.5: outwards to whole logical pixels")
        << QSize(60, 30) << 1.5 << QList<QPoint>{{4, 4}, {7, 7}} << 255 << QRect(2, 2, 4, 4);
}

void TestPicturePool::inkedBoxHoldsAllInk()
{
    QFETCH(QSize, picture);
    QFETCH(qreal, scale);
    QFETCH(QList<QPoint>, inked);
    QFETCH(int, alpha);
    QFETCH(QRect, part);
    // The device pixel ratio is what lets inkedBox answer in logical pixels. The image starts
    // fully transparent, so only the listed pixels carry ink, at the row's alpha.
    QImage image(picture, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    for (const QPoint &pixel : inked)
        image.setPixel(pixel, qRgba(0, 0, 0, alpha));
    const QRect found = CommentText::inkedBox(image);
    QCOMPARE(found, part);
    // The picture of that part, as the overlay takes it, holds every inked pixel.
    if (!part.isEmpty()) {
        const QRect pixels = picturePart(part, scale, picture);
        for (const QPoint &pixel : inked)
            QVERIFY2(pixels.contains(pixel),
                     qPrintable(QStringLiteral("%1,%2").arg(pixel.x()).arg(pixel.y())));
    }
}

void TestPicturePool::rangesAreReusedWhole()
{
    PoolRanges ranges;
    // The pool starts as one free range of 1000 alignment units at offset 0. Each take of 100
    // units less 5 bytes occupies a full 100 units, so the ten takes land at 0, 100, 200 units and
    // so on, and together they fill the pool.
    ranges.giveBack(0, 1000 * PoolRanges::Alignment);
    std::vector<qint64> taken;
    for (int i = 0; i < 10; ++i)
        taken.push_back(ranges.take(100 * PoolRanges::Alignment - 5)); // rounded up
    for (size_t i = 0; i < taken.size(); ++i)
        QCOMPARE(taken[i], qint64(i * 100 * PoolRanges::Alignment));
    QCOMPARE(ranges.take(1), qint64(-1));
    // Given back out of order, neighbours join again: the whole file is one range once more.
    for (size_t i : {3, 1, 2, 9, 0, 5, 4, 8, 6, 7})
        ranges.giveBack(taken[i], 100 * PoolRanges::Alignment - 5);
    // Handing back the unrounded size still frees the rounded ranges. The free total is the whole
    // 1000 units again, and a single take of all of it starts at 0, so the pieces merged.
    QCOMPARE(ranges.freeBytes(), size_t(1000 * PoolRanges::Alignment));
    QCOMPARE(ranges.take(1000 * PoolRanges::Alignment), qint64(0));
}

QTEST_GUILESS_MAIN(TestPicturePool)
#include "tst_picturepool.moc"
