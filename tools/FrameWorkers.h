// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame work that can run side by side: the analyser's windowing, correlation and
// readings, each worker into its own buffers. Raising the peak and gathering or writing the
// readings stay with the caller, in frame order, so the results are those of the frames computed
// one after another.
#pragma once

#include "analysis/Analyser.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvel {

// One frame's readings, index j for the grid frequency j * frequencyStep().
using FrameReadings = std::array<long double, kGridCapacity>;

// Consecutive frames of a file or a stream, their samples back to back, and a place for their
// sums, peaks and readings.
class FrameBatch {
  public:
    FrameBatch(int capacityFrames, int frameLength);

    // The reading of frame f at grid index j. A frequency's readings lie side by side, frame
    // after frame, as gathering them in frame order wants; kFramesPerLine frames share a cache
    // line.
    long double& reading(std::int32_t j, int f) {
        return m_lines[j * m_linesPerGrid + f / kFramesPerLine][f % kFramesPerLine];
    }
    long double reading(std::int32_t j, int f) const {
        return m_lines[j * m_linesPerGrid + f / kFramesPerLine][f % kFramesPerLine];
    }

    std::vector<std::int16_t> samples;
    std::vector<FrameSums> sums;
    std::vector<FramePeak> peaks; // of each frame
    int count = 0;                // frames in use

    // Owned by FrameWorkers while the batch is submitted.
    int claimed = 0;
    int done = 0;

    static constexpr int kFramesPerLine = 4; // 16-byte readings in a 64-byte line

  private:
    struct alignas(64) Line {
        long double& operator[](int k) { return value[k]; }
        long double operator[](int k) const { return value[k]; }
        long double value[kFramesPerLine];
    };
    int m_linesPerGrid;
    std::vector<Line> m_lines;
};

class FrameWorkers {
  public:
    // With no threads, submit computes the batch itself, on the caller's thread. The analyser's
    // settings must not change while batches are submitted.
    FrameWorkers(int threads, const Analyser& analyser);
    ~FrameWorkers();
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;

    // Hands the batch's frames to the workers and returns at once. At most kQueueCapacity
    // batches are submitted and not yet waited for. A worker takes kFramesPerClaim frames at a
    // time, whole lines of readings, so that no two workers write the same line.
    void submit(FrameBatch& batch);
    // Returns when every frame of the batch has its sums and readings.
    void wait(FrameBatch& batch);

    static constexpr int kQueueCapacity = 8;
    static constexpr int kFramesPerClaim = FrameBatch::kFramesPerLine;

  private:
    void run();
    void compute(FrameReadings& readings, FrameBatch& batch, int first, int frames) const;

    const Analyser& m_analyser;
    std::unique_ptr<FrameReadings> m_inline; // scratch, when there are no threads
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    FrameBatch* m_queue[kQueueCapacity] = {};
    int m_head = 0; // oldest batch with frames not yet claimed
    int m_queued = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kvel
