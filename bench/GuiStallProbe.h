// GuiStallProbe: how long the GUI thread leaves a top-level window unanswered, measured as a
// window manager sees it. From its own thread, over its own X connection, the probe sends the
// window a "_NET_WM_PING" client message every 10 ms (WM_PROTOCOLS, the ping number in the
// timestamp field). Qt answers a ping on the GUI thread, and only between events: it sends the
// message back to the root window, where the probe listens (StructureNotify and
// SubstructureNotify, which do not make it the window manager). Each ping's round trip is the time the GUI thread kept it waiting;
// a ping still unanswered counts until now (or until the probe stopped).
//
// Times are seconds on the probe's clock (since start()); wallSeconds() turns them into
// CLOCK_MONOTONIC seconds, the clock of `perf record -k CLOCK_MONOTONIC`, so a profile can be cut
// to a stall. Needs an X display (under xvfb-run in a benchmark).
#pragma once

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchprobe {

class GuiStallProbe
{
public:
    using Clock = std::chrono::steady_clock;

    // A time the GUI thread did not answer: from the first ping it kept waiting, for `ms`.
    struct Stall
    {
        double start = 0.0; // probe seconds
        double ms = 0.0;
    };

    explicit GuiStallProbe(std::uint32_t window, std::chrono::milliseconds interval = std::chrono::milliseconds(10))
        : m_window(window), m_interval(interval)
    {
    }
    ~GuiStallProbe() { stop(); }
    GuiStallProbe(const GuiStallProbe&) = delete;
    GuiStallProbe& operator=(const GuiStallProbe&) = delete;

    // Connects to the display and starts pinging; false (see error()) when it cannot.
    bool start()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (!m_connection || xcb_connection_has_error(m_connection)) {
            m_error = "cannot open the X display (DISPLAY unset? run under xvfb-run)";
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        if (!m_protocols || !m_ping) {
            m_error = "cannot intern WM_PROTOCOLS/_NET_WM_PING";
            return false;
        }
        // The answers go to the root window for the clients that select SubstructureRedirect
        // there (the window manager) and, depending on the Qt version, StructureNotify or
        // SubstructureNotify. Redirect would make this connection the window manager: the two
        // Notify masks it is.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_start = Clock::now();
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stopped = Clock::now();
            }
            m_running = false;
            m_thread.join();
        }
        if (m_connection) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
    }

    const std::string& error() const { return m_error; }

    // Now, in probe seconds.
    double seconds() const { return toSeconds(Clock::now()); }
    // CLOCK_MONOTONIC seconds of a probe time (steady_clock is CLOCK_MONOTONIC on Linux).
    double wallSeconds(double probeSeconds) const
    {
        return std::chrono::duration<double>(m_start.time_since_epoch()).count() + probeSeconds;
    }

    // The longest round trip of the pings sent in [from, to) (probe seconds), in ms.
    double longestStallMs(double from = 0.0, double to = std::numeric_limits<double>::infinity()) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = endLocked();
        double longest = 0.0;
        for (const Ping& ping : m_pings) {
            const double sent = toSeconds(ping.sent);
            if (sent >= from && sent < to)
                longest = std::max(longest, ms(ping, now));
        }
        return longest;
    }

    // The times the GUI thread kept pings waiting longer than `thresholdMs`. The pings of one
    // stall come back together, when the GUI thread next handles events (within a few ms of each
    // other): a stall runs from the first of them being sent to that answer (or to now, while
    // unanswered). A ping sent just before such an answer but only answered after a further
    // stall starts a stall of its own.
    std::vector<Stall> stalls(double thresholdMs) const
    {
        constexpr double kSameAnswer = 0.02; // seconds
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = endLocked();
        std::vector<Stall> out;
        double groupAnswer = -1.0;
        for (const Ping& ping : m_pings) {
            const double length = ms(ping, now);
            if (length <= thresholdMs)
                continue;
            const double sent = toSeconds(ping.sent);
            const double answered = sent + length / 1e3;
            if (out.empty() || std::abs(answered - groupAnswer) > kSameAnswer) {
                out.push_back({sent, length});
                groupAnswer = answered;
            }
        }
        return out;
    }

    // Whether every ping sent before `seconds` has come back.
    bool answeredUntil(double seconds) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::all_of(m_pings.begin(), m_pings.end(),
                           [&](const Ping& p) { return p.answered || toSeconds(p.sent) >= seconds; });
    }

    int pingsSent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_pings.size());
    }
    int pingsAnswered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_pings.begin(), m_pings.end(), [](const Ping& p) { return p.answered; }));
    }

private:
    struct Ping
    {
        Clock::time_point sent;
        Clock::time_point back;
        bool answered = false;
    };

    double toSeconds(Clock::time_point t) const { return std::chrono::duration<double>(t - m_start).count(); }
    Clock::time_point endLocked() const { return m_running ? Clock::now() : m_stopped; }
    static double ms(const Ping& ping, Clock::time_point now)
    {
        return std::chrono::duration<double, std::milli>((ping.answered ? ping.back : now) - ping.sent).count();
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }

    void sendPing(std::uint32_t number)
    {
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = m_protocols;
        message.data.data32[0] = m_ping;
        message.data.data32[1] = number; // the timestamp field: Qt sends it back unchanged
        message.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
    }

    void run()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        Clock::time_point next = Clock::now();
        while (m_running) {
            Clock::time_point now = Clock::now();
            if (now >= next) {
                std::uint32_t number;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    number = std::uint32_t(m_pings.size());
                    m_pings.push_back({now, {}, false});
                }
                sendPing(number);
                next += m_interval;
                if (next <= now)
                    next = now + m_interval;
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    if (message->type == m_protocols && message->data.data32[0] == m_ping &&
                        message->data.data32[2] == m_window) {
                        const Clock::time_point back = Clock::now();
                        std::lock_guard<std::mutex> lock(m_mutex);
                        const std::uint32_t number = message->data.data32[1];
                        if (number < m_pings.size() && !m_pings[number].answered) {
                            m_pings[number].back = back;
                            m_pings[number].answered = true;
                        }
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                break;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, int(std::max<long long>(0, std::min<long long>(wait + 1, 10))));
        }
    }

    const std::uint32_t m_window;
    const std::chrono::milliseconds m_interval;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_protocols = 0;
    xcb_atom_t m_ping = 0;
    std::string m_error;
    Clock::time_point m_start;
    Clock::time_point m_stopped;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Ping> m_pings;
};

} // namespace benchprobe
