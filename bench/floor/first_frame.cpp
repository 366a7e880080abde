// When a window first showed what it shows once it has settled, with the resolution of one
// XGetImage of it (a few milliseconds) instead of one screenshot program run (above 100 ms).
//
//   first_frame WINDOW-ID SECONDS-TO-WATCH
//
// Takes the window's image back to back for the given time and keeps each distinct one with the
// CLOCK_MONOTONIC time it was first seen; the last one is the settled page. Prints, one a line:
// "settled T" (the first time at which the image differed from the settled one in fewer than 200
// pixels: a caret or a clock may differ), "frames N" and "step MS" (the mean time between takes).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Frame {
    double at;
    int width, height;
    std::vector<std::uint32_t> pixels;
};

// Null while the window is not viewable (not mapped yet, or already gone).
bool take(Display* display, Window window, Frame& frame) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff);
    XDestroyImage(image);
    return true;
}

std::size_t differing(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height) return a.pixels.size() + b.pixels.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) count += a.pixels[i] != b.pixels[i] ? 1 : 0;
    return count;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: first_frame WINDOW-ID SECONDS-TO-WATCH\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    const double watch = std::strtod(argv[2], nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_frame: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);

    std::vector<Frame> distinct;
    Frame current;
    std::size_t takes = 0;
    const double started = monotonic_seconds();
    while (monotonic_seconds() - started < watch) {
        const double at = monotonic_seconds();
        if (!take(display, window, current)) continue;
        ++takes;
        if (distinct.empty() || differing(distinct.back(), current) != 0) {
            current.at = at;
            distinct.push_back(current);
        }
    }
    if (distinct.empty()) {
        std::printf("frames 0\n");
        return 1;
    }
    const Frame& settled = distinct.back();
    for (const Frame& frame : distinct) {
        if (differing(frame, settled) < 200) {
            std::printf("settled %.6f\n", frame.at);
            break;
        }
    }
    std::printf("frames %zu\nstep %.2f\n", distinct.size(), (monotonic_seconds() - started) * 1000.0 / static_cast<double>(takes));
    XCloseDisplay(display);
    return 0;
}
