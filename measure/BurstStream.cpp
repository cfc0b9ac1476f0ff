// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/BurstStream.h"

#include <utility>

namespace kvel::meter {

// Plays what m_fill supplies through a PulseAudio stream served by its own loop thread. The
// starting thread connects the context, then the stream, sleeping on the loop until the state
// callbacks signal it. From then on the server's requests reach write on the loop's thread, until
// m_fill returns false, which sets m_ended and releases waitForEnd. The loop's lock guards the
// state both threads use, and a null m_loop means there is nothing to wait for or stop.
BurstStream::BurstStream(std::vector<std::uint64_t> burstStarts, Fill fill)
    : m_fill(std::move(fill)), m_starts(std::move(burstStarts), kPlayRate, kPlayChannels) {}

bool BurstStream::start(const char* clientName, double targetMs, double requestMs) {
    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName);
    pa_context_set_state_callback(m_context, &wake, this);
    // Locked before the loop's thread starts, so no state change can slip in between testing the
    // state and waiting; the wait gives up the lock while it sleeps.
    pa_threaded_mainloop_lock(m_loop);
    bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                 pa_threaded_mainloop_start(m_loop) >= 0;
    while (ready && pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        if (ready) pa_threaded_mainloop_wait(m_loop);
    }
    if (ready) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, kPlayRate, kPlayChannels};
        m_stream = pa_stream_new(m_context, "bursts", &format, nullptr);
        pa_stream_set_state_callback(m_stream, &wake, this);
        pa_stream_set_write_callback(m_stream, &onWrite, this);
        pa_stream_set_underflow_callback(
            m_stream,
            [](pa_stream*, void* self) { ++static_cast<BurstStream*>(self)->m_underruns; }, this);
        pa_buffer_attr buffer{};
        buffer.maxlength = buffer.prebuf = buffer.fragsize = static_cast<std::uint32_t>(-1);
        // For a targetMs of 20 this is 20000 µs, or 960 frames of 4 bytes: 3840 bytes.
        buffer.tlength = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(targetMs * 1000), &format));
        buffer.minreq = static_cast<std::uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(requestMs * 1000), &format));
        // With this flag tlength covers the whole latency, the sink's share included, not just the
        // stream's own buffer.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        ready =
            pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, nullptr, nullptr) >= 0;
        while (ready && pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            ready = PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
            if (ready) pa_threaded_mainloop_wait(m_loop);
        }
    }
    if (ready) m_starts.start(pa_threaded_mainloop_get_api(m_loop), m_context, m_stream);
    // A failed start counts as ended, so waitForEnd returns without asking the state of a stream
    // that may not exist.
    m_ended = !ready;
    pa_threaded_mainloop_unlock(m_loop);
    return ready;
}

void BurstStream::waitForEnd() {
    if (!m_loop) return;
    pa_threaded_mainloop_lock(m_loop);
    while (!m_ended && PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_threaded_mainloop_wait(m_loop);
    pa_threaded_mainloop_unlock(m_loop);
}

void BurstStream::stop() {
    if (!m_loop) return;
    pa_threaded_mainloop_lock(m_loop);
    m_starts.stop();
    if (m_stream) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    pa_context_disconnect(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    // Must come after the unlock: it joins the loop's thread, which may need the lock to finish.
    pa_threaded_mainloop_stop(m_loop);
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

void BurstStream::wake(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<BurstStream*>(self)->m_loop, 0);
}

void BurstStream::wake(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<BurstStream*>(self)->m_loop, 0);
}

void BurstStream::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    static_cast<BurstStream*>(self)->write(stream, bytes);
}

void BurstStream::write(pa_stream* stream, std::size_t bytes) {
    if (m_ended) return;
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
    // Counted only now because pa_stream_begin_write may change bytes; a trailing part of a frame
    // is left out.
    const std::size_t frames = bytes / (2 * kPlayChannels);
    if (!m_fill({static_cast<std::int16_t*>(data), frames * kPlayChannels}, m_written)) {
        pa_stream_cancel_write(stream);
        m_ended = true;
        pa_threaded_mainloop_signal(m_loop, 0);
        return;
    }
    pa_stream_write(stream, data, frames * 2 * kPlayChannels, nullptr, 0, PA_SEEK_RELATIVE);
    // Advanced after the fill, so m_fill gets the index of the piece's first frame and m_starts
    // the total including it.
    m_written += frames;
    m_starts.written(m_written);
    if (onWritten) onWritten(m_starts);
}

} // namespace kvel::meter
