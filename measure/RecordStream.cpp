// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/RecordStream.h"

#include "measure/MonoClock.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kvel::meter {

// Passes recorded 16-bit samples from the server to one callback and, on request, a frame's
// capture time to the other. open() must succeed before run(), and turns the loop itself until the
// stream is ready. From then on the loop calls onRead, which advances m_framesRead past what it
// delivered, while whenCaptured() sends a timing request that onTiming answers. Both callbacks run
// on the thread that turns the loop.
RecordStream::RecordStream(int rate, int channels, double fragmentMs, OnSamples onSamples,
                           OnCaptured onCaptured)
    : m_rate(rate), m_channels(channels), m_fragmentMs(fragmentMs),
      m_onSamples(std::move(onSamples)), m_onCaptured(std::move(onCaptured)),
      m_loop(pa_mainloop_new()) {}

// Stream, context, loop: each rests on the next, so the loop goes last. The null checks cover an
// open() that failed early or never ran.
RecordStream::~RecordStream() {
    if (m_stream) {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_mainloop_free(m_loop);
}

bool RecordStream::open() {
    pa_mainloop_api* api = pa_mainloop_get_api(m_loop);
    m_context = pa_context_new(api, "kvel meter reference");
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The state advances only while the loop is turned, so each pass blocks for events, then looks
    // again.
    while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return false;
        if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) return false;
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(m_rate),
                                static_cast<std::uint8_t>(m_channels)};
    m_stream = pa_stream_new(m_context, "reference", &format, nullptr);
    pa_stream_set_read_callback(m_stream, &onRead, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = buffer.tlength = buffer.prebuf = buffer.minreq =
        static_cast<std::uint32_t>(-1);
    // Fragment size in bytes: 2 ms at 16000 Hz mono is 2000 us, 32 frames, 64 bytes.
    buffer.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(m_fragmentMs * 1000), &format));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(m_stream, nullptr, &buffer, flags) < 0) return false;
    while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) return false;
        if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) return false;
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(m_stream);
    std::fprintf(stderr, "reference: recording %d Hz x %d, fragments of %u bytes\n", m_rate,
                 m_channels, got ? got->fragsize : 0U);
    return true;
}

int RecordStream::run() {
    int code = 0;
    pa_mainloop_run(m_loop, &code);
    return code;
}

void RecordStream::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        // Zero bytes means an empty buffer, which must not be dropped; a hole has null data but a
        // length, and is dropped like samples.
        if (bytes == 0) break;
        const std::size_t samples = bytes / 2;
        if (data) {
            me->m_onSamples({static_cast<const std::int16_t*>(data), samples}, me->m_framesRead);
        } else {
            // A hole: silence in its place keeps the positions right.
            static const std::int16_t kSilence[4096] = {};
            // A hole of 10000 samples goes out as 4096, 4096 and 1808, each with its own position.
            for (std::size_t done = 0; done < samples; done += 4096)
                me->m_onSamples({kSilence, std::min<std::size_t>(4096, samples - done)},
                                me->m_framesRead + done / me->m_channels);
        }
        me->m_framesRead += samples / me->m_channels;
        pa_stream_drop(stream);
    }
}

void RecordStream::whenCaptured(std::uint64_t frame) {
    m_askedFrame = frame;
    // One request at a time: a call made meanwhile only replaces the frame, so the pending answer
    // is for the latest one.
    if (m_asking) return;
    if (pa_operation* op = pa_stream_update_timing_info(m_stream, &onTiming, this)) {
        m_asking = true;
        pa_operation_unref(op);
    }
}

// pa_stream_get_time on a recording stream, right after a fresh report, is the stream position
// the source is capturing at this moment; a frame was captured as long before now as it lies
// behind that position.
void RecordStream::onTiming(pa_stream* stream, int success, void* self) {
    auto* me = static_cast<RecordStream*>(self);
    // Cleared before the failure check, so a failed report, which calls nothing back, doesn't
    // block later requests.
    me->m_asking = false;
    pa_usec_t now = 0;
    if (!success || pa_stream_get_time(stream, &now) < 0) return;
    const std::int64_t at = monotonicNs();
    const double frameUs = 1e6 * static_cast<double>(me->m_askedFrame) / me->m_rate;
    // At 16000 Hz, frame 16000 lies at 1000000 us; with the source at 1005000 us it was captured
    // 5000000 ns before now.
    me->m_onCaptured(me->m_askedFrame,
                     at - static_cast<std::int64_t>((static_cast<double>(now) - frameUs) * 1000));
}

} // namespace kvel::meter
