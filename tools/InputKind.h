// SPDX-License-Identifier: GPL-3.0-or-later
// What the first bytes of an input plainly are when libsndfile cannot read them, told by libmagic:
// text, a program, a picture, an archive, a document, a video, or sound of a kind libsndfile
// does not read.
#pragma once

#include <string>
#include <string_view>

namespace kvel {

struct InputKind {
    std::string name;   // as a line names it: "text", "a PNG picture"; empty when nothing is plain
    bool sound = false; // sound libsndfile does not read
    bool mp4 = false;   // an MP4 (AAC or ALAC) file, for which a conversion is suggested
};

// `head`: the input's first bytes. Bytes libmagic cannot name, or names only weakly (raw
// samples often look like some rare format), give an empty name: they may well be samples.
InputKind inputKind(std::string_view head);

} // namespace kvel
