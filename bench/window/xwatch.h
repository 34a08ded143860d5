#pragma once

// What the X server sees of a program's window, for the window benchmarks: the first damage
// (drawing) of a new top-level window, the damage after a click, and the pixels of a region.
// The programs measured run as separate processes; this watcher is a client of the same server.

#include "bench/support/benchutil.h"

#include <QPoint>
#include <QRect>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// A connection to the local X server of $DISPLAY, or nullptr when none came within timeoutMs
// (with the reason in `why`).
// xcb_connect() has no timeout of its own, and a connection that the server takes while it
// resets can wait for its setup for ever. So the socket is opened here, the setup runs on a
// thread of its own, and a setup that has not finished in time is cut off by shutting the socket
// down. The benchmark's own Xvfb asks for no authorization.
inline xcb_connection_t *connectWithin(int timeoutMs, std::string &why)
{
    char *host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, nullptr))
        fatal("DISPLAY does not name an X server");
    const bool local = !host || !*host || std::string_view(host) == "unix";
    free(host);
    if (!local)
        fatal("the window benchmarks need a local X server");
    // The server's socket in the abstract namespace, which belongs to the network namespace
    // (as xcb_connect() does, first), else its file in /tmp/.X11-unix.
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", display);
    int fd = -1;
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path + (abstract ? 1 : 0), path);
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + std::strlen(path));
        // Non-blocking, so that a full queue of the server refuses at once instead of waiting.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            fatal("socket");
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0)
            break;
        why = std::string("connect to ") + (abstract ? "@" : "") + path + ": "
            + std::strerror(errno);
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return nullptr;
    const int cut = dup(fd);  // xcb owns fd from here on, closed or not
    std::mutex mutex;
    std::condition_variable finished;
    xcb_connection_t *c = nullptr;
    bool done = false;
    std::thread setup([&] {
        xcb_connection_t *made = xcb_connect_to_fd(fd, nullptr);
        const std::lock_guard<std::mutex> lock(mutex);
        c = made;
        done = true;
        finished.notify_one();
    });
    bool inTime = true;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done; });
        if (!inTime)
            shutdown(cut, SHUT_RDWR);
    }
    setup.join();
    close(cut);
    if (!inTime || xcb_connection_has_error(c)) {
        why = inTime ? "the server refused the connection (xcb error "
                + std::to_string(xcb_connection_has_error(c)) + ")"
                     : "no setup within " + std::to_string(timeoutMs) + " ms";
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

class XWatch
{
public:
    XWatch()
    {
        // When the last client has gone, the server resets and refuses connections for a
        // moment: the window benchmarks connect anew after the programs of the one before.
        // Every attempt is bounded, and so is their number.
        constexpr int kAttempts = 50;
        std::string why;
        for (int attempt = 1; !(m_c = connectWithin(2000, why)); ++attempt) {
            if (attempt == kAttempts)
                fatal(("cannot connect to the X server: " + why).c_str());
            usleep(20000);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!damage || !damage->present)
            fatal("the X server has no DAMAGE extension");
        m_damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }
    ~XWatch() { xcb_disconnect(m_c); }
    XWatch(const XWatch &) = delete;
    XWatch &operator=(const XWatch &) = delete;

    // Waits for the first drawing into a new top-level window at least minWidth wide (a
    // program's small helper windows do not count). Returns the window, 0 on timeout; `at` is
    // when the watcher saw the damage.
    xcb_window_t firstDamage(int minWidth, int timeoutMs, double &at)
    {
        xcb_window_t found = 0;
        wait(timeoutMs, [&](xcb_generic_event_t *event, double now) {
            const uint8_t type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (create->parent == m_root)
                    track(create->window, create->width);
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
                auto it = m_tracked.find(configure->window);
                if (it != m_tracked.end())
                    it->second.width = configure->width;
            } else if (type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                auto it = m_tracked.find(notify->drawable);
                if (it != m_tracked.end() && it->second.width >= minWidth) {
                    found = notify->drawable;
                    at = now;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Damage of `window` until done(now) says so or the timeout passes. Returns false on
    // timeout.
    bool damageUntil(xcb_window_t window, int timeoutMs, const std::function<bool(double)> &done)
    {
        rearm(window);
        return wait(timeoutMs, [&](xcb_generic_event_t *event, double now) {
            if ((event->response_type & 0x7F) != m_damageEvent + XCB_DAMAGE_NOTIFY)
                return false;
            const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (notify->drawable != window)
                return false;
            // Re-armed before looking: drawing after this point is reported anew, drawing
            // before it is in what done() sees.
            rearm(window);
            return done(now);
        });
    }

    // Waits until `window` has had no damage for quietMs.
    void settle(xcb_window_t window, int quietMs)
    {
        while (damageUntil(window, quietMs, [](double) { return true; })) {
        }
    }

    // The window's top-left corner on the screen.
    QPoint origin(xcb_window_t window)
    {
        auto *reply = xcb_translate_coordinates_reply(
            m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr);
        const QPoint p = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
        free(reply);
        return p;
    }

    // A click of the left button at a screen position, through XTEST.
    void click(QPoint at)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(at.x()),
                            int16_t(at.y()), 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    // Pixels of `window` in `rect` (window coordinates) darker than half grey.
    int darkPixels(xcb_window_t window, QRect rect)
    {
        auto *reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(rect.x()),
                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()),
                          ~0u),
            nullptr);
        if (!reply)
            return -1;
        const uint8_t *data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        int dark = 0;
        for (int i = 0; i + 3 < length; i += 4) {  // 24-bit depth, 32 bits a pixel: B G R x
            const int lum = (data[i] * 11 + data[i + 1] * 59 + data[i + 2] * 30) / 100;
            dark += lum < 128;
        }
        free(reply);
        return dark;
    }

    // A hash of the pixels of `window` in `rect`: a change of what is drawn there changes it.
    quint64 pixelHash(xcb_window_t window, QRect rect)
    {
        auto *reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(rect.x()),
                          int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()),
                          ~0u),
            nullptr);
        if (!reply)
            return 0;
        const uint8_t *data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        quint64 hash = 1469598103934665603ULL;  // FNV-1a
        for (int i = 0; i < length; ++i)
            hash = (hash ^ data[i]) * 1099511628211ULL;
        free(reply);
        return hash;
    }

private:
    struct Tracked
    {
        xcb_damage_damage_t damage;
        int width;
    };

    void track(xcb_window_t window, int width)
    {
        const xcb_damage_damage_t damage = xcb_generate_id(m_c);
        xcb_damage_create(m_c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(m_c);
        m_tracked[window] = {damage, width};
    }

    void rearm(xcb_window_t window)
    {
        auto it = m_tracked.find(window);
        if (it == m_tracked.end()) {
            track(window, 0);
            it = m_tracked.find(window);
        }
        xcb_damage_subtract(m_c, it->second.damage, XCB_NONE, XCB_NONE);
        xcb_flush(m_c);
    }

    bool wait(int timeoutMs, const std::function<bool(xcb_generic_event_t *, double)> &handle)
    {
        const double end = nowUs() + timeoutMs * 1000.0;
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
                const bool done = handle(event, nowUs());
                free(event);
                if (done)
                    return true;
            }
            const double left = end - nowUs();
            if (left <= 0)
                return false;
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&p, 1, int(left / 1000) + 1);
            if (xcb_connection_has_error(m_c))
                fatal("lost the X server");
        }
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    std::map<xcb_window_t, Tracked> m_tracked;
};

} // namespace bench
