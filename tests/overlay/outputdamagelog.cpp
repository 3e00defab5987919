// What the compositor at WAYLAND_DISPLAY repaints on its first output, for SECONDS:
//   outputdamagelog SECONDS
// prints one line of key=value figures: the frames it reported, the mean area repainted per
// frame (in % of the output), the mean number of rectangles, and how many frames repainted at
// least 90 % of the output. scripts/bench-overlay-wayland.sh runs it beside each drawing.

#include "outputdamage.h"

#include <QtGlobal>

#include <poll.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    OutputDamage damage(qgetenv("WAYLAND_DISPLAY"));
    if (!damage.isValid()) {
        std::fprintf(stderr, "outputdamagelog: the display offers no screen copy with damage\n");
        return 1;
    }
    damage.start();
    while (damage.elapsedMs() < seconds * 1000) {
        pollfd p{damage.fd(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && !damage.dispatch())
            return 1;
        damage.flush();
    }
    const auto &reports = damage.reports();
    const double output = double(damage.outputPixels().width()) * damage.outputPixels().height();
    double area = 0, rects = 0;
    int whole = 0;
    // The first report is everything up to the first copy.
    for (size_t i = 1; i < reports.size(); ++i) {
        area += double(reports[i].area());
        rects += reports[i].rects.size();
        whole += double(reports[i].area()) >= 0.9 * output;
    }
    const int frames = reports.size() > 1 ? int(reports.size()) - 1 : 0;
    const double per = frames > 0 ? 1.0 / frames : 0;
    std::printf("frames=%d area_pct=%.2f rects=%.1f whole=%d\n", frames,
                output > 0 ? 100 * area * per / output : 0, rects * per, whole);
    return 0;
}
