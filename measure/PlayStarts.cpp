// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/PlayStarts.h"

#include "measure/MonoClock.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvel::meter {

namespace {
constexpr pa_usec_t kPollUs = 1000;
} // namespace

PlayStarts::PlayStarts(std::vector<std::uint64_t> firstFrames, int rate, int channels)
    : m_firstFrame(std::move(firstFrames)), m_rate(rate), m_frameBytes(2 * channels),
      m_reportedNs(m_firstFrame.size(), kUnknown), m_takenNs(m_firstFrame.size(), kUnknown) {}

void PlayStarts::start(pa_mainloop_api* api, pa_context* context, pa_stream* stream) {
    m_api = api;
    m_context = context;
    m_stream = stream;
    if (!m_firstFrame.empty())
        m_pollTimer = pa_context_rttime_new(context, pa_rtclock_now() + kPollUs, &onPollTime, this);
}

void PlayStarts::stop() {
    if (m_pollTimer) m_api->time_free(m_pollTimer);
    m_pollTimer = nullptr;
    m_stream = nullptr;
}

std::int64_t PlayStarts::startNs(std::size_t burst) const {
    return std::max(m_reportedNs[burst], m_takenNs[burst]);
}

void PlayStarts::written(std::uint64_t frames) {
    const std::uint64_t before = m_written;
    m_written = frames;
    const bool started = std::any_of(m_firstFrame.begin(), m_firstFrame.end(),
                                     [&](auto f) { return f >= before && f < frames; });
    if (!started || !m_stream) return;
    if (pa_operation* report = pa_stream_update_timing_info(m_stream, &onReport, this))
        pa_operation_unref(report);
}

// Right after a fresh report, pa_stream_get_time is the stream position the sink plays at this
// moment (the sink's latency and the report's transport taken into account); a burst starts as
// far after now as its first frame lies ahead of that position. Not interpolated: the
// interpolation takes seconds to settle.
void PlayStarts::onReport(pa_stream* stream, int success, void* self) {
    auto* me = static_cast<PlayStarts*>(self);
    pa_usec_t played = 0;
    if (!success || pa_stream_get_time(stream, &played) < 0) return;
    const std::int64_t now = monotonicNs();
    for (; me->m_reported < me->m_firstFrame.size() &&
           me->m_firstFrame[me->m_reported] < me->m_written;
         ++me->m_reported) {
        const double firstUs =
            1e6 * static_cast<double>(me->m_firstFrame[me->m_reported]) / me->m_rate;
        me->m_reportedNs[me->m_reported] = now + std::llround((firstUs - double(played)) * 1000);
    }
    me->publish();
}

void PlayStarts::onPollTime(pa_mainloop_api*, pa_time_event* event, const timeval*, void* self) {
    auto* me = static_cast<PlayStarts*>(self);
    if (!me->m_stream) return;
    if (!me->m_polling) {
        if (pa_operation* op = pa_stream_update_timing_info(me->m_stream, &onPoll, me)) {
            me->m_polling = true;
            pa_operation_unref(op);
        }
    }
    pa_context_rttime_restart(me->m_context, event, pa_rtclock_now() + kPollUs);
}

// A first frame the server has taken now and had not at the poll before was taken after that
// poll's report was made, and plays no sooner than that moment plus its place in what was taken
// since.
void PlayStarts::onPoll(pa_stream* stream, int success, void* self) {
    auto* me = static_cast<PlayStarts*>(self);
    me->m_polling = false;
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) return;
    const std::int64_t now = monotonicNs();
    const auto read = static_cast<std::uint64_t>(timing->read_index) / me->m_frameBytes;
    for (; me->m_taken < me->m_firstFrame.size() && me->m_firstFrame[me->m_taken] < read;
         ++me->m_taken) {
        const std::uint64_t first = me->m_firstFrame[me->m_taken];
        if (me->m_lastPollNs == kUnknown || me->m_lastPollRead > first) continue;
        me->m_takenNs[me->m_taken] =
            me->m_lastPollNs - static_cast<std::int64_t>(me->m_lastPollTransportUs) * 1000 +
            static_cast<std::int64_t>((first - me->m_lastPollRead) * 1'000'000'000ULL /
                                      static_cast<std::uint64_t>(me->m_rate));
    }
    me->m_lastPollNs = now;
    me->m_lastPollRead = read;
    me->m_lastPollTransportUs = timing->transport_usec;
    me->publish();
}

void PlayStarts::publish() {
    m_known.store(std::min(m_reported, m_taken), std::memory_order_release);
}

} // namespace kvel::meter
