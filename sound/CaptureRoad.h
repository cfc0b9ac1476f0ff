// SPDX-License-Identifier: GPL-3.0-or-later
// The road from the sound system to the capture layer: one library's way of recording an input
// (the default one, or one named by the user) in the recorded format (analysis/Format.h), handed
// on in pieces whose sum makes blocks. Two exist: the sound server's own
// API (PulseAudio's, which PipeWire also speaks) and ALSA's, for a machine without a sound
// server. The capture layer keeps everything else: the backlog, the buffers, the watchdog.
#pragma once

#include "analysis/Format.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kvel {

class CaptureRoad {
  public:
    // Called on the road's own audio thread: `frames` samples, or as many of silence when
    // `samples` is null (a gap the server reported).
    using Receive = void (*)(void* owner, const std::int16_t* samples, unsigned long frames);
    // Called on the audio thread (or the caller's) once the stream has ended by itself.
    using Ended = void (*)(void* owner);

    virtual ~CaptureRoad() = default;
    // Reaches the sound system; false when it cannot be reached.
    virtual bool initialise() = 0;
    virtual void terminate() = 0;
    // Whether the input the road records is there now (after initialise).
    virtual bool hasInput() = 0;
    // Opens a stream on that input, not yet recording.
    virtual bool openStream(Receive receive, Ended ended, void* owner) = 0;
    virtual bool startStream() = 0;
    // Stops recording; returns once no Receive runs and none will until startStream.
    virtual void abortStream() = 0;
    virtual void closeStream() = 0;
    // False once the stream has failed or ended.
    virtual bool streamActive() = 0;
    // How often the server has moved the stream to another source (a mixer, say); any thread.
    // The new source may take as long as a new stream before it delivers.
    virtual std::uint64_t moves() const { return 0; }
    // The input the user has chosen: the one named at the start (or by PULSE_SOURCE), or the one
    // a mixer has moved the stream to since; empty while the road follows the default input or
    // cannot tell. Any thread.
    virtual std::string chosenSource() const { return {}; }
    // The source the stream records from now, as the sound system names it; empty when unknown.
    // Any thread.
    virtual std::string recordedSource() const { return {}; }
    // How many seconds of sound the sound system keeps for the stream while nobody takes it (the
    // whole process stopped, say); 0 when unknown. Any thread, once the stream is open.
    virtual double keptSeconds() const { return 0; }
};

// Whether KVEL_AUDIO=alsa asks for ALSA even when a sound server answers.
bool alsaAsked();

// False only when every socket a sound server for this process would listen on refuses: an
// attempt to start the sound system afresh would find no server then.
bool soundServerMayAnswer();

// A road already initialised: the sound server's own API when a server answers (unless
// KVEL_AUDIO=alsa asks for ALSA), else ALSA. Null when neither can be reached.
// `source` names the input: a server's source, or with KVEL_AUDIO=alsa an ALSA device; empty for
// the default one (the server's own, which PULSE_SOURCE sets for this program). A named source
// is never looked for on ALSA's devices when the server does not answer: it is a server's name.
std::unique_ptr<CaptureRoad> openCaptureRoad(const std::string& source = {});

// Each of them, not yet initialised.
std::unique_ptr<CaptureRoad> makePulseRoad(const std::string& source = {});
std::unique_ptr<CaptureRoad> makeAlsaRoad(const std::string& device = {});

} // namespace kvel
