// A plain native window for the tests on Wayland compositors: it fills itself with one colour,
// says "ready" and its size whenever it is painted at a new size, and prints every mouse press it receives,
// so a test can tell whether a click reached it through whatever lies above.

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class ClickLog final : public QWidget
{
public:
    ClickLog() { setWindowTitle(QStringLiteral("clicklog")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0x30, 0x80, 0xc0));
        // The compositor may show the window at one size and then tile it at another.
        if (m_shownSize != size()) {
            m_shownSize = size();
            std::printf("ready %d %d\n", width(), height());
            std::fflush(stdout);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint();
        std::printf("press %d %d\n", at.x(), at.y());
        std::fflush(stdout);
    }

private:
    QSize m_shownSize;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ClickLog window;
    window.showFullScreen(); // the whole output, on a tiling compositor or not
    return app.exec();
}
