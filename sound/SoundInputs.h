// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs a user can record from, for the command line before any window exists: the sound
// server's sources, or with KVEL_AUDIO=alsa ALSA's capture devices.
#pragma once

#include <string>
#include <vector>

namespace kvel {

struct SoundInput {
    std::string name;        // what --source takes
    std::string description; // what a mixer shows
    bool isDefault = false;  // what the window records without --source
};

struct SoundInputList {
    bool reached = false; // the sound server answered (ALSA always does)
    bool alsa = false;    // ALSA's devices rather than a server's sources
    std::vector<SoundInput> inputs;
};

// Whether the inputs are ALSA's devices (KVEL_AUDIO=alsa) rather than the sound server's sources.
bool inputsAreAlsaDevices();

// Asks the sound server (or ALSA, with KVEL_AUDIO=alsa); returns within a few seconds.
SoundInputList listSoundInputs();

enum class InputCheck {
    Known,    // the capture would record it
    Unknown,  // the server (or ALSA) has nothing of that name
    NoServer, // no sound server answers, so nobody can tell yet
};
// Whether `name` is a source of the server or, with KVEL_AUDIO=alsa, an ALSA device that opens for
// capture (also while another program holds it).
InputCheck checkSoundInput(const std::string& name);

bool alsaCaptureDeviceOpens(const std::string& device);

} // namespace kvel
