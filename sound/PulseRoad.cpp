// SPDX-License-Identifier: GPL-3.0-or-later
// Capture over the sound server's own API (PulseAudio's protocol, which PipeWire's PulseAudio
// service speaks too). The server converts to 16000 Hz mono itself and is asked for one block per
// fragment, so that each block leaves it as soon as it is complete. A source that pushes smaller
// pieces anyway would wake the audio thread for each; there the thread naps as WakeSchedule says.
#include "sound/CaptureRoad.h"
#include "sound/WakeSchedule.h"

#include <pulse/pulseaudio.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_usec_t AnswerLimitUs = 3'000'000; // a server that has not answered by then is dead
// What the server is asked to keep while the program does not take it (the whole process stopped
// for a while): well over the 2 s the capture layer's backlog holds, since a server whose buffer
// overflows (PipeWire's) throws away nearly all it kept, not just the oldest; the backlog then
// keeps the newest 2 s.
constexpr std::uint32_t KeptBytes = 10 * kBlocksPerSecond * kBlockBytes;

// Kept over pa_threaded_mainloop: 0.56 % of a core against 0.87 % (measure-cpu.sh, 2027-01-03)
// PulseAudio's main loop on a thread of its own, like its threaded main loop, with a lock held
// by the loop except while it waits, and a nap before a wait when one is asked for.
class NappingLoop {
  public:
    NappingLoop() : m_loop(pa_mainloop_new()), m_napFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (m_loop) pa_mainloop_set_poll_func(m_loop, &onPoll, this);
    }
    ~NappingLoop() {
        stop();
        if (m_loop) pa_mainloop_free(m_loop);
        if (m_napFd >= 0) ::close(m_napFd);
    }
    NappingLoop(const NappingLoop&) = delete;
    NappingLoop& operator=(const NappingLoop&) = delete;

    bool valid() const { return m_loop && m_napFd >= 0; }
    pa_mainloop_api* api() { return pa_mainloop_get_api(m_loop); }

    void start() {
        m_thread = std::thread([this] {
            std::unique_lock held(m_mutex);
            m_held = &held;
            while (!m_quit && pa_mainloop_iterate(m_loop, 1, nullptr) >= 0) {
            }
            m_held = nullptr;
        });
    }
    void stop() {
        if (!m_thread.joinable()) return;
        {
            std::unique_lock held = lock();
            m_quit = true;
            // The loop may have taken the wake-up of lock() before it waits again; its own quit is
            // seen before any wait.
            pa_mainloop_quit(m_loop, 0);
        }
        m_thread.join();
    }

    // The loop is woken (from its wait or its nap) and stays out of its callbacks meanwhile.
    std::unique_lock<std::mutex> lock() {
        m_lockWanted.fetch_add(1, std::memory_order_acq_rel);
        eventfd_write(m_napFd, 1);
        pa_mainloop_wakeup(m_loop);
        std::unique_lock held(m_mutex);
        m_lockWanted.fetch_sub(1, std::memory_order_acq_rel);
        return held;
    }
    // With the lock held, off the loop's thread: until the loop calls signal() or `deadline`.
    void wait(std::unique_lock<std::mutex>& held, Clock::time_point deadline) {
        m_signal.wait_until(held, deadline);
    }
    void signal() { m_signal.notify_all(); }

    // On the loop's thread: nap before its next wait, until `until`.
    void napUntil(Clock::time_point until) { m_napUntil = until; }
    // On the loop's thread: how many times it has waited, and whether the last wait was a nap
    // that ran to its end and found something to read at once.
    std::uint64_t waits() const { return m_waits; }
    bool napFoundReady() const { return m_napFoundReady; }

  private:
    // A nap only once nothing is left to read: every piece that came meanwhile is counted. Only a
    // call that waits (naps, or polls and finds nothing at once) counts as a wait: pieces the
    // loop takes one after another without waiting came together, and a server that hands them
    // over one dispatch at a time (PipeWire's) would otherwise make each look like a wake-up of
    // its own, timed from when it was read rather than when it came.
    static int onPoll(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
        auto* loop = static_cast<NappingLoop*>(self);
        const Clock::time_point until = loop->m_napUntil;
        loop->m_napUntil = Clock::time_point{};
        loop->m_held->unlock();
        int ready = poll(fds, count, 0);
        bool waited = false;
        bool napFoundReady = false;
        if (ready == 0 && until > Clock::now()) {
            waited = true;
            const Clock::time_point napped = Clock::now();
            if (loop->nap(until)) {
                ready = poll(fds, count, 0);
                napFoundReady = ready > 0;
            }
            if (timeoutMs > 0) {
                const auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - napped);
                timeoutMs = std::max(0, timeoutMs - static_cast<int>(spent.count()));
            }
        }
        if (ready == 0 && timeoutMs != 0) {
            waited = true;
            ready = poll(fds, count, timeoutMs);
        }
        loop->m_held->lock();
        if (waited) {
            ++loop->m_waits;
            loop->m_napFoundReady = napFoundReady;
        }
        return ready;
    }

    // To the microsecond, since it ends just after a piece is due; true unless another thread
    // wanted the lock meanwhile.
    bool nap(Clock::time_point until) {
        pollfd wake{m_napFd, POLLIN, 0};
        while (m_lockWanted.load(std::memory_order_acquire) == 0) {
            const auto left = std::chrono::ceil<std::chrono::nanoseconds>(until - Clock::now());
            if (left.count() <= 0) return true;
            const timespec span{static_cast<time_t>(left.count() / 1'000'000'000),
                                static_cast<long>(left.count() % 1'000'000'000)};
            // The nap's end is the common case: nothing to clear then.
            if (ppoll(&wake, 1, &span, nullptr) > 0) {
                eventfd_t count;
                eventfd_read(m_napFd, &count);
            }
        }
        return false;
    }

    pa_mainloop* m_loop;
    const int m_napFd; // wakes a nap when another thread wants the lock
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::unique_lock<std::mutex>* m_held = nullptr; // the loop thread's hold
    std::atomic<int> m_lockWanted{0};
    bool m_quit = false;
    Clock::time_point m_napUntil{};
    std::uint64_t m_waits = 0;
    bool m_napFoundReady = false;
    std::thread m_thread;
};

// Everything below runs with the loop's lock held, on the caller's thread or on the loop's.
class PulseRoad final : public CaptureRoad {
  public:
    // A source named here or by PULSE_SOURCE (as libpulse takes it) is the one chosen.
    explicit PulseRoad(std::string source) : m_chosen(std::move(source)) {
        if (m_chosen.empty())
            if (const char* fromEnvironment = std::getenv("PULSE_SOURCE"))
                m_chosen = fromEnvironment;
    }
    ~PulseRoad() override { terminate(); }

    bool initialise() override {
        if (m_context) return true;
        m_loop = std::make_unique<NappingLoop>();
        if (!m_loop->valid()) {
            m_loop.reset();
            return false;
        }
        m_context = pa_context_new(m_loop->api(), "Kvel");
        if (!m_context) {
            terminate();
            return false;
        }
        pa_context_set_state_callback(m_context, &onContextState, this);
        bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        if (ready) {
            m_loop->start();
            std::unique_lock held = m_loop->lock();
            ready = waitFor(held, [this] {
                const pa_context_state_t state = pa_context_get_state(m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            });
            ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        }
        if (!ready) terminate();
        return ready;
    }

    void terminate() override {
        closeStream();
        if (m_loop) m_loop->stop();
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        m_loop.reset();
        m_checks.clear();
    }

    bool hasInput() override {
        if (!m_context) return false;
        std::unique_lock held = m_loop->lock();
        m_sourceFound = false;
        const std::string asked = sourceAsked();
        pa_operation* info =
            pa_context_get_source_info_by_name(m_context, asked.c_str(), &onSourceInfo, this);
        return finish(held, info) && m_sourceFound;
    }

    bool openStream(Receive receive, Ended ended, void* owner) override {
        if (!m_context || m_stream) return false;
        m_receive = receive;
        m_ended = ended;
        m_owner = owner;
        m_good.store(false, std::memory_order_relaxed);
        static_assert(kSampleBytes == 2);
        const pa_sample_spec format{PA_SAMPLE_S16LE, kSampleRate, kChannels};
        bool ready = false;
        {
            std::unique_lock held = m_loop->lock();
            m_stream = pa_stream_new(m_context, "Kvel", &format, nullptr);
            if (m_stream) {
                pa_stream_set_state_callback(m_stream, &onStreamState, this);
                pa_stream_set_read_callback(m_stream, &onRead, this);
                pa_stream_set_moved_callback(m_stream, &onMoved, this);
                pa_buffer_attr buffer{};
                buffer.maxlength = KeptBytes;
                buffer.fragsize = kBlockBytes;
                buffer.tlength = buffer.prebuf = buffer.minreq = static_cast<std::uint32_t>(-1);
                const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                                  PA_STREAM_START_CORKED);
                // Without a name the server's default; the stream may be moved to another
                // source (in a mixer, say) and records on from there.
                const std::string chosen = chosenSource();
                const char* source = chosen.empty() ? nullptr : chosen.c_str();
                m_holding = false;
                ready = pa_stream_connect_record(m_stream, source, &buffer, flags) >= 0 &&
                        waitFor(held,
                                [this] {
                                    const pa_stream_state_t state = pa_stream_get_state(m_stream);
                                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                                }) &&
                        pa_stream_get_state(m_stream) == PA_STREAM_READY;
                // PipeWire puts a stream whose source is not there on the default one; that is not
                // the source chosen. (A name such as @DEFAULT_MONITOR@ stands for another.)
                const char* on = ready ? pa_stream_get_device_name(m_stream) : nullptr;
                if (ready && !chosen.empty() && chosen.front() != '@') ready = on && chosen == on;
                if (ready) {
                    setRecorded(on ? on : "");
                    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream);
                    m_keptBytes.store(granted ? granted->maxlength : 0, std::memory_order_relaxed);
                }
            }
        }
        if (!ready) closeStream();
        return ready;
    }

    bool startStream() override {
        if (!m_stream) return false;
        std::unique_lock held = m_loop->lock();
        m_recording = true;
        m_schedule.restart();
        if (!finish(held, pa_stream_cork(m_stream, 0, &onSuccess, this))) m_recording = false;
        return m_recording;
    }

    // Callbacks run under the loop's lock: once we hold it, none runs, and with m_recording false
    // none passes anything on.
    void abortStream() override {
        if (!m_stream) return;
        std::unique_lock held = m_loop->lock();
        m_recording = false;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
            finish(held, pa_stream_cork(m_stream, 1, &onSuccess, this));
            finish(held, pa_stream_flush(m_stream, &onSuccess, this));
        }
    }

    void closeStream() override {
        if (!m_stream) return;
        std::unique_lock held = m_loop->lock();
        m_recording = false;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_good.store(false, std::memory_order_relaxed);
    }

    bool streamActive() override { return m_stream && m_good.load(std::memory_order_acquire); }
    std::uint64_t moves() const override { return m_moves.load(std::memory_order_relaxed); }
    double keptSeconds() const override {
        return double(m_keptBytes.load(std::memory_order_relaxed)) / (kSampleRate * kSampleBytes);
    }
    std::string chosenSource() const override {
        std::lock_guard hold(m_names);
        return m_chosen;
    }
    std::string recordedSource() const override {
        std::lock_guard hold(m_names);
        return m_recorded;
    }

  private:
    // The source the stream is to record: the one chosen, else the server's default.
    std::string sourceAsked() const {
        std::string chosen = chosenSource();
        return chosen.empty() ? std::string("@DEFAULT_SOURCE@") : chosen;
    }
    void setRecorded(std::string name) {
        std::lock_guard hold(m_names);
        m_recorded = std::move(name);
    }
    void setChosen(std::string name) {
        std::lock_guard hold(m_names);
        m_chosen = std::move(name);
    }

    // Waits on the loop (lock held) until `done`, the context fails or the server has not answered
    // for AnswerLimitUs.
    template <class Done> bool waitFor(std::unique_lock<std::mutex>& held, Done done) {
        m_timedOut = false;
        pa_time_event* limit = pa_context_rttime_new(
            m_context, pa_rtclock_now() + AnswerLimitUs,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                auto* road = static_cast<PulseRoad*>(self);
                road->m_timedOut = true;
                road->m_loop->signal();
            },
            this);
        // Bounded here too: a loop whose thread has ended runs no timer.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::microseconds(AnswerLimitUs) + std::chrono::seconds(1);
        while (!done() && !m_timedOut) {
            if (Clock::now() >= deadline) {
                m_timedOut = true;
                break;
            }
            m_loop->wait(held, deadline);
        }
        if (limit) m_loop->api()->time_free(limit);
        return !m_timedOut;
    }

    // Waits for an operation to end; true when it ran to its end in time.
    bool finish(std::unique_lock<std::mutex>& held, pa_operation* operation) {
        if (!operation) return false;
        const bool ended = waitFor(held, [operation] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        if (!ended) pa_operation_cancel(operation);
        const bool done = ended && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    static void onContextState(pa_context* context, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) road->lost();
        road->m_loop->signal();
    }
    static void onStreamState(pa_stream* stream, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) road->m_good.store(true, std::memory_order_release);
        if (!PA_STREAM_IS_GOOD(state)) road->lost();
        road->m_loop->signal();
    }
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        if (eol == 0 && info) road->m_sourceFound = true;
        road->m_loop->signal();
    }
    // A move made in a mixer while the source the stream was on is still there is the user's
    // choice: the stream records on from its new source, which is the chosen one from then on
    // (a stream following the default that is moved to the default source follows it still).
    // The server also moves the stream by itself when its source goes away; a source the user
    // chose is then lost, rather than silently replaced by another. Until the server has said
    // which it was, what the stream records is held back (left in libpulse's queue), then passed
    // on or thrown away.
    struct MoveCheck {
        PulseRoad* road;
        std::uint64_t move;
        std::string from, to, defaultSource;
        bool fromThere = false;
        int answers = 0;
    };
    static void onMoved(pa_stream* stream, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        const std::uint64_t move = road->m_moves.fetch_add(1, std::memory_order_relaxed) + 1;
        const char* to = pa_stream_get_device_name(stream);
        // Kept until the road goes: the server may not answer before it does.
        road->m_checks.push_back(std::make_unique<MoveCheck>(
            MoveCheck{road, move, road->recordedSource(), to ? to : "", {}}));
        MoveCheck* check = road->m_checks.back().get();
        road->setRecorded(check->to);
        road->m_holding = true;
        pa_operation* source = pa_context_get_source_info_by_name(
            road->m_context, check->from.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* check = static_cast<MoveCheck*>(data);
                if (eol == 0 && info) {
                    check->fromThere = true;
                    return;
                }
                answered(check);
            },
            check);
        pa_operation* server = pa_context_get_server_info(
            road->m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* check = static_cast<MoveCheck*>(data);
                if (info && info->default_source_name)
                    check->defaultSource = info->default_source_name;
                answered(check);
            },
            check);
        // Without an answer to wait for, the move stands.
        if (!source) answered(check);
        if (!server) answered(check);
        if (source) pa_operation_unref(source);
        if (server) pa_operation_unref(server);
    }
    static void answered(MoveCheck* check) {
        if (++check->answers < 2) return;
        PulseRoad* road = check->road;
        // A later move has its own check.
        if (check->move == road->m_moves.load(std::memory_order_relaxed)) road->moveChecked(*check);
    }
    void moveChecked(const MoveCheck& check) {
        const std::string chosen = chosenSource();
        m_holding = false;
        if (check.fromThere) {
            if (!chosen.empty() || check.to != check.defaultSource) setChosen(check.to);
        } else if (!chosen.empty()) {
            // Nothing more is passed on, so the capture layer sees the blocks stop.
            m_recording = false;
            if (pa_operation* flush =
                    m_stream ? pa_stream_flush(m_stream, nullptr, nullptr) : nullptr)
                pa_operation_unref(flush);
            lost();
            return;
        }
        if (m_stream) onRead(m_stream, pa_stream_readable_size(m_stream), this);
    }
    static void onSuccess(pa_stream*, int, void* self) {
        static_cast<PulseRoad*>(self)->m_loop->signal();
    }

    // Every fragment the server has sent, passed on whole (a hole becomes silence), but for the
    // first ones after the start while short of a block (WakeSchedule::dropLeading). The
    // callback says how much is readable: every call into the library costs a system call (its
    // fork check), and a source that sends a block in twenty pieces makes this the capture
    // thread's busiest path.
    static void onRead(pa_stream* stream, std::size_t readable, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        if (road->m_holding) return;
        WakeSchedule& schedule = road->m_schedule;
        const void* data = nullptr;
        std::size_t bytes = 0;
        int last = 0;
        while (readable > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            readable -= std::min(readable, bytes);
            if (road->m_recording && !schedule.dropLeading(bytes / 2, road->m_loop->waits())) {
                road->m_receive(road->m_owner, static_cast<const std::int16_t*>(data), bytes / 2);
                last = static_cast<int>(bytes / 2);
                schedule.passed(bytes / 2);
            }
            pa_stream_drop(stream);
        }
        if (last == 0) return;
        const NappingLoop& loop = *road->m_loop;
        if (const std::optional<Clock::time_point> until =
                schedule.afterRead(last, Clock::now(), {loop.waits(), loop.napFoundReady()}))
            road->m_loop->napUntil(*until);
    }

    void lost() {
        const bool was = m_good.exchange(false, std::memory_order_acq_rel);
        if (was && m_stream && m_ended) m_ended(m_owner);
    }

    mutable std::mutex m_names;
    std::string m_chosen;   // empty: the default
    std::string m_recorded; // the source the stream is on
    bool m_holding = false; // a move is being checked
    std::unique_ptr<NappingLoop> m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    Receive m_receive = nullptr;
    Ended m_ended = nullptr;
    void* m_owner = nullptr;
    bool m_recording = false;
    WakeSchedule m_schedule; // the loop thread's, begun afresh with each start
    bool m_sourceFound = false;
    bool m_timedOut = false;
    std::atomic<bool> m_good{false};
    std::atomic<std::uint64_t> m_moves{0};
    std::atomic<std::uint32_t> m_keptBytes{0};        // what the server granted
    std::vector<std::unique_ptr<MoveCheck>> m_checks; // the moves checked, the loop's
};

} // namespace

std::unique_ptr<CaptureRoad> makePulseRoad(const std::string& source) {
    return std::make_unique<PulseRoad>(source);
}

} // namespace kvel
