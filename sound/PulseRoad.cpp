// Capture over the sound server's own API (PulseAudio's protocol, which PipeWire's PulseAudio
// service speaks too). The server converts to 16000 Hz mono itself and sends one block per
// fragment: one wake-up of one thread per block, and each block leaves the server as soon as it
// is complete.
#include "sound/CaptureRoad.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>

namespace kvel {
namespace {

constexpr std::uint32_t BlockBytes = 1600 * 2;
constexpr pa_usec_t AnswerLimitUs = 3'000'000; // a server that has not answered by then is dead

// Everything below runs with the main loop's lock held, on the caller's thread or on the loop's.
class PulseRoad final : public CaptureRoad {
  public:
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
        pa_threaded_mainloop_lock(m_loop);
        bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                     pa_threaded_mainloop_start(m_loop) >= 0;
        if (ready) ready = waitFor([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(m_loop);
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
    }

    bool hasDefaultInput() override {
        if (!m_context) return false;
        pa_threaded_mainloop_lock(m_loop);
        m_sourceFound = false;
        pa_operation* info = pa_context_get_source_info_by_name(m_context, "@DEFAULT_SOURCE@",
                                                                &onSourceInfo, this);
        const bool answered = info && finish(info);
        const bool found = answered && m_sourceFound;
        pa_threaded_mainloop_unlock(m_loop);
        return found;
    }

    bool openStream(Receive receive, Ended ended, void* owner) override {
        if (!m_context || m_stream) return false;
        m_receive = receive;
        m_ended = ended;
        m_owner = owner;
        m_good.store(false, std::memory_order_relaxed);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        pa_threaded_mainloop_lock(m_loop);
        m_stream = pa_stream_new(m_context, "Kvel", &spec, nullptr);
        bool ready = m_stream != nullptr;
        if (ready) {
            pa_stream_set_state_callback(m_stream, &onStreamState, this);
            pa_stream_set_read_callback(m_stream, &onRead, this);
            pa_buffer_attr buffer{};
            buffer.maxlength = static_cast<std::uint32_t>(-1);
            buffer.fragsize = BlockBytes;
            buffer.tlength = buffer.prebuf = buffer.minreq = static_cast<std::uint32_t>(-1);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                              PA_STREAM_START_CORKED);
            ready = pa_stream_connect_record(m_stream, nullptr, &buffer, flags) >= 0 &&
                    waitFor([this] {
                        const pa_stream_state_t state = pa_stream_get_state(m_stream);
                        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                    }) &&
                    pa_stream_get_state(m_stream) == PA_STREAM_READY;
        }
        pa_threaded_mainloop_unlock(m_loop);
        if (!ready) closeStream();
        return ready;
    }

    bool startStream() override {
        if (!m_stream) return false;
        pa_threaded_mainloop_lock(m_loop);
        m_recording = true;
        const bool done = finish(pa_stream_cork(m_stream, 0, &onSuccess, this));
        if (!done) m_recording = false;
        pa_threaded_mainloop_unlock(m_loop);
        return done;
    }

    // The read callback runs under the loop's lock: once we hold it, none runs, and with
    // m_recording false none passes anything on.
    void abortStream() override {
        if (!m_stream) return;
        pa_threaded_mainloop_lock(m_loop);
        m_recording = false;
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
            finish(pa_stream_cork(m_stream, 1, &onSuccess, this));
            finish(pa_stream_flush(m_stream, &onSuccess, this));
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    void closeStream() override {
        if (!m_stream) return;
        pa_threaded_mainloop_lock(m_loop);
        m_recording = false;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_good.store(false, std::memory_order_relaxed);
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool streamActive() override { return m_stream && m_good.load(std::memory_order_acquire); }

  private:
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
        while (!done() && !m_timedOut)
            pa_threaded_mainloop_wait(m_loop);
        if (limit) pa_threaded_mainloop_get_api(m_loop)->time_free(limit);
        return !m_timedOut;
    }

    // Waits for an operation to end; true when it ran to its end in time.
    bool finish(pa_operation* operation) {
        if (!operation) return false;
        const bool ended = waitFor([operation] {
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
    static void onSuccess(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseRoad*>(self)->m_loop, 0);
    }

    // Every fragment the server has sent, passed on whole; a hole becomes silence.
    static void onRead(pa_stream* stream, std::size_t, void* self) {
        auto* road = static_cast<PulseRoad*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            if (road->m_recording)
                road->m_receive(road->m_owner, static_cast<const std::int16_t*>(data), bytes / 2);
            pa_stream_drop(stream);
        }
    }

    void lost() {
        const bool was = m_good.exchange(false, std::memory_order_acq_rel);
        if (was && m_stream && m_ended) m_ended(m_owner);
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    Receive m_receive = nullptr;
    Ended m_ended = nullptr;
    void* m_owner = nullptr;
    bool m_recording = false;
    bool m_sourceFound = false;
    bool m_timedOut = false;
    std::atomic<bool> m_good{false};
};

} // namespace

std::unique_ptr<CaptureRoad> makePulseRoad() {
    return std::make_unique<PulseRoad>();
}

} // namespace kvel
