// SPDX-License-Identifier: GPL-3.0-or-later
// When the server plays the first frame of each burst a playback stream writes, on the monotonic
// clock. Two moments for each: the one the latency the server reports to the stream gives, and
// the earliest moment the server can have taken the frame from the stream, from its read
// position polled a thousand times a second. A frame plays no sooner than it is taken, so the
// start is the later of the two. On PulseAudio the report is the later (or within a
// millisecond of it); PipeWire's PulseAudio service counts the frames it takes into a graph
// cycle as played at once and reports no sink latency for them, so its report comes out about
// one cycle before the frame was even taken.
//
// Everything but known() and the moments of bursts below it runs on the stream's loop thread
// (under its lock, for a threaded main loop).
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvel::meter {

class PlayStarts {
  public:
    static constexpr std::int64_t kUnknown = -1;

    PlayStarts(std::vector<std::uint64_t> firstFrames, int rate, int channels);
    PlayStarts(const PlayStarts&) = delete;
    PlayStarts& operator=(const PlayStarts&) = delete;

    // Polls the stream's read position until stop(), which must come before the loop goes;
    // api is the context's main loop's.
    void start(pa_mainloop_api* api, pa_context* context, pa_stream* stream);
    void stop();
    // After each write: the frames written so far. Asks for a report once a burst's first
    // frame has been written.
    void written(std::uint64_t frames);

    // Bursts whose start is known, in order; any thread.
    std::size_t known() const { return m_known.load(std::memory_order_acquire); }
    std::int64_t startNs(std::size_t burst) const;
    std::int64_t reportedNs(std::size_t burst) const { return m_reportedNs[burst]; }
    // kUnknown when no poll saw the frame before it was taken.
    std::int64_t takenNs(std::size_t burst) const { return m_takenNs[burst]; }

  private:
    static void onReport(pa_stream* stream, int success, void* self);
    static void onPollTime(pa_mainloop_api*, pa_time_event* event, const timeval*, void* self);
    static void onPoll(pa_stream* stream, int success, void* self);
    void publish();

    std::vector<std::uint64_t> m_firstFrame;
    int m_rate, m_frameBytes;
    std::vector<std::int64_t> m_reportedNs, m_takenNs;
    std::size_t m_reported = 0, m_taken = 0;
    std::atomic<std::size_t> m_known{0};
    std::uint64_t m_written = 0;
    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_pollTimer = nullptr;
    bool m_polling = false;
    std::int64_t m_lastPollNs = kUnknown;
    std::uint64_t m_lastPollRead = 0;
    pa_usec_t m_lastPollTransportUs = 0;
};

} // namespace kvel::meter
