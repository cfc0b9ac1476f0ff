// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer's one door. The window asks it to start recording an input in the recorded
// format and to stop, and tells it where the blocks go and where the trouble goes; how the sound
// server or ALSA is driven (the streams, their rings, the attempts, the roads) stays behind it.
// Blocks arrive on the caller's thread, one at a time, in recording order, ten a second; no call
// waits for the sound system.
#pragma once

#include "analysis/Format.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kvel {

class CaptureEngine;

struct CaptureFormat {
    int sampleRate;   // samples/s
    int channels;     // interleaved
    int sampleBytes;  // signed integers of this size
    int blockSamples; // samples a block carries
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// What every road records, and the only format a start takes.
inline constexpr CaptureFormat kRecordedFormat{kSampleRate, kChannels, kSampleBytes, kBlockSamples};

enum class CaptureTrouble {
    NoDevice,   // a start found no input, or one that refused; a look once a second follows
    InputLost,  // the running input stopped delivering; it is reopened once a second
    BlocksLost, // the receiver fell behind by more than 2 s: the oldest blocks went
};

class Capture final : public QObject {
    Q_OBJECT

  public:
    using Block = std::span<const std::int16_t, kBlockSamples>;
    using BlockSink = std::function<void(Block)>;
    // `droppedBlocks` is the total lost so far, with BlocksLost.
    using TroubleSink = std::function<void(CaptureTrouble, std::uint64_t droppedBlocks)>;

    explicit Capture(QObject* parent = nullptr);
    ~Capture() override;

    // Where the blocks and the trouble go; set before the first start. The sink has the block
    // only while it runs: it is read where it was recorded, which records again after it.
    void deliverBlocksTo(BlockSink sink) { m_blockSink = std::move(sink); }
    void reportTroubleTo(TroubleSink sink) { m_troubleSink = std::move(sink); }

    // Records `source` (a name the sound server knows, or with KVEL_AUDIO=alsa an ALSA device;
    // empty for the default input) in `format`. The input is opened in the background; a start
    // while recording runs, also while it is being opened or a lost input reopened, leaves it
    // alone. One that fails reports NoDevice; the input that appears later is then started by
    // itself, as a new start would.
    void start(const std::string& source, const CaptureFormat& format = kRecordedFormat);
    // Stops recording: no block arrives after it. The input is given back in the background.
    void stop();

    // From a start until a stop, unless the start found no input.
    bool isRunning() const;
    // An input is held, or a lost one is being reopened.
    bool isOpen() const;
    std::uint64_t droppedBlocks() const;

  private:
    friend class CaptureProbe; // the tests' view
    void report(CaptureTrouble trouble, std::uint64_t dropped = 0);

    std::unique_ptr<CaptureEngine> m_engine;
    BlockSink m_blockSink;
    TroubleSink m_troubleSink;
};

} // namespace kvel
