// The per-frame work that can run side by side: the window, the correlation with the tables and
// the readings, each worker into its own buffers. Raising the peak and gathering or writing the
// readings stay with the caller, in frame order, so the results are those of the frames computed
// one after another.
#pragma once

#include "analysis/FastCorrelation.h"
#include "analysis/Spectrum.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvel {

// One frame's readings, index j for the grid frequency j * FreqStep.
using FrameReadings = std::array<long double, kGridCapacity>;

// The readings of a frame from its sums, with FrameLength, SpectrumGain and LevelFactor.
void scaleReadings(const FrameSums& sums, bool powerReading, FrameReadings& readings);

// Scratch for one thread. Reads FrameLength, FreqStep, AnalysisWindow and the tables, which do not
// change while frames are being computed.
class FrameCalculator {
  public:
    FrameCalculator();
    // The sums of the frame `samples[0..FrameLength-1]`.
    void compute(const std::int16_t* samples, bool windowOn, FrameSums& sums);

  private:
    SplitWindow m_window;
    std::vector<std::int32_t> m_windowed;
};

// Consecutive frames of a file or a stream, their samples back to back, and a place for their
// sums, largest sums and readings.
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
    std::vector<double> largest; // of each frame's sums, -inf for none: what RaisePeak would give
    int count = 0;               // frames in use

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
    // With no threads, submit computes the batch itself, on the caller's thread.
    FrameWorkers(int threads, bool windowOn, bool powerReading);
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
    // Scratch of one computing thread.
    struct Scratch {
        FrameCalculator calculator;
        FrameReadings readings;
    };
    void run();
    void compute(Scratch& scratch, FrameBatch& batch, int first, int frames) const;

    bool m_windowOn;
    bool m_powerReading;
    std::unique_ptr<Scratch> m_inline; // when there are no threads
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
