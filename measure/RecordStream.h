// SPDX-License-Identifier: GPL-3.0-or-later
// A recording stream of the meter's reference clients on PulseAudio's plain main loop, run on the
// caller's thread: short fragments, and for any frame of the stream the moment the source
// captured it, from the server's own timing report.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <span>

namespace kvel::meter {

class RecordStream {
  public:
    // Samples as the server sends them, with the stream position (frames) of the first one.
    using OnSamples = std::function<void(std::span<const std::int16_t>, std::uint64_t)>;
    // The capture moment (monotonic ns) of a frame asked for with whenCaptured().
    using OnCaptured = std::function<void(std::uint64_t frame, std::int64_t capturedNs)>;

    RecordStream(int rate, int channels, double fragmentMs, OnSamples onSamples,
                 OnCaptured onCaptured);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Connects to the default source; false when the server or the stream failed.
    bool open();
    // Runs the loop until quit() or a failure; the exit code.
    int run();
    void quit(int code) { pa_mainloop_quit(m_loop, code); }
    // Asks the server where its capture is now; the answer comes through OnCaptured.
    void whenCaptured(std::uint64_t frame);
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }

  private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);

    int m_rate, m_channels;
    double m_fragmentMs;
    OnSamples m_onSamples;
    OnCaptured m_onCaptured;
    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::uint64_t m_framesRead = 0;
    std::uint64_t m_askedFrame = 0;
    bool m_asking = false;
};

} // namespace kvel::meter
