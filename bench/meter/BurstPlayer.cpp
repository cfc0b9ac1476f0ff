// The meter's player: tone bursts into the default sink of a private sound server, each at its
// own phase against a 0.1 s cycle, and for each the moment the server plays its first sample:
//
//   burst INDEX START_NS REPORTED_NS TAKEN_NS          (CLOCK_MONOTONIC)
//
// REPORTED from the latency the server reports to this stream, TAKEN the earliest moment the
// server can have taken the first sample, START the later of the two (see PlayStarts.h).
//
//   meter_burst_player [--bursts N] [--latency-ms MS] [--seed S] [--freq HZ]
//   meter_burst_player --tone SECONDS [--freq HZ]     a steady tone, nothing printed
//
// Bursts last 0.3 s, at half of full scale, 48000 Hz stereo, with 1.1 to 1.6 s from one start to
// the next. Their phases against the cycle are the N Nths of the cycle in a shuffled
// order, so that whatever the phase of a program's blocks, every part of its cycle is met evenly.
#include "bench/meter/PlayStarts.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr std::uint64_t kCycleFrames = kRate / 10;     // a block of the programs measured
constexpr std::uint64_t kBurstFrames = kRate * 3 / 10; // 0.3 s
constexpr double kAmplitude = 16384;                   // half of full scale
constexpr std::uint64_t kLeadCycles = 10;              // silence before the first burst
constexpr int kShortestGapCycles = 11, kLongestGapCycles = 16;

class Player {
  public:
    Player(std::vector<std::uint64_t> starts, std::uint64_t endFrame, double freq, double latencyMs)
        : m_startFrame(starts), m_endFrame(endFrame), m_freq(freq), m_latencyMs(latencyMs),
          m_starts(std::move(starts), kRate, kChannels) {}

    int run() {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "kvel meter player");
        pa_context_set_state_callback(m_context, &wakeContext, this);
        pa_threaded_mainloop_lock(m_loop);
        bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                     pa_threaded_mainloop_start(m_loop) >= 0;
        while (ready && pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
            if (ready) pa_threaded_mainloop_wait(m_loop);
        }
        if (ready) {
            const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, kChannels};
            m_stream = pa_stream_new(m_context, "bursts", &format, nullptr);
            pa_stream_set_state_callback(m_stream, &wakeStream, this);
            pa_stream_set_write_callback(m_stream, &onWrite, this);
            pa_stream_set_underflow_callback(
                m_stream, [](pa_stream*, void* self) { ++static_cast<Player*>(self)->m_underruns; },
                this);
            pa_buffer_attr buffer{};
            buffer.maxlength = buffer.prebuf = buffer.fragsize = static_cast<std::uint32_t>(-1);
            buffer.tlength = static_cast<std::uint32_t>(
                pa_usec_to_bytes(static_cast<pa_usec_t>(m_latencyMs * 1000), &format));
            buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(
                static_cast<pa_usec_t>(std::max(1.0, m_latencyMs / 4) * 1000), &format));
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
            ready = pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, nullptr,
                                               nullptr) >= 0;
            while (ready && pa_stream_get_state(m_stream) != PA_STREAM_READY) {
                ready = PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
                if (ready) pa_threaded_mainloop_wait(m_loop);
            }
        }
        if (ready) m_starts.start(pa_threaded_mainloop_get_api(m_loop), m_context, m_stream);
        while (ready && !m_done)
            pa_threaded_mainloop_wait(m_loop);
        m_starts.stop();
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        std::fprintf(stderr, "meter_burst_player: %d underruns\n", m_underruns.load());
        return ready ? 0 : 1;
    }

  private:
    static void wakeContext(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Player*>(self)->m_loop, 0);
    }
    static void wakeStream(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Player*>(self)->m_loop, 0);
    }
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self) {
        static_cast<Player*>(self)->write(stream, bytes);
    }

    // A steady tone when there are no bursts, else the bursts and silence between them.
    double sampleAt(std::uint64_t frame) {
        if (m_startFrame.empty())
            return kAmplitude * std::sin(2 * std::numbers::pi * m_freq * frame / kRate);
        while (m_burst < m_startFrame.size() && frame >= m_startFrame[m_burst] + kBurstFrames)
            ++m_burst;
        if (m_burst == m_startFrame.size() || frame < m_startFrame[m_burst]) return 0;
        const auto n = static_cast<double>(frame - m_startFrame[m_burst]);
        return kAmplitude * std::sin(2 * std::numbers::pi * m_freq * n / kRate);
    }

    void write(pa_stream* stream, std::size_t bytes) {
        if (m_written >= m_endFrame) {
            m_done = true;
            pa_threaded_mainloop_signal(m_loop, 0);
            return;
        }
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
        auto* out = static_cast<std::int16_t*>(data);
        const std::size_t frames = bytes / (2 * kChannels);
        for (std::size_t k = 0; k < frames; ++k, ++m_written) {
            const auto v = static_cast<std::int16_t>(std::lround(sampleAt(m_written)));
            for (int c = 0; c < kChannels; ++c)
                out[k * kChannels + c] = v;
        }
        pa_stream_write(stream, data, frames * 2 * kChannels, nullptr, 0, PA_SEEK_RELATIVE);
        m_starts.written(m_written);
        for (; m_printed < m_starts.known(); ++m_printed)
            std::printf("burst %zu %lld %lld %lld\n", m_printed,
                        static_cast<long long>(m_starts.startNs(m_printed)),
                        static_cast<long long>(m_starts.reportedNs(m_printed)),
                        static_cast<long long>(m_starts.takenNs(m_printed)));
    }

    std::vector<std::uint64_t> m_startFrame;
    std::uint64_t m_endFrame;
    double m_freq, m_latencyMs;
    kvel::meter::PlayStarts m_starts;
    std::size_t m_burst = 0, m_printed = 0;
    std::uint64_t m_written = 0;
    std::atomic<int> m_underruns{0};
    bool m_done = false;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    int bursts = 40;
    double latencyMs = 20, freq = 1000, toneS = 0;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--bursts")
            bursts = std::atoi(argv[i + 1]);
        else if (a == "--latency-ms")
            latencyMs = std::atof(argv[i + 1]);
        else if (a == "--seed")
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--freq")
            freq = std::atof(argv[i + 1]);
        else if (a == "--tone")
            toneS = std::atof(argv[i + 1]);
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::uint64_t> starts;
    std::uint64_t end = static_cast<std::uint64_t>(toneS * kRate);
    if (toneS <= 0) {
        std::mt19937 random(seed);
        std::vector<int> phase(static_cast<std::size_t>(bursts));
        std::iota(phase.begin(), phase.end(), 0);
        std::shuffle(phase.begin(), phase.end(), random);
        std::uniform_int_distribution<int> gap(kShortestGapCycles, kLongestGapCycles);
        std::uint64_t cycle = kLeadCycles;
        for (int b = 0; b < bursts; ++b) {
            starts.push_back(cycle * kCycleFrames +
                             static_cast<std::uint64_t>(phase[static_cast<std::size_t>(b)]) *
                                 kCycleFrames / static_cast<std::uint64_t>(bursts));
            cycle += static_cast<std::uint64_t>(gap(random));
        }
        end = starts.back() + kBurstFrames + kRate; // a second of silence after the last
    }
    std::printf("seed %u\n", seed);
    return Player(std::move(starts), end, freq, latencyMs).run();
}
