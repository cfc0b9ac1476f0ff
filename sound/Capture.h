// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer's one door. The window asks it to start recording an input in the recorded
// format and to stop, and tells it where the blocks go and where the trouble goes; how the sound
// server or ALSA is driven (the device, its buffers, the roads) stays behind it.
// Blocks arrive on the caller's thread, one at a time, in recording order, ten a second.
#pragma once

#include "analysis/Format.h"
#include "sound/CaptureDevice.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace kvel {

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

    // Where the blocks and the trouble go; set before the first start. The sink has the block
    // only while it runs: the buffer it came in is already recording again.
    void deliverBlocksTo(BlockSink sink) { m_blockSink = std::move(sink); }
    void reportTroubleTo(TroubleSink sink) { m_troubleSink = std::move(sink); }

    // Records `source` (a name the sound server knows, or with KVEL_AUDIO=alsa an ALSA device;
    // empty for the default input) in `format`. A start while recording runs, also while a lost
    // input is being reopened, leaves it alone. One that fails reports NoDevice; the input that
    // appears later is then started by itself, as a new start would.
    void start(const std::string& source, const CaptureFormat& format = kRecordedFormat);
    // Stops recording and gives back the input and the buffers; no block arrives after it.
    void stop();

    bool isRunning() const { return m_device.isRunning(); }
    bool isOpen() const { return m_device.isOpen(); }
    std::uint64_t droppedBlocks() const { return m_device.droppedBlocks(); }
    // The device behind the door, for tests that watch its buffers and attempts.
    CaptureDevice& device() { return m_device; }

  protected:
    bool event(QEvent* event) override;

  private:
    bool open();
    void report(CaptureTrouble trouble, std::uint64_t dropped = 0);

    CaptureDevice m_device;
    std::string m_source;
    BlockSink m_blockSink;
    TroubleSink m_troubleSink;
    std::array<std::int16_t, kBlockSamples> m_block{}; // the one being delivered
};

} // namespace kvel
