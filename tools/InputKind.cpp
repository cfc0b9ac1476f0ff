// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/InputKind.h"

#include <magic.h>

#include <array>
#include <memory>

namespace kvel {

namespace {

// Names an input from its first bytes by asking libmagic. inputKind gets the MIME type first and
// tests it for MP4, then against the prefixes in kKinds; a type found in neither leads to a second
// question, for the textual description. Each question goes through ask, which opens and loads its
// own magic_set and lets Magic close it. A type that matches nothing leaves the name empty unless
// the description marks an ELF file or the type is audio.
struct MagicClose {
    void operator()(magic_set* m) const { magic_close(m); }
};
using Magic = std::unique_ptr<magic_set, MagicClose>;

// libmagic's answer for `head` with `flags`, or "" when it has none.
std::string ask(std::string_view head, int flags) {
    Magic magic(magic_open(flags | MAGIC_ERROR));
    // A database that fails to load gives the same empty answer as unknown bytes, so inputKind
    // then names nothing.
    if (!magic || magic_load(magic.get(), nullptr) != 0) return {};
    const char* answer = magic_buffer(magic.get(), head.data(), head.size());
    // The text belongs to the magic_set, so it is copied into the returned string before `magic`
    // closes.
    return answer ? answer : "";
}

struct Kind {
    std::string_view prefix; // of the MIME type
    const char* name;
};

// The MIME types whose marks are strong enough that samples do not take them by chance.
constexpr std::array kKinds{
    Kind{"application/pdf", "a PDF document"},
    Kind{"application/x-executable", "an ELF program or library"},
    Kind{"application/x-pie-executable", "an ELF program or library"},
    Kind{"application/x-sharedlib", "an ELF program or library"},
    Kind{"application/x-object", "an ELF program or library"},
    Kind{"application/x-coredump", "an ELF program or library"},
    Kind{"application/x-dosexec", "a Windows program"},
    Kind{"image/png", "a PNG picture"},
    Kind{"image/jpeg", "a JPEG picture"},
    Kind{"image/gif", "a GIF picture"},
    Kind{"image/webp", "a WebP picture"},
    Kind{"image/tiff", "a TIFF picture"},
    Kind{"image/svg", "an SVG picture"},
    Kind{"video/x-msvideo", "an AVI video"},
    Kind{"video/x-matroska", "a Matroska or WebM file, which libsndfile does not read"},
    Kind{"video/webm", "a Matroska or WebM file, which libsndfile does not read"},
    Kind{"application/gzip", "a gzip archive"},
    Kind{"application/x-bzip2", "a bzip2 archive"},
    Kind{"application/x-xz", "an xz archive"},
    Kind{"application/zstd", "a Zstandard archive"},
    Kind{"application/zip", "a ZIP archive"},
    Kind{"application/x-7z-compressed", "a 7-Zip archive"},
    Kind{"application/x-rar", "a RAR archive"},
    Kind{"application/vnd.rar", "a RAR archive"},
    Kind{"application/x-archive", "an ar archive (a Debian package or a library)"},
    Kind{"application/vnd.debian.binary-package", "an ar archive (a Debian package or a library)"},
    Kind{"application/x-tar", "a tar archive"},
    Kind{"text/x-shellscript", "a script"},
    Kind{"text/x-script", "a script"},
    Kind{"text/", "text"},
};

} // namespace

InputKind inputKind(std::string_view head) {
    if (head.empty()) return {};
    const std::string mime = ask(head, MAGIC_MIME_TYPE);
    InputKind kind;
    if (mime == "audio/x-m4a" || mime == "audio/mp4" || mime == "video/mp4" ||
        mime == "video/quicktime") {
        kind.name = "an MP4 (AAC or ALAC) file";
        kind.mp4 = true;
        return kind;
    }
    // The first match wins, so the bare "text/" stands last: "text/x-shellscript" must reach its
    // own row before it. A prefix also covers longer types, as "image/svg" does "image/svg+xml".
    for (const Kind& k : kKinds) {
        if (mime.starts_with(k.prefix)) {
            kind.name = k.name;
            return kind;
        }
    }
    // A program whose header libmagic finds too odd to give a type: its description still
    // starts with the mark.
    const std::string description = ask(head, MAGIC_NONE);
    if (description.starts_with("ELF ")) kind.name = "an ELF program or library";
    // An ELF mark outranks an audio type, so `sound` is set only when no name was found.
    if (mime.starts_with("audio/") && kind.name.empty()) {
        kind.name = description;
        kind.sound = true;
    }
    return kind;
}

} // namespace kvel
