// SPDX-License-Identifier: GPL-3.0-or-later
// Capture over the sound server's own API (PulseAudio's protocol, which PipeWire's PulseAudio
// service speaks too). The server converts to 16000 Hz mono itself and is asked for one block per
// fragment, so that each block leaves it as soon as it is complete. The library's threaded loop
// runs the stream on a thread of its own.
#include "sound/CaptureRoad.h"
#include "sound/WakeSchedule.h"

#include <pulse/pulseaudio.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kvel {
namespace {

constexpr pa_usec_t AnswerLimitUs = 3'000'000; // a server that has not answered by then is dead
// What the server is asked to keep while the program does not take it (the whole process stopped
// for a while): well over the 2 s the capture layer's backlog holds, since a server whose buffer
// overflows (PipeWire's) throws away nearly all it kept, not just the oldest; the backlog then
// keeps the newest 2 s.
constexpr std::uint32_t KeptBytes = 10 * kBlocksPerSecond * kBlockBytes;

// The library's threaded loop held for a scope: none of its callbacks runs meanwhile.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* m_loop;
};

// How many times the calling thread has slept of its own accord: the loop's waits, on its thread.
std::uint64_t sleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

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
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) return false;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Kvel");
        if (!m_context) {
            terminate();
            return false;
        }
        pa_context_set_state_callback(m_context, &onContextState, this);
        bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        if (ready) {
            LoopLock held(m_loop);
            ready = pa_threaded_mainloop_start(m_loop) >= 0;
            ready = ready && waitFor([this] {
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
        if (m_loop) pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (m_loop) pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        m_checks.clear();
    }

    bool hasInput() override {
        if (!m_context) return false;
        LoopLock held(m_loop);
        m_sourceFound = false;
        const std::string asked = sourceAsked();
        pa_operation* info =
            pa_context_get_source_info_by_name(m_context, asked.c_str(), &onSourceInfo, this);
        return finish(info) && m_sourceFound;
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
            LoopLock held(m_loop);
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
                        waitFor([this] {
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
        LoopLock held(m_loop);
        m_recording = true;
        m_schedule.restart();
        if (!finish(pa_stream_cork(m_stream, 0, &onSuccess, this))) m_recording = false;
        return m_recording;
    }

    // Callbacks run under the loop's lock: once we hold it, none runs, and with m_recording false
    // none passes anything on.
    void abortStream() override {
        if (!m_stream) return;
        LoopLock held(m_loop);
        m_recording = false;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
            finish(pa_stream_cork(m_stream, 1, &onSuccess, this));
            finish(pa_stream_flush(m_stream, &onSuccess, this));
        }
    }

    void closeStream() override {
        if (!m_stream) return;
        LoopLock held(m_loop);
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
    template <class Done> bool waitFor(Done done) {
        m_timedOut = false;
        pa_time_event* limit = pa_context_rttime_new(
            m_context, pa_rtclock_now() + AnswerLimitUs,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                auto* road = static_cast<PulseRoad*>(self);
                road->m_timedOut = true;
                pa_threaded_mainloop_signal(road->m_loop, 0);
            },
            this);
        if (!limit) return done();
        while (!done() && !m_timedOut)
            pa_threaded_mainloop_wait(m_loop);
        pa_threaded_mainloop_get_api(m_loop)->time_free(limit);
        return !m_timedOut;
    }

    // Waits for an operation to end; true when it ran to its end in time.
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        const bool ended = waitFor(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!ended) pa_operation_cancel(operation);
        const bool done = ended && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    static void onContextState(pa_context* context, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) road->lost();
        pa_threaded_mainloop_signal(road->m_loop, 0);
    }
    static void onStreamState(pa_stream* stream, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) road->m_good.store(true, std::memory_order_release);
        if (!PA_STREAM_IS_GOOD(state)) road->lost();
        pa_threaded_mainloop_signal(road->m_loop, 0);
    }
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        if (eol == 0 && info) road->m_sourceFound = true;
        pa_threaded_mainloop_signal(road->m_loop, 0);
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
        pa_threaded_mainloop_signal(static_cast<PulseRoad*>(self)->m_loop, 0);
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
        while (readable > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            readable -= std::min(readable, bytes);
            if (road->m_recording && !(schedule.frames() == 0 &&
                                       schedule.dropLeading(bytes / 2, sleepsOfThisThread()))) {
                road->m_receive(road->m_owner, static_cast<const std::int16_t*>(data), bytes / 2);
                schedule.passed(bytes / 2);
            }
            pa_stream_drop(stream);
        }
    }

    void lost() {
        const bool was = m_good.exchange(false, std::memory_order_acq_rel);
        if (was && m_stream && m_ended) m_ended(m_owner);
    }

    mutable std::mutex m_names;
    std::string m_chosen;   // empty: the default
    std::string m_recorded; // the source the stream is on
    bool m_holding = false; // a move is being checked
    pa_threaded_mainloop* m_loop = nullptr;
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
