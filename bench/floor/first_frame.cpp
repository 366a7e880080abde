// When a window first showed what it shows once it has settled, with the resolution of one
// XGetImage of it (a few milliseconds) instead of one screenshot program run (above 100 ms).
//
//   first_frame WINDOW-NAME SECONDS-TO-WATCH
//
// Looks for a mapped window of that name (a program may make others of the same name that it
// never maps), then takes its image back to back until the given time has passed since the
// start, keeping each distinct image with the CLOCK_MONOTONIC time it was first seen; the last
// one is the settled page. Prints, one a line:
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

// A viewable window of that name under `parent`, depth first (a window manager puts the program's
// window inside a frame of its own); 0 when there is none yet.
Window find_mapped(Display* display, Window parent, const char* name) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::strcmp(title, name) == 0 && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(title);
        }
        if (found == 0) found = find_mapped(display, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: first_frame WINDOW-NAME SECONDS-TO-WATCH\n");
        return 2;
    }
    const char* name = argv[1];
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
    Window window = 0;
    while (monotonic_seconds() - started < watch) {
        if (window == 0) window = find_mapped(display, DefaultRootWindow(display), name);
        const double at = monotonic_seconds();
        if (window == 0 || !take(display, window, current)) continue;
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
