// SPDX-License-Identifier: GPL-3.0-or-later
// Which source an input gets. libsndfile is shown the input's first bytes, with their length, to
// tell its format by its own means. Formats whose header gives the length of their data, or
// whose stream marks its own end, are then read with the length not told, so that a header's
// promise is what a cut is measured against and a pipe is read as it comes; every other format
// needs the input's length, so a pipe holding one is first kept whole in a temporary file. A
// named file and the same bytes on a pipe thus take the same road through libsndfile. Bytes
// libsndfile cannot read are refused when libmagic says what else they plainly are, and on a pipe
// are otherwise raw samples.
#include "tools/SampleSource.h"

#include "tools/ByteInput.h"
#include "tools/InputKind.h"
#include "tools/InputText.h"
#include "tools/RawSource.h"
#include "tools/SoundFileSource.h"
#include "tools/SoundView.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kvel {

namespace {

constexpr std::size_t kTellBytes = 4096;     // first bytes shown to libsndfile and libmagic
constexpr std::size_t kTellMost = 1 << 20;   // bytes a header may take before its samples
constexpr std::size_t kSpoolBytes = 1 << 16; // bytes copied at a time into a temporary file

// An input with no bytes at all, or one whose header ends before its samples begin.
class EmptySource final : public SampleSource {
  public:
    EmptySource(std::string name, bool stream, std::string note) : m_stream(stream) {
        m_name = std::move(name);
        m_endNote = "note: " + m_name + " " + note;
        m_incomplete = true;
    }
    std::size_t readSome(std::int16_t*, std::size_t) override { return 0; }
    bool isStream() const override { return m_stream; }

  private:
    bool m_stream;
};

std::unique_ptr<SampleSource> emptySource(const std::string& name, bool stream) {
    return std::make_unique<EmptySource>(name, stream, "is empty: no spectrum is written");
}

// How libsndfile reads the first bytes of an input.
struct Told {
    int format = 0;                         // 0: not read
    int error = SF_ERR_UNRECOGNISED_FORMAT; // when not
};

// While libsndfile only looks: its decoders (libmpg123) warn on standard error about the part of
// the input they are shown, which is not the user's concern.
class QuietErrors {
  public:
    QuietErrors() : m_saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietErrors() {
        if (m_saved < 0) return;
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

  private:
    int m_saved;
};

Told tellBytes(std::string_view head, bool tellLength) {
    const QuietErrors quiet;
    MemoryView view(head, tellLength);
    SF_INFO info{};
    SoundFile file(sf_open_virtual(view.io(), SFM_READ, &info, view.self()));
    if (!file) return {0, sf_error(nullptr)};
    return {info.format, SF_ERR_NO_ERROR};
}

// Shows libsndfile more of the input while it knows the format but its header needs more.
// `bytes(n)` gives the input's first n bytes, fewer only at its end.
template <typename Bytes> Told tellFormat(Bytes bytes) {
    for (std::size_t n = kTellBytes;; n *= 4) {
        const std::string_view head = bytes(n);
        const Told told = tellBytes(head, true);
        if (told.format != 0 || told.error == SF_ERR_UNRECOGNISED_FORMAT) return told;
        if (head.size() < n || n >= kTellMost) {
            // A header that promises more than there is (a recording cut short) may still be
            // read as the start of a longer input.
            const Told start = tellBytes(head, false);
            return start.format != 0 ? start : told;
        }
    }
}

bool carriesItsLength(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_MAT4:
        return true;
    default:
        return false;
    }
}

// Formats whose header is a run of chunks before the samples: one cut inside them may still
// open, with its samples' length unread. A stream's pages and frames are found as they come.
bool chunked(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_FLAC:
        return false;
    default:
        return true;
    }
}

// The header ran out before the chunk of samples could be read whole: libsndfile's log tells of
// a short read before it names that chunk ("data : 0" after the mark, its size missing).
bool shortBeforeSamples(SNDFILE* file) {
    const std::string log = logOf(file);
    const std::size_t shortRead = log.find("psf_fread returned short count");
    if (shortRead == std::string::npos) return false;
    for (std::size_t line = 0; line < log.size();) {
        const std::size_t start = log.find_first_not_of(' ', line);
        if (start == std::string::npos) break;
        const std::string_view text(log.data() + start, log.size() - start);
        if (text.starts_with("data :") || text.starts_with("SSND :")) return shortRead < start;
        const std::size_t end = log.find('\n', start);
        if (end == std::string::npos) break;
        line = end + 1;
    }
    return false;
}

[[noreturn]] void refuseOutOfOrder(const std::string& name) {
    throw InputError("cannot read " + name +
                     " from a pipe: this file needs to be read out of order; save it to a file "
                     "and give its name");
}

[[noreturn]] void refuseKind(const std::string& name, const std::string& input,
                             const InputKind& kind) {
    if (kind.mp4) {
        const std::string file = input == "-" ? "in.m4a" : input;
        const std::string wav = input == "-" ? "out.wav" : file.substr(0, file.rfind('.')) + ".wav";
        throw InputError("cannot read " + name +
                         " as sound: it is an MP4 (AAC or ALAC) file, which libsndfile does not "
                         "read; convert it first, for example: ffmpeg -i " +
                         quoted(file) + " " + quoted(wav));
    }
    if (kind.sound)
        throw InputError("cannot read " + name + " as sound: it is " + kind.name +
                         ", which libsndfile does not read");
    throw InputError("cannot read " + name + " as sound: it looks like " + kind.name +
                     "; if it is raw samples, say so with --raw");
}

// The note of a recording whose bytes end inside its header.
std::unique_ptr<SampleSource> cutInHeader(const std::string& name, bool stream,
                                          std::int64_t bytes) {
    return std::make_unique<EmptySource>(name, stream,
                                         "is cut short: it ends inside its header, after " +
                                             plural(bytes, "byte", "bytes") +
                                             ", before its samples begin; no spectrum is written");
}

// A file by its descriptor, which the source takes over: a named file, or a pipe kept whole.
// `input` is the name given on the command line, "-" for standard input.
std::unique_ptr<SampleSource> openFile(int fd, const std::string& name, const std::string& input,
                                       bool stream) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw InputError("cannot open " + name + ": " + systemReason(error));
    }
    if (st.st_size == 0) {
        ::close(fd);
        return emptySource(name, stream);
    }
    std::string head;
    const Told told = tellFormat([&](std::size_t n) -> std::string_view {
        head.resize(n);
        const ssize_t got = ::pread(fd, head.data(), n, 0);
        head.resize(static_cast<std::size_t>(std::max<ssize_t>(0, got)));
        return head;
    });
    head.resize(std::min(head.size(), kTellBytes));
    try {
        auto view = std::make_unique<FileView>(fd, name, !carriesItsLength(told.format));
        SF_INFO info{};
        SoundFile file(sf_open_virtual(view->io(), SFM_READ, &info, view->self()));
        const int error = file ? SF_ERR_NO_ERROR : sf_error(nullptr);
        view->opened();
        if (!view->error().empty()) throw InputError(view->error());
        if (file && chunked(info.format) && (view->headerCut() || shortBeforeSamples(file.get())))
            file.reset();
        if (!file) {
            // A format libsndfile knows whose header it could not finish: the bytes ran out, or
            // there are no more of them than its first look took in.
            const bool cut = view->ended() || view->headerCut() ||
                             static_cast<std::size_t>(st.st_size) <= kTellBytes;
            if (error != SF_ERR_UNRECOGNISED_FORMAT && cut) {
                ::close(fd);
                return cutInHeader(name, stream, st.st_size);
            }
            const std::string reason = soundReason(nullptr);
            if (const InputKind kind = inputKind(head); !kind.name.empty())
                refuseKind(name, input, kind);
            throw InputError("cannot read " + name + " as sound: " + reason);
        }
        if (info.channels < 1 || info.samplerate < 1)
            throw InputError("cannot read " + name + " as sound: it has no samples to read");
        return std::make_unique<SoundFileSource>(name, fd, nullptr, std::move(view),
                                                 std::move(file), info);
    } catch (...) {
        ::close(fd); // a half-made source has closed its file, not the descriptor
        throw;
    }
}

// An unnamed file in the temporary folder, gone when it is closed.
int temporaryFile(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    const std::string dir = folder && *folder ? folder : P_tmpdir;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string path = dir + "/kvel-analyze-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(path.c_str());
    }
    if (fd < 0)
        throw InputError("cannot keep " + name + " in a temporary file in " + quoted(dir) + ": " +
                         systemReason(errno));
    return fd;
}

void writeAll(int fd, const unsigned char* p, std::size_t n, const std::string& name) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0)
            throw InputError("cannot keep " + name +
                             " in a temporary file: " + systemReason(errno));
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

// The pipe kept whole, from `start` (what has been taken from it already) to its end, then read
// as a named file is.
std::unique_ptr<SampleSource> spoolPipe(std::unique_ptr<ByteInput> input,
                                        const std::vector<unsigned char>& start,
                                        const std::string& from) {
    const std::string name = input->name();
    const int fd = temporaryFile(name);
    try {
        writeAll(fd, start.data(), start.size(), name);
        std::vector<unsigned char> chunk(kSpoolBytes);
        for (std::size_t got; (got = input->readSome(chunk.data(), chunk.size())) > 0;)
            writeAll(fd, chunk.data(), got, name);
    } catch (...) {
        ::close(fd);
        throw;
    }
    input.reset();
    return openFile(fd, name, from, true);
}

std::unique_ptr<SampleSource> openPipe(std::unique_ptr<ByteInput> input, const std::string& from) {
    const std::string head(input->peek(kTellBytes));
    if (head.empty()) return emptySource(input->name(), true);
    const Told told = tellFormat([&](std::size_t n) { return input->peek(n); });
    if (told.format == 0) {
        const InputKind kind = inputKind(head);
        if (told.error == SF_ERR_UNRECOGNISED_FORMAT && kind.name.empty())
            return std::make_unique<RawSource>(std::move(input), RawFormat{}, -1);
        if (told.error == SF_ERR_UNRECOGNISED_FORMAT) refuseKind(input->name(), from, kind);
    }
    if (!carriesItsLength(told.format)) return spoolPipe(std::move(input), {}, from);

    auto view = std::make_unique<PipeView>(*input);
    SF_INFO info{};
    SoundFile file(sf_open_virtual(view->io(), SFM_READ, &info, view->self()));
    view->opened();
    if (!view->error().empty()) throw InputError(view->error());
    if (!file || view->refused() ||
        (chunked(info.format) && (view->headerCut() || shortBeforeSamples(file.get())))) {
        // Read again from the start as a file, which can be read in any order.
        if (view->keptAll()) return spoolPipe(std::move(input), view->kept(), from);
        refuseOutOfOrder(input->name());
    }
    if (info.channels < 1 || info.samplerate < 1)
        throw InputError("cannot read " + input->name() + " as sound: it has no samples to read");
    std::string name = input->name();
    return std::make_unique<SoundFileSource>(std::move(name), -1, std::move(input), std::move(view),
                                             std::move(file), info);
}

} // namespace

std::unique_ptr<SampleSource> openSampleSource(const std::string& input, const RawFormat& raw) {
    if (input == "-") {
        auto in = std::make_unique<ByteInput>(STDIN_FILENO, false, true, "standard input");
        if (raw.given) return std::make_unique<RawSource>(std::move(in), raw, -1);
        return openPipe(std::move(in), input);
    }

    const std::string name = quoted(input);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot open " + name + ": " + systemReason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw InputError("cannot open " + name + ": " + systemReason(error));
    }
    const bool regular = S_ISREG(st.st_mode);
    if (!regular || raw.given) {
        auto in = std::make_unique<ByteInput>(fd, true, !regular, name);
        if (raw.given)
            return std::make_unique<RawSource>(std::move(in), raw, regular ? st.st_size : -1);
        return openPipe(std::move(in), input);
    }
    return openFile(fd, name, input, false);
}

} // namespace kvel
