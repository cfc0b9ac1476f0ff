// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/FrameWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvel {

// Spreads the frames of submitted batches over threads. submit queues a batch in a ring, each
// worker in run claims up to kFramesPerClaim frames from the oldest one, computes them unlocked
// and adds them to `done`, and wait returns once `done` reaches `count`. Between threads, m_mutex
// guards the ring and both counters. A batch must stay alive, its samples and count unchanged,
// from submit until wait returns.
FrameBatch::FrameBatch(int capacityFrames, int frameLength)
    : samples(static_cast<std::size_t>(capacityFrames) * frameLength), sums(capacityFrames),
      peaks(capacityFrames), m_linesPerGrid((capacityFrames + kFramesPerLine - 1) / kFramesPerLine),
      m_lines(static_cast<std::size_t>(kGridCapacity) * m_linesPerGrid) {}

FrameWorkers::FrameWorkers(int threads, const Analyser& analyser) : m_analyser(analyser) {
    if (threads == 0) m_inline = std::make_unique<FrameReadings>();
    m_threads.reserve(threads);
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

FrameWorkers::~FrameWorkers() {
    {
        std::lock_guard lock(m_mutex);
        // Workers check this before the queue, so frames not yet claimed are left uncomputed.
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void FrameWorkers::submit(FrameBatch& batch) {
    if (m_inline) {
        compute(*m_inline, batch, 0, batch.count);
        batch.claimed = batch.done = batch.count;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        batch.claimed = 0;
        batch.done = 0;
        // wait returns at once for an empty batch, so queueing it would leave workers a pointer
        // the caller may already have let go.
        if (batch.count == 0) return;
        m_queue[(m_head + m_queued) % kQueueCapacity] = &batch;
        ++m_queued;
    }
    m_work.notify_all();
}

void FrameWorkers::wait(FrameBatch& batch) {
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return batch.done == batch.count; });
}

void FrameWorkers::compute(FrameReadings& readings, FrameBatch& batch, int first,
                           int frames) const {
    const auto length = static_cast<std::size_t>(m_analyser.frameLength());
    for (int frame = first; frame < first + frames; ++frame) {
        FrameSums& sums = batch.sums[frame];
        m_analyser.computeFrame(batch.samples.data() + frame * length, sums, readings.data());
        // Copied as bytes: an extended value through the FPU costs several times more.
        for (std::int32_t j = 0; j < sums.count; ++j)
            std::memcpy(&batch.reading(j, frame), &readings[j], sizeof(long double));
        batch.peaks[frame] = findPeak(sums, m_analyser.frequencyStep());
    }
}

void FrameWorkers::run() {
    FrameReadings readings;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || m_queued > 0; });
        if (m_stopping) return;
        FrameBatch& batch = *m_queue[m_head];
        const int first = batch.claimed;
        const int frames = std::min(kFramesPerClaim, batch.count - first);
        // Claims start at multiples of 4: a batch of 10 frames goes out as 0-3, 4-7 and 8-9.
        batch.claimed += frames;
        // The batch leaves the ring once fully claimed, though some frames may still be computing;
        // `done` tells when it is finished.
        if (batch.claimed == batch.count) {
            m_head = (m_head + 1) % kQueueCapacity;
            --m_queued;
        }
        lock.unlock();
        compute(readings, batch, first, frames);
        lock.lock();
        batch.done += frames;
        if (batch.done == batch.count) m_finished.notify_all();
    }
}

} // namespace kvel
