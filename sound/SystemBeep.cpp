// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/SystemBeep.h"

#include "sound/AlsaErrors.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace kvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kBeepRate = 48000;           // samples/s
constexpr double kAmplitude = 0.3;              // of full scale
constexpr double kEdgeSeconds = 0.003;          // s, raised-cosine fade at both ends against clicks
constexpr pa_usec_t kAnswerLimitUs = 3'000'000; // a server that has not answered by then is dead
constexpr pa_usec_t kLatencyLimitUs = 1'000'000; // the most of a sink's latency allowed for
constexpr unsigned kAlsaLatencyUs = 100'000;     // what ALSA's device may hold of the tone

std::vector<std::int16_t> sineSamples(std::int32_t freqHz, std::int32_t durationMs) {
    const auto n = static_cast<std::size_t>(kBeepRate * static_cast<double>(durationMs) / 1000.0);
    const auto edge = static_cast<std::size_t>(kBeepRate * kEdgeSeconds);
    std::vector<std::int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        double gain = kAmplitude;
        const std::size_t nearest = std::min(i, n - 1 - i);
        if (nearest < edge) gain *= 0.5 - 0.5 * std::cos(std::numbers::pi * nearest / edge);
        samples[i] = static_cast<std::int16_t>(std::lrint(
            32767 * gain *
            std::sin(2 * std::numbers::pi * freqHz * static_cast<double>(i) / kBeepRate)));
    }
    return samples;
}

} // namespace

// One tone on the sound server or on ALSA, on the thread that calls play(); stop() from any thread
// ends it early.
class SystemBeep::Player {
  public:
    Player() : m_stopFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Player() {
        if (m_stopFd >= 0) ::close(m_stopFd);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    BeepRoad play(std::int32_t freqHz, std::int32_t durationMs) {
        // The range the system beep accepts; anything else fails at once.
        if (freqHz < 37 || freqHz > 32767 || durationMs <= 0 || m_stopFd < 0) return BeepRoad::None;
        const std::vector<std::int16_t> samples = sineSamples(freqHz, durationMs);
        switch (playOnServer(samples)) {
        case Outcome::Played:
            return BeepRoad::Server;
        case Outcome::Failed:
            return BeepRoad::None;
        case Outcome::NoServer:
            break;
        }
        return !stopped() && playOnAlsa(samples) ? BeepRoad::Alsa : BeepRoad::None;
    }
    void stop() { eventfd_write(m_stopFd, 1); }

  private:
    enum class Outcome { Played, Failed, NoServer };

    bool stopped() const {
        pollfd stop{m_stopFd, POLLIN, 0};
        return poll(&stop, 1, 0) > 0;
    }

    // --- The sound server, through libpulse's threaded main loop. ---

    // Everything between connect and disconnect runs with the loop's lock held.
    class ServerSession {
      public:
        explicit ServerSession(int stopFd) : m_loop(pa_threaded_mainloop_new()), m_stopFd(stopFd) {}
        ~ServerSession() {
            if (!m_loop) return;
            if (m_running) {
                if (m_stream) {
                    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
                    pa_stream_disconnect(m_stream);
                    pa_stream_unref(m_stream);
                }
                if (m_stopEvent) pa_threaded_mainloop_get_api(m_loop)->io_free(m_stopEvent);
                if (m_context) {
                    pa_context_set_state_callback(m_context, nullptr, nullptr);
                    pa_context_disconnect(m_context);
                }
                pa_threaded_mainloop_unlock(m_loop);
                pa_threaded_mainloop_stop(m_loop);
            }
            if (m_context) pa_context_unref(m_context);
            pa_threaded_mainloop_free(m_loop);
        }
        ServerSession(const ServerSession&) = delete;
        ServerSession& operator=(const ServerSession&) = delete;

        // The server answers: the loop runs, its lock held from here on.
        bool connect() {
            if (!m_loop) return false;
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
            m_context = pa_context_new(api, "Kvel");
            if (!m_context) return false;
            pa_context_set_state_callback(m_context, &onState, m_loop);
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                return false;
            pa_threaded_mainloop_lock(m_loop);
            if (pa_threaded_mainloop_start(m_loop) < 0) {
                pa_threaded_mainloop_unlock(m_loop);
                return false;
            }
            m_running = true;
            m_stopEvent = api->io_new(api, m_stopFd, PA_IO_EVENT_INPUT, &onStop, this);
            waitUntil(pa_rtclock_now() + kAnswerLimitUs, [this] {
                return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) ||
                       pa_context_get_state(m_context) == PA_CONTEXT_READY;
            });
            return pa_context_get_state(m_context) == PA_CONTEXT_READY;
        }

        bool play(const std::vector<std::int16_t>& tone) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, kBeepRate, 1};
            m_stream = pa_stream_new(m_context, "start-up tone", &format, nullptr);
            if (!m_stream) return false;
            pa_stream_set_state_callback(m_stream, &onState, m_loop);
            // A buffer of the tone's length, which a sink that can lowers its latency to.
            pa_buffer_attr buffer{};
            buffer.maxlength = static_cast<std::uint32_t>(-1);
            buffer.tlength = static_cast<std::uint32_t>(tone.size() * sizeof tone[0]);
            buffer.prebuf = buffer.minreq = buffer.fragsize = static_cast<std::uint32_t>(-1);
            if (pa_stream_connect_playback(m_stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY,
                                           nullptr, nullptr) < 0)
                return false;
            waitUntil(pa_rtclock_now() + kAnswerLimitUs, [this] {
                const pa_stream_state_t state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            });
            if (pa_stream_get_state(m_stream) != PA_STREAM_READY ||
                !finish(pa_stream_update_timing_info(m_stream, &onDone, this), kAnswerLimitUs))
                return false;
            const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
            if (!timing) return false;
            // PulseAudio's sinks render ahead of what they play, by up to their latency. A
            // stream that comes makes the sink render that stretch again with the stream in it
            // (more than once while it starts), one that goes again without it, and the sink's
            // monitor keeps what it had passed on already: a null sink, whose monitor is all
            // there is of it, lost a tone of 50 ms whole that way. Silence of twice the latency
            // before and after the tone keeps it clear of both.
            const pa_usec_t padUs = 2 * std::min(timing->configured_sink_usec, kLatencyLimitUs);
            const std::size_t padFrames = pa_usec_to_bytes(padUs, &format) / sizeof tone[0];
            std::vector<std::int16_t> samples(padFrames, 0);
            samples.insert(samples.end(), tone.begin(), tone.end());
            samples.resize(samples.size() + padFrames, 0);
            const auto bytes = samples.size() * sizeof samples[0];
            if (pa_stream_write(m_stream, samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return false;
            return finish(pa_stream_drain(m_stream, &onDone, this),
                          pa_bytes_to_usec(bytes, &format) + kAnswerLimitUs);
        }

      private:
        // Waits (lock held) until `done`, the deadline or a stop.
        template <class Done> void waitUntil(pa_usec_t deadline, Done done) {
            bool expired = false;
            struct Alarm {
                pa_threaded_mainloop* loop;
                bool* expired;
            } alarm{m_loop, &expired};
            pa_time_event* limit = pa_context_rttime_new(
                m_context, deadline,
                [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                    auto* alarm = static_cast<Alarm*>(self);
                    *alarm->expired = true;
                    pa_threaded_mainloop_signal(alarm->loop, 0);
                },
                &alarm);
            while (!done() && !expired && !m_stopped && limit)
                pa_threaded_mainloop_wait(m_loop);
            if (limit) pa_threaded_mainloop_get_api(m_loop)->time_free(limit);
        }
        // Waits for an operation to end; true when it did so in time and succeeded.
        bool finish(pa_operation* operation, pa_usec_t limitUs) {
            if (!operation) return false;
            m_succeeded = false;
            waitUntil(pa_rtclock_now() + limitUs, [operation] {
                return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
            });
            const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
            if (!done) pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return done && m_succeeded && !m_stopped;
        }

        template <class Object> static void onState(Object*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        }
        static void onDone(pa_stream*, int success, void* self) {
            auto* session = static_cast<ServerSession*>(self);
            session->m_succeeded = success != 0;
            pa_threaded_mainloop_signal(session->m_loop, 0);
        }
        static void onStop(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t,
                           void* self) {
            auto* session = static_cast<ServerSession*>(self);
            session->m_stopped = true;
            api->io_enable(event, PA_IO_EVENT_NULL); // the stop stays readable
            pa_threaded_mainloop_signal(session->m_loop, 0);
        }

        pa_threaded_mainloop* m_loop;
        const int m_stopFd;
        pa_context* m_context = nullptr;
        pa_stream* m_stream = nullptr;
        pa_io_event* m_stopEvent = nullptr;
        bool m_running = false;
        bool m_stopped = false;
        bool m_succeeded = false; // the last operation's outcome
    };

    Outcome playOnServer(const std::vector<std::int16_t>& samples) {
        ServerSession session(m_stopFd);
        if (!session.connect()) return Outcome::NoServer;
        return session.play(samples) ? Outcome::Played : Outcome::Failed;
    }

    // --- ALSA's default device, without a server. ---

    // Waits for the device to take more (or, without it, for the time given); false on a stop.
    bool wait(snd_pcm_t* pcm, int timeoutMs) {
        const int count = pcm ? std::max(0, snd_pcm_poll_descriptors_count(pcm)) : 0;
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        fds[0] = {m_stopFd, POLLIN, 0};
        if (count > 0) snd_pcm_poll_descriptors(pcm, &fds[1], static_cast<unsigned>(count));
        poll(fds.data(), fds.size(), timeoutMs);
        return fds[0].revents == 0;
    }

    bool playOnAlsa(const std::vector<std::int16_t>& samples) {
        const QuietAlsaErrors quiet;
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
            return false;
        bool played = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                         1, kBeepRate, 1, kAlsaLatencyUs) == 0;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(samples.size() * 1000 / kBeepRate) +
            std::chrono::seconds(2);
        std::size_t at = 0;
        while (played && at < samples.size()) {
            const snd_pcm_sframes_t wrote =
                snd_pcm_writei(pcm, samples.data() + at, samples.size() - at);
            if (wrote >= 0) {
                at += static_cast<std::size_t>(wrote);
            } else if (wrote == -EAGAIN) {
                played = wait(pcm, 100) && Clock::now() < deadline;
            } else {
                played = snd_pcm_recover(pcm, static_cast<int>(wrote), 1) == 0;
            }
        }
        // A tone shorter than the device's buffer has not started it yet.
        if (played && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
            played = snd_pcm_start(pcm) == 0;
        // Until the device has played what it holds.
        snd_pcm_sframes_t held = 0;
        while (played && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING &&
               snd_pcm_delay(pcm, &held) == 0 && held > 0 && Clock::now() < deadline) {
            const auto ms = static_cast<int>(held * 1000 / kBeepRate) + 1;
            played = wait(nullptr, ms);
        }
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        return played;
    }

    const int m_stopFd; // readable once stop() was called
};

SystemBeep::SystemBeep() = default;

SystemBeep::~SystemBeep() {
    stop();
}

void SystemBeep::systemBeep(std::int32_t freqHz, std::int32_t durationMs) {
    stop();
    m_played = BeepRoad::None;
    m_player = std::make_unique<Player>();
    m_thread = std::thread([this, player = m_player.get(), freqHz, durationMs] {
        m_played = player->play(freqHz, durationMs);
    });
}

BeepRoad SystemBeep::waitForTone() {
    if (m_thread.joinable()) m_thread.join();
    return m_played;
}

void SystemBeep::stop() {
    if (m_player) m_player->stop();
    waitForTone();
    m_player.reset();
}

BeepRoad SystemBeep::play(std::int32_t freqHz, std::int32_t durationMs) {
    return Player().play(freqHz, durationMs);
}

} // namespace kvel
