// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's eye: reads a small rectangle of an X server's screen through shared memory, many
// times a second, and says when its pixels changed.
//
//   meter_screen_sampler sample X Y W H [--rate HZ]   until SIGTERM or SIGINT:
//       change T_NS        the moment between the sample that saw a change and the one before
//       samples N SECONDS LARGEST_GAP_MS                                       (at the end)
//   meter_screen_sampler snap X Y W H FILE             the rectangle's pixels, 4 bytes each
//   meter_screen_sampler locate X Y W H BEFORE AFTER   of two snaps, the column that changed
//       most, as a rectangle "X Y W H" a few pixels wide around it over the rows that changed
//   meter_screen_sampler maximise WINDOW W H           what a window manager does to maximise a
//       window, where there is none: its state says maximised, and it is put at 0,0 and resized
//   meter_screen_sampler click X Y                      a left click at that point of the screen,
//       as the user's pointer gives it (to switch a control of the program measured)
#include "measure/MonoClock.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kvel::meter::monotonicNs;

constexpr int kHalfWidth = 3; // pixels either side of the located column

volatile std::sig_atomic_t g_stop = 0;

class ShmGrab {
  public:
    ShmGrab(Display* display, int x, int y, int w, int h) : m_display(display), m_x(x), m_y(y) {
        const int screen = DefaultScreen(display);
        m_image =
            XShmCreateImage(display, DefaultVisual(display, screen),
                            static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                            &m_info, static_cast<unsigned>(w), static_cast<unsigned>(h));
        m_info.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * m_image->height,
                   IPC_CREAT | 0600);
        m_info.shmaddr = m_image->data = static_cast<char*>(shmat(m_info.shmid, nullptr, 0));
        m_info.readOnly = False;
        XShmAttach(display, &m_info);
        XSync(display, False);
        shmctl(m_info.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }
    ~ShmGrab() {
        XShmDetach(m_display, &m_info);
        XDestroyImage(m_image);
        shmdt(m_info.shmaddr);
    }
    ShmGrab(const ShmGrab&) = delete;
    ShmGrab& operator=(const ShmGrab&) = delete;

    bool grab() {
        return XShmGetImage(m_display, DefaultRootWindow(m_display), m_image, m_x, m_y, AllPlanes);
    }
    const char* data() const { return m_image->data; }
    std::size_t bytes() const {
        return static_cast<std::size_t>(m_image->bytes_per_line) * m_image->height;
    }

  private:
    Display* m_display;
    int m_x, m_y;
    XImage* m_image;
    XShmSegmentInfo m_info{};
};

int sample(Display* display, int x, int y, int w, int h, double rate) {
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    ShmGrab grab(display, x, y, w, h);
    if (!grab.grab()) return 1;
    std::vector<char> last(grab.data(), grab.data() + grab.bytes());
    const auto period = static_cast<std::int64_t>(1e9 / rate);
    std::int64_t previous = monotonicNs(), first = previous, largestGap = 0, samples = 0;
    std::int64_t next = previous + period;
    std::vector<std::int64_t> changes;
    changes.reserve(1 << 16);
    while (!g_stop) {
        const timespec at{static_cast<time_t>(next / 1'000'000'000), next % 1'000'000'000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        const std::int64_t asked = monotonicNs();
        if (!grab.grab()) return 1;
        ++samples;
        largestGap = std::max(largestGap, asked - previous);
        if (std::memcmp(last.data(), grab.data(), last.size()) != 0) {
            // The server read the pixels between the two requests.
            changes.push_back(previous + (asked - previous) / 2);
            std::memcpy(last.data(), grab.data(), last.size());
        }
        previous = asked;
        next += period;
        if (next < asked) next = asked + period; // late: no burst of catching up
    }
    for (const std::int64_t t : changes)
        std::printf("change %lld\n", static_cast<long long>(t));
    std::printf("samples %lld %.3f %.3f\n", static_cast<long long>(samples),
                static_cast<double>(previous - first) / 1e9, static_cast<double>(largestGap) / 1e6);
    return 0;
}

int snap(Display* display, int x, int y, int w, int h, const char* file) {
    ShmGrab grab(display, x, y, w, h);
    if (!grab.grab()) return 1;
    std::ofstream out(file, std::ios::binary);
    out.write(grab.data(), static_cast<std::streamsize>(grab.bytes()));
    return out ? 0 : 1;
}

std::vector<char> readFile(const char* file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int locate(int x, int y, int w, int h, const char* before, const char* after) {
    const std::vector<char> a = readFile(before), b = readFile(after);
    const auto size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (a.size() != size || b.size() != size) return 1;
    const auto differs = [&](int col, int row) {
        const std::size_t at = (static_cast<std::size_t>(row) * w + col) * 4;
        return std::memcmp(&a[at], &b[at], 4) != 0;
    };
    int best = -1, bestCount = 0;
    for (int col = 0; col < w; ++col) {
        int count = 0;
        for (int row = 0; row < h; ++row)
            count += differs(col, row);
        if (count > bestCount) best = col, bestCount = count;
    }
    if (best < 0) return 1;
    const int left = std::max(0, best - kHalfWidth), right = std::min(w - 1, best + kHalfWidth);
    int top = h, bottom = -1;
    for (int col = left; col <= right; ++col)
        for (int row = 0; row < h; ++row)
            if (differs(col, row)) top = std::min(top, row), bottom = std::max(bottom, row);
    top = std::max(0, top - 2);
    bottom = std::min(h - 1, bottom + 2);
    std::printf("%d %d %d %d\n", x + left, y + top, right - left + 1, bottom - top + 1);
    return 0;
}

int maximise(Display* display, const char* window, int w, int h) {
    const auto id = static_cast<Window>(std::strtoul(window, nullptr, 0));
    Atom states[2] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                      XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(states), 2);
    XMoveResizeWindow(display, id, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display, False);
    return 0;
}

int click(Display* display, int x, int y) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "meter_screen_sampler: the X server has no XTEST\n");
        return 1;
    }
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: meter_screen_sampler sample|snap|locate|maximise|click ...\n");
        return 2;
    }
    const std::string mode = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "meter_screen_sampler: no X display\n");
        return 1;
    }
    if (mode == "click") return click(display, std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc < 5) return 2;
    if (mode == "maximise")
        return maximise(display, argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc < 6) return 2;
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]),
              h = std::atoi(argv[5]);
    if (mode == "sample") {
        if (!XShmQueryExtension(display)) {
            std::fprintf(stderr, "meter_screen_sampler: the X server has no shared memory\n");
            return 1;
        }
        const double rate =
            argc > 7 && std::string(argv[6]) == "--rate" ? std::atof(argv[7]) : 1000;
        return sample(display, x, y, w, h, rate);
    }
    if (mode == "snap" && argc > 6) return snap(display, x, y, w, h, argv[6]);
    if (mode == "locate" && argc > 7) return locate(x, y, w, h, argv[6], argv[7]);
    return 2;
}
