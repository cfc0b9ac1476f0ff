// SPDX-License-Identifier: GPL-3.0-or-later
// What raw samples on a stream are: their rate, channels and encoding. Header-only, so the option
// parser and the manual-page generator share the table without the sound libraries.
#pragma once

#include "analysis/Format.h"

#include <array>
#include <string_view>

namespace kvel {

enum class SampleKind { Signed, Unsigned, Float };

struct RawEncoding {
    const char* name;
    int bytes; // per sample
    bool bigEndian;
    SampleKind kind;
};

inline constexpr std::array kRawEncodings{
    RawEncoding{"s16le", 2, false, SampleKind::Signed},
    RawEncoding{"s16be", 2, true, SampleKind::Signed},
    RawEncoding{"s24le", 3, false, SampleKind::Signed},
    RawEncoding{"s24be", 3, true, SampleKind::Signed},
    RawEncoding{"s32le", 4, false, SampleKind::Signed},
    RawEncoding{"s32be", 4, true, SampleKind::Signed},
    RawEncoding{"f32le", 4, false, SampleKind::Float},
    RawEncoding{"f32be", 4, true, SampleKind::Float},
    RawEncoding{"u8", 1, false, SampleKind::Unsigned},
};

inline const RawEncoding* findRawEncoding(std::string_view name) {
    for (const RawEncoding& e : kRawEncodings) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

struct RawFormat {
    int rate = kSampleRate; // Hz
    int channels = kChannels;
    const RawEncoding* encoding = &kRawEncodings[0];
    bool given = false; // set on the command line: a stream is then raw without looking at it
};

} // namespace kvel
