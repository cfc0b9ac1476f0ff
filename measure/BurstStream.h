// SPDX-License-Identifier: GPL-3.0-or-later
// A playback stream of tone bursts into the default sink of the sound server, 48000 Hz stereo,
// run by PulseAudio's threaded main loop: the player set-up the delay meter's player and the
// sound-to-screen benchmark share. The stream asks for its samples on the loop's thread; `fill`
// writes them, and the stream times each burst's first frame (PlayStarts).
#pragma once

#include "measure/PlayStarts.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kvel::meter {

inline constexpr int kPlayRate = 48000;
inline constexpr int kPlayChannels = 2;

class BurstStream {
  public:
    // Writes interleaved frames from `first` on into `out`; false when there is nothing more to
    // play (nothing is written then). Runs on the loop's thread.
    using Fill = std::function<bool(std::span<std::int16_t> out, std::uint64_t first)>;

    // burstStarts: the first frame of each burst, for PlayStarts.
    BurstStream(std::vector<std::uint64_t> burstStarts, Fill fill);
    ~BurstStream() { stop(); }
    BurstStream(const BurstStream&) = delete;
    BurstStream& operator=(const BurstStream&) = delete;

    // Connects and starts playing; the server holds about targetMs, asking for requestMs at a
    // time. False when the server or the stream cannot be had.
    bool start(const char* clientName, double targetMs, double requestMs);
    // Waits until fill has said there is nothing more, or the stream has failed.
    void waitForEnd();
    void stop();

    // Called on the loop's thread after each write.
    std::function<void(const PlayStarts&)> onWritten;

    const PlayStarts& starts() const { return m_starts; }
    int underruns() const { return m_underruns.load(); }

  private:
    static void wake(pa_context*, void* self);
    static void wake(pa_stream*, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    void write(pa_stream* stream, std::size_t bytes);

    Fill m_fill;
    PlayStarts m_starts;
    std::uint64_t m_written = 0; // frames, on the loop's thread only
    bool m_ended = false;
    std::atomic<int> m_underruns{0};
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};

} // namespace kvel::meter
