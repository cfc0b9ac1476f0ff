// The road from the sound system to the capture layer: one library's way of recording the default
// input as 16000 Hz mono signed 16-bit in pieces of one block. Two exist: the sound server's own
// API (PulseAudio's, which PipeWire also speaks) and PortAudio over ALSA, for a machine without a
// sound server. The capture layer keeps everything else: the backlog, the buffers, the watchdog.
#pragma once

#include <cstdint>
#include <memory>

namespace kvel {

class CaptureRoad {
  public:
    // What every road records: mono, signed 16-bit, handed on in pieces whose sum makes blocks.
    static constexpr int SampleRate = 16000; // Hz
    static constexpr int BlockFrames = 1600; // samples, 0.1 s

    // Called on the road's own audio thread: `frames` samples, or as many of silence when
    // `samples` is null (a gap the server reported).
    using Receive = void (*)(void* owner, const std::int16_t* samples, unsigned long frames);
    // Called on the audio thread (or the caller's) once the stream has ended by itself.
    using Ended = void (*)(void* owner);

    virtual ~CaptureRoad() = default;
    // Reaches the sound system; false when it cannot be reached.
    virtual bool initialise() = 0;
    virtual void terminate() = 0;
    // Whether a default input device is there now (after initialise).
    virtual bool hasDefaultInput() = 0;
    // Opens a stream on the default input, not yet recording.
    virtual bool openStream(Receive receive, Ended ended, void* owner) = 0;
    virtual bool startStream() = 0;
    // Stops recording; returns once no Receive runs and none will until startStream.
    virtual void abortStream() = 0;
    virtual void closeStream() = 0;
    // False once the stream has failed or ended.
    virtual bool streamActive() = 0;
};

// A road already initialised: the sound server's own API when a server answers (unless
// KVEL_AUDIO=alsa asks for ALSA), else PortAudio over ALSA. Null when neither can be reached.
std::unique_ptr<CaptureRoad> openCaptureRoad();

// Each of them, not yet initialised.
std::unique_ptr<CaptureRoad> makePulseRoad();
std::unique_ptr<CaptureRoad> makePortAudioRoad();

} // namespace kvel
