// Sound files through libsndfile, sound files on a pipe through libsndfile's virtual I/O, raw
// samples from a descriptor; whatever is not 16000 Hz mono 16-bit is mixed, resampled (libsoxr)
// and rounded the same way. Buffers are sized once when the input is opened.
#include "tools/SampleSource.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kvel {

namespace {

constexpr std::size_t kChunkFrames = 8192; // frames decoded at a time
constexpr std::size_t kRawBytes = 8192;    // bytes read from a raw input at a time
constexpr std::size_t kMagicBytes = 12;    // enough to tell every container we read on a pipe
constexpr std::size_t kSniffBytes = 512;   // looked at to tell what else an input plainly is
// Bytes of PCM data a header gives that mark a stream written without its length (sox writes
// 0x7ffff000, others 0xffffffff): no real recording is taken for cut short against them.
constexpr std::int64_t kUnknownLengthBytes = 0x7f000000;
constexpr std::size_t kHeadBytes = 1 << 16; // bytes of a pipe kept for libsndfile's header seeks
constexpr std::size_t kSkipBytes = 1 << 14; // bytes skipped at a time when it seeks forward

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// libsndfile starts some messages with "Error : " and ends them with a full stop; our lines do
// neither.
std::string soundReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    if (reason.rfind("Error : ", 0) == 0) reason.erase(0, 8);
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

// A count of samples at `rate` as seconds, to the millisecond.
std::string secondsText(std::int64_t samples, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::int16_t toSample(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::nearbyint(x);
    if (r < -32768.0) return -32768;
    if (r > 32767.0) return 32767;
    return static_cast<std::int16_t>(r);
}

// Set by SIGINT while a stream waits for bytes.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Bytes from a descriptor, with the first few looked at before deciding what they are. On a
// stream Ctrl-C ends the input like its end, so what has been gathered (a reduced spectrum, the
// summary) is still written; SIGINT is held back except while waiting, so it cannot slip in
// between a check and a read that would block.
class ByteInput {
  public:
    ByteInput(int fd, bool owned, bool stream, std::string name)
        : m_fd(fd), m_owned(owned), m_stream(stream), m_name(std::move(name)) {
        if (!stream) return;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no restart: the wait must return
        sigaction(SIGINT, &action, nullptr);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigprocmask(SIG_BLOCK, &held, &m_waiting);
        sigdelset(&m_waiting, SIGINT);
    }
    ~ByteInput() {
        if (m_owned) ::close(m_fd);
    }
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // The first `count` bytes, or all there are when the input is shorter; they are read again.
    std::string_view peek(std::size_t count) {
        while (m_ahead.size() < count) {
            unsigned char chunk[kSniffBytes];
            const std::size_t got =
                readDescriptor(chunk, std::min(count - m_ahead.size(), kSniffBytes));
            if (got == 0) break;
            m_ahead.insert(m_ahead.end(), chunk, chunk + got);
        }
        return {reinterpret_cast<const char*>(m_ahead.data()), m_ahead.size()};
    }

    // Waits for bytes and puts 1 to `max` of them into `dst`; 0 at the end or on Ctrl-C.
    std::size_t readSome(unsigned char* dst, std::size_t max) {
        std::size_t got = 0;
        if (m_aheadPos < m_ahead.size()) {
            got = std::min(max, m_ahead.size() - m_aheadPos);
            std::copy_n(m_ahead.data() + m_aheadPos, got, dst);
            m_aheadPos += got;
        } else {
            got = readDescriptor(dst, max);
        }
        m_position += static_cast<std::int64_t>(got);
        return got;
    }

    // Bytes given so far.
    std::int64_t position() const { return m_position; }
    bool isStream() const { return m_stream; }
    const std::string& name() const { return m_name; }

  private:
    std::size_t readDescriptor(unsigned char* dst, std::size_t max) {
        for (;;) {
            if (m_stream) {
                pollfd input{m_fd, POLLIN, 0};
                if (::ppoll(&input, 1, nullptr, &m_waiting) < 0) {
                    if (errno != EINTR)
                        throw InputError("cannot wait for " + m_name + ": " + systemReason(errno));
                    if (interrupted) return 0;
                    continue;
                }
            }
            const ssize_t got = ::read(m_fd, dst, max);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR && errno != EAGAIN)
                throw InputError("read error on " + m_name + ": " + systemReason(errno));
        }
    }

    int m_fd;
    bool m_owned;
    bool m_stream;
    std::string m_name;
    sigset_t m_waiting{}; // the signal mask while waiting for input: SIGINT let through
    std::vector<unsigned char> m_ahead;
    std::size_t m_aheadPos = 0;
    std::int64_t m_position = 0;
};

struct SoxrDelete {
    void operator()(soxr_t r) const { soxr_delete(r); }
};

// Interleaved frames of any rate and channel count in, 16000 Hz mono 16-bit out. Frames already
// in that form skip the conversion (readDirect).
class DecodingSource : public SampleSource {
  public:
    std::size_t readSome(std::int16_t* dst, std::size_t max) final {
        if (m_direct) return readDirect(dst, max);
        while (m_pendingPos == m_pendingEnd) {
            if (m_finished) return 0;
            produce();
        }
        const std::size_t n = std::min(max, m_pendingEnd - m_pendingPos);
        std::copy_n(m_pending.data() + m_pendingPos, n, dst);
        m_pendingPos += n;
        return n;
    }

  protected:
    // `what` says what the input is, for the note: "44100 Hz, 2 channels, Signed 16 bit PCM".
    void setUp(int rate, int channels, bool direct, const std::string& what) {
        m_channels = static_cast<std::size_t>(channels);
        m_direct = direct;
        if (direct) return;

        // One line that says what the input is and what is done to it.
        std::string note = "note: " + m_name + " is " + what + "; analysed";
        if (channels > 1) note += " mixed to mono,";
        if (rate != kSampleRate) note += " resampled to " + std::to_string(kSampleRate) + " Hz,";
        note += " rounded and clipped to 16 bits";
        m_notes.push_back(note);

        m_interleaved.resize(kChunkFrames * m_channels);
        m_mono.resize(kChunkFrames);
        if (rate != kSampleRate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t error = nullptr;
            m_resampler.reset(soxr_create(rate, kSampleRate, 1, &error, &io, &quality, &runtime));
            if (!m_resampler)
                throw InputError("cannot resample " + m_name + ": " +
                                 std::string(error ? error : "unknown error"));
            m_resampled.resize(kChunkFrames);
        }
        m_pending.resize(kChunkFrames);
    }

    // 16000 Hz mono 16-bit samples as they are: 1 to `max` of them, 0 at the end.
    virtual std::size_t readDirect(std::int16_t* dst, std::size_t max) = 0;
    // Up to `frames` interleaved frames, each value normalised to -1..1; 0 at the end.
    virtual std::size_t readFrames(double* interleaved, std::size_t frames) = 0;

  private:
    // Reads a chunk as mono samples scaled to 16-bit values. False at the end.
    bool readMono() {
        const std::size_t frames = readFrames(m_interleaved.data(), kChunkFrames);
        if (frames == 0) return false;
        // Normalised doubles: a 16-bit value s arrives as s / 32768 exactly.
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = 0;
            for (std::size_t c = 0; c < m_channels; ++c)
                sum += m_interleaved[i * m_channels + c];
            m_mono[i] = sum / static_cast<double>(m_channels) * 32768.0;
        }
        m_monoPos = 0;
        m_monoEnd = frames;
        return true;
    }

    // Refills the pending 16000 Hz samples, which are all used up; sets m_finished at the end.
    void produce() {
        m_pendingPos = 0;
        m_pendingEnd = 0;
        if (!m_resampler) {
            if (!readMono()) {
                m_finished = true;
                return;
            }
            for (std::size_t i = 0; i < m_monoEnd; ++i)
                m_pending[i] = toSample(m_mono[i]);
            m_pendingEnd = m_monoEnd;
            return;
        }
        if (m_monoPos == m_monoEnd && !m_inputEnded) m_inputEnded = !readMono();
        std::size_t outDone = 0;
        soxr_error_t error = nullptr;
        if (m_monoPos < m_monoEnd) {
            std::size_t inDone = 0;
            error =
                soxr_process(m_resampler.get(), m_mono.data() + m_monoPos, m_monoEnd - m_monoPos,
                             &inDone, m_resampled.data(), m_resampled.size(), &outDone);
            m_monoPos += inDone;
        } else {
            // End of input: what the resampler still holds.
            error = soxr_process(m_resampler.get(), nullptr, 0, nullptr, m_resampled.data(),
                                 m_resampled.size(), &outDone);
            if (!error && outDone == 0) m_finished = true;
        }
        if (error) throw InputError("cannot resample " + m_name + ": " + error);
        for (std::size_t i = 0; i < outDone; ++i)
            m_pending[i] = toSample(m_resampled[i]);
        m_pendingEnd = outDone;
    }

    std::size_t m_channels = 1;
    bool m_direct = false;
    std::unique_ptr<soxr, SoxrDelete> m_resampler;
    std::vector<double> m_interleaved;
    std::vector<double> m_mono;
    std::vector<double> m_resampled;
    std::vector<std::int16_t> m_pending;
    std::size_t m_monoPos = 0;
    std::size_t m_monoEnd = 0;
    bool m_inputEnded = false;
    std::size_t m_pendingPos = 0;
    std::size_t m_pendingEnd = 0;
    bool m_finished = false;
};

// One raw sample as a value normalised to -1..1.
double rawValue(const unsigned char* p, const RawEncoding& e) {
    std::uint32_t bits = 0;
    for (int b = 0; b < e.bytes; ++b)
        bits |= static_cast<std::uint32_t>(p[e.bigEndian ? b : e.bytes - 1 - b])
                << (8 * (e.bytes - 1 - b));
    switch (e.kind) {
    case SampleKind::Unsigned:
        return (static_cast<double>(bits) - 128.0) / 128.0;
    case SampleKind::Float: {
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case SampleKind::Signed:
        break;
    }
    const int shift = 32 - 8 * e.bytes; // to the top of 32 bits, sign and all
    const auto value = static_cast<std::int32_t>(bits << shift);
    return static_cast<double>(value) / 2147483648.0;
}

// Raw samples of a given format. Bytes that do not complete a frame wait for the next read; at
// the end they are dropped with a note.
class RawSource final : public DecodingSource {
  public:
    RawSource(std::unique_ptr<ByteInput> input, const RawFormat& format, std::int64_t bytes)
        : m_input(std::move(input)), m_encoding(*format.encoding) {
        m_name = m_input->name();
        m_frameBytes = static_cast<std::size_t>(m_encoding.bytes * format.channels);
        m_bytes.resize((kRawBytes / m_frameBytes + 1) * m_frameBytes);
        const bool direct = format.rate == kSampleRate && format.channels == 1 &&
                            std::string_view(m_encoding.name) == "s16le";
        if (bytes >= 0) {
            const auto frames = bytes / static_cast<std::int64_t>(m_frameBytes);
            m_expected = frames * kSampleRate / format.rate;
        }
        setUp(format.rate, format.channels, direct,
              "raw " + std::string(m_encoding.name) + " at " + std::to_string(format.rate) +
                  " Hz, " + plural(format.channels, "channel", "channels"));
    }

    bool isStream() const override { return m_input->isStream(); }
    std::int64_t expectedSamples() const override { return m_expected; }

  private:
    std::size_t readDirect(std::int16_t* dst, std::size_t max) override {
        return readWhole(max, [dst](std::size_t i, const unsigned char* p) {
            dst[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        });
    }

    std::size_t readFrames(double* interleaved, std::size_t frames) override {
        const std::size_t channels = m_frameBytes / static_cast<std::size_t>(m_encoding.bytes);
        return readWhole(frames, [&](std::size_t i, const unsigned char* p) {
            for (std::size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = rawValue(p + c * m_encoding.bytes, m_encoding);
        });
    }

    // Reads until at least one whole frame is there and hands up to `max` frames to `take`.
    template <typename Take> std::size_t readWhole(std::size_t max, Take take) {
        const std::size_t room = std::min(m_bytes.size(), max * m_frameBytes);
        for (;;) {
            const std::size_t got = m_input->readSome(m_bytes.data() + m_carry, room - m_carry);
            if (got == 0) {
                noteEnd();
                return 0;
            }
            const std::size_t bytes = m_carry + got;
            const std::size_t frames = bytes / m_frameBytes;
            for (std::size_t i = 0; i < frames; ++i)
                take(i, m_bytes.data() + i * m_frameBytes);
            m_carry = bytes % m_frameBytes;
            std::copy_n(m_bytes.data() + frames * m_frameBytes, m_carry, m_bytes.data());
            if (frames > 0) return frames;
        }
    }

    void noteEnd() {
        if (m_carry == 0 || !m_endNote.empty()) return;
        m_incomplete = true;
        const auto sampleBytes = static_cast<std::size_t>(m_encoding.bytes);
        const std::string at = " at byte " + std::to_string(m_input->position()) + ": its last ";
        const auto carry = static_cast<std::int64_t>(m_carry);
        if (m_carry % sampleBytes != 0) {
            m_endNote = "note: " + m_name + " ends mid-sample" + at +
                        plural(carry, "byte", "bytes") + ", not a whole " + m_encoding.name +
                        " sample, " + (carry == 1 ? "is" : "are") + " dropped";
        } else {
            const auto samples = carry / static_cast<std::int64_t>(sampleBytes);
            m_endNote = "note: " + m_name + " ends mid-frame" + at +
                        plural(samples, "sample", "samples") + ", not a whole frame of " +
                        std::to_string(m_frameBytes / sampleBytes) + " channels, " +
                        (samples == 1 ? "is" : "are") + " dropped";
        }
    }

    std::unique_ptr<ByteInput> m_input;
    RawEncoding m_encoding;
    std::size_t m_frameBytes = 2;
    std::vector<unsigned char> m_bytes;
    std::size_t m_carry = 0;
    std::int64_t m_expected = -1;
};

// Follows the pages of an Ogg stream as its bytes go by, to tell one that ends with its last
// page (flagged end of stream) from one cut off: libsndfile's log says the same of some whole
// files too.
class OggPages {
  public:
    void feed(const unsigned char* p, std::size_t n) {
        while (n > 0 && !m_lost) {
            std::size_t used = 0;
            if (m_headerFill < kHeader) {
                used = std::min(n, kHeader - m_headerFill);
                std::copy_n(p, used, m_header.data() + m_headerFill);
                m_headerFill += used;
                if (m_headerFill == kHeader) {
                    if (std::string_view(reinterpret_cast<const char*>(m_header.data()), 4) !=
                        "OggS")
                        m_lost = true;
                    m_segments = m_header[26];
                    m_body = 0;
                }
            } else if (m_segments > 0) {
                used = 1;
                m_body += *p;
                --m_segments;
            } else {
                used = std::min(n, m_body);
                m_body -= used;
            }
            p += used;
            n -= used;
            if (m_headerFill == kHeader && m_segments == 0 && m_body == 0) {
                m_lastFlags = m_header[5];
                m_headerFill = 0;
            }
        }
    }
    // Every byte so far belonged to a whole page, and the last one ends the stream.
    bool complete() const { return !m_lost && m_headerFill == 0 && (m_lastFlags & 4) != 0; }

  private:
    static constexpr std::size_t kHeader = 27; // bytes before a page's segment table
    std::array<unsigned char, kHeader> m_header{};
    std::size_t m_headerFill = 0;
    std::size_t m_segments = 0; // lacing values still to come
    std::size_t m_body = 0;     // bytes of the page's packets still to come
    unsigned char m_lastFlags = 0;
    bool m_lost = false;
};

// libsndfile's view of its input, through virtual I/O for a named file and a pipe alike: its
// length is never given, so a header's own length is what libsndfile reports either way (a file
// cut short is not trimmed to size on one road and read to the end on the other). A seek or read
// it cannot serve is refused and remembered. Errors are kept here and thrown after libsndfile
// returns: nothing may unwind through its C frames.
class SoundView {
  public:
    SoundView() = default;
    virtual ~SoundView() = default;
    SoundView(const SoundView&) = delete;
    SoundView& operator=(const SoundView&) = delete;

    SF_VIRTUAL_IO* io() { return &m_io; }
    void* self() { return this; }
    void opened() { m_opening = false; }
    bool refused() const { return m_refused; }
    const std::string& error() const { return m_error; }
    // A read has met the end of the input's bytes.
    bool ended() const { return m_ended; }
    // Whether the bytes make whole Ogg pages, the last one the end of the stream.
    virtual bool oggComplete() const = 0;

  protected:
    // Fills all `count` bytes from m_pos on, fewer only at the end of the input, and moves on.
    virtual sf_count_t readAt(unsigned char* dst, std::size_t count) = 0;
    virtual bool canSeek(sf_count_t target) const = 0;
    // The position `offset` from the end (a decoder looking for a trailing tag), or -1.
    virtual sf_count_t endOffset(sf_count_t) const { return -1; }

    sf_count_t m_pos = 0;  // libsndfile's position
    bool m_opening = true; // libsndfile is parsing the header
    bool m_refused = false;
    bool m_ended = false;

  private:
    static SoundView& of(void* self) { return *static_cast<SoundView*>(self); }

    static sf_count_t length(void*) { return SF_COUNT_MAX; } // not known until the end

    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        SoundView& view = of(self);
        sf_count_t target = -1;
        if (whence == SEEK_SET) target = offset;
        if (whence == SEEK_CUR) target = view.m_pos + offset;
        if (whence == SEEK_END) target = view.endOffset(offset);
        if (target < 0 || !view.canSeek(target)) {
            view.m_refused = true;
            return -1;
        }
        view.m_pos = target;
        return target;
    }

    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        try {
            return of(self).readAt(static_cast<unsigned char*>(ptr),
                                   static_cast<std::size_t>(count));
        } catch (const InputError& e) {
            of(self).m_error = e.what();
            return 0;
        }
    }

    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return of(self).m_pos; }

    SF_VIRTUAL_IO m_io{length, seek, read, write, tell};

  protected:
    std::string m_error;
};

// A named file: read where libsndfile asks.
class FileView final : public SoundView {
  public:
    FileView(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}

  private:
    sf_count_t readAt(unsigned char* dst, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(m_fd, dst + done, count - done, m_pos);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw InputError("read error on " + m_name + ": " + systemReason(errno));
            if (got == 0) {
                m_ended = true;
                break;
            }
            done += static_cast<std::size_t>(got);
            m_pos += got;
        }
        return static_cast<sf_count_t>(done);
    }
    bool canSeek(sf_count_t) const override { return true; }
    sf_count_t endOffset(sf_count_t offset) const override {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) return -1;
        return st.st_size + offset;
    }

    bool oggComplete() const override {
        OggPages pages;
        unsigned char chunk[1 << 16];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(m_fd, chunk, sizeof chunk, at);
            if (got <= 0) break;
            pages.feed(chunk, static_cast<std::size_t>(got));
            at += got;
        }
        return pages.complete();
    }

    int m_fd;
    std::string m_name;
};

// A pipe: the first kHeadBytes are kept, so a header can be read with seeks back and forth;
// after them it reads forward only, skipping ahead when asked to. While the header is parsed, a
// leap forward beyond what can be kept reads as the end of the input: that is how parsers look
// past the samples for chunks after them, and then come back.
class PipeView final : public SoundView {
  public:
    explicit PipeView(ByteInput& input) : m_input(input) {}

  private:
    bool canSeek(sf_count_t target) const override { return !lost(target); }

    // Read from the input but no longer kept.
    bool lost(sf_count_t at) const {
        return at >= static_cast<sf_count_t>(m_head.size()) && at < m_taken;
    }

    std::size_t room() const { return kHeadBytes - std::min(kHeadBytes, m_head.size()); }

    // Takes bytes from the input, keeping what fits in the head.
    std::size_t take(unsigned char* to, std::size_t want) {
        const std::size_t got = m_input.readSome(to, want);
        if (got == 0) m_ended = true;
        m_pages.feed(to, got);
        m_head.insert(m_head.end(), to, to + std::min(got, room()));
        m_taken += static_cast<sf_count_t>(got);
        return got;
    }

    sf_count_t readAt(unsigned char* dst, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            if (m_pos < static_cast<sf_count_t>(m_head.size())) {
                const auto from = static_cast<std::size_t>(m_pos);
                const std::size_t n = std::min(count - done, m_head.size() - from);
                std::copy_n(m_head.data() + from, n, dst + done);
                done += n;
                m_pos += static_cast<sf_count_t>(n);
                continue;
            }
            if (lost(m_pos)) {
                m_refused = true;
                break;
            }
            if (m_pos > m_taken) {
                const auto gap = static_cast<std::size_t>(m_pos - m_taken);
                if (m_opening && gap > room()) break; // the end, as far as the header knows
                unsigned char skipped[kSkipBytes];
                if (take(skipped, std::min(kSkipBytes, gap)) == 0) break;
                continue;
            }
            const std::size_t got = take(dst + done, count - done);
            if (got == 0) break;
            m_pos += static_cast<sf_count_t>(got);
            done += got;
        }
        return static_cast<sf_count_t>(done);
    }

    bool oggComplete() const override { return m_pages.complete(); }

    ByteInput& m_input;
    OggPages m_pages;
    std::vector<unsigned char> m_head; // the first bytes of the input, up to kHeadBytes
    sf_count_t m_taken = 0;            // bytes read from the input
};

struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileClose>;

std::string logOf(SNDFILE* file) {
    std::array<char, 16384> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return log.data();
}

// Bytes a sample of this encoding takes in the file; 0 for encodings that pack samples.
std::int64_t storedBytes(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// The samples per channel the header promises, or -1 when it does not say.
std::int64_t announcedFrames(const SF_INFO& info) {
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
    const std::int64_t width = storedBytes(info.format & SF_FORMAT_SUBMASK);
    if (width > 0 && info.frames >= kUnknownLengthBytes / (width * info.channels)) return -1;
    return info.frames;
}

// What the input is, as its own header names it: "WAV, 16-bit", "FLAC, 24-bit", "Ogg Vorbis".
std::string formatName(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    struct Name {
        int code;
        const char* text;
    };
    static constexpr Name kContainers[] = {
        {SF_FORMAT_WAV, "WAV"},          {SF_FORMAT_WAVEX, "WAV"},  {SF_FORMAT_AIFF, "AIFF"},
        {SF_FORMAT_AU, "Sun/NeXT .au"},  {SF_FORMAT_W64, "Wave64"}, {SF_FORMAT_RF64, "RF64"},
        {SF_FORMAT_FLAC, "FLAC"},        {SF_FORMAT_CAF, "CAF"},    {SF_FORMAT_OGG, "Ogg"},
        {SF_FORMAT_MPEG, "MPEG"},        {SF_FORMAT_VOC, "VOC"},    {SF_FORMAT_IRCAM, "IRCAM"},
        {SF_FORMAT_NIST, "NIST SPHERE"}, {SF_FORMAT_PAF, "PAF"},    {SF_FORMAT_SVX, "8SVX"},
        {SF_FORMAT_MAT4, "MAT4"},        {SF_FORMAT_MAT5, "MAT5"},  {SF_FORMAT_XI, "XI"},
        {SF_FORMAT_SD2, "SD2"},          {SF_FORMAT_AVR, "AVR"},    {SF_FORMAT_HTK, "HTK"},
        {SF_FORMAT_SDS, "SDS"},          {SF_FORMAT_WVE, "WVE"},    {SF_FORMAT_MPC2K, "MPC 2000"},
        {SF_FORMAT_PVF, "PVF"},
    };
    static constexpr Name kEncodings[] = {
        {SF_FORMAT_PCM_S8, "8-bit"},
        {SF_FORMAT_PCM_U8, "unsigned 8-bit"},
        {SF_FORMAT_PCM_16, "16-bit"},
        {SF_FORMAT_PCM_24, "24-bit"},
        {SF_FORMAT_PCM_32, "32-bit"},
        {SF_FORMAT_FLOAT, "32-bit float"},
        {SF_FORMAT_DOUBLE, "64-bit float"},
        {SF_FORMAT_ULAW, "u-law"},
        {SF_FORMAT_ALAW, "A-law"},
        {SF_FORMAT_IMA_ADPCM, "IMA ADPCM"},
        {SF_FORMAT_MS_ADPCM, "MS ADPCM"},
        {SF_FORMAT_GSM610, "GSM 6.10"},
        {SF_FORMAT_G721_32, "G.721"},
        {SF_FORMAT_G723_24, "G.723"},
        {SF_FORMAT_G723_40, "G.723"},
        {SF_FORMAT_DWVW_12, "DWVW"},
        {SF_FORMAT_DWVW_16, "DWVW"},
        {SF_FORMAT_DWVW_24, "DWVW"},
        {SF_FORMAT_DPCM_8, "DPCM"},
        {SF_FORMAT_DPCM_16, "DPCM"},
        {SF_FORMAT_NMS_ADPCM_16, "NMS ADPCM"},
        {SF_FORMAT_NMS_ADPCM_24, "NMS ADPCM"},
        {SF_FORMAT_NMS_ADPCM_32, "NMS ADPCM"},
        {SF_FORMAT_ALAC_16, "ALAC 16-bit"},
        {SF_FORMAT_ALAC_20, "ALAC 20-bit"},
        {SF_FORMAT_ALAC_24, "ALAC 24-bit"},
        {SF_FORMAT_ALAC_32, "ALAC 32-bit"},
        {SF_FORMAT_VORBIS, "Vorbis"},
        {SF_FORMAT_OPUS, "Opus"},
        {SF_FORMAT_MPEG_LAYER_I, "Layer I"},
        {SF_FORMAT_MPEG_LAYER_II, "Layer II"},
        {SF_FORMAT_MPEG_LAYER_III, "Layer III"},
    };
    auto find = [](std::span<const Name> names, int code) -> std::string {
        for (const Name& n : names)
            if (n.code == code) return n.text;
        return {};
    };
    const std::string box = find(kContainers, container);
    const std::string coding = find(kEncodings, subtype);
    if (subtype == SF_FORMAT_MPEG_LAYER_III) return "MP3";
    if (container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG)
        return coding.empty() ? box : box + " " + coding;
    if (box.empty()) return coding;
    return coding.empty() ? box : box + ", " + coding;
}

class SoundFileSource final : public DecodingSource {
  public:
    // Takes over the descriptor (a named file's, or -1), the pipe when it is one, the view and
    // the open file.
    SoundFileSource(std::string name, int fd, std::unique_ptr<ByteInput> pipe,
                    std::unique_ptr<SoundView> view, SoundFile file, const SF_INFO& info)
        : m_fd(fd), m_pipe(std::move(pipe)), m_view(std::move(view)), m_file(std::move(file)),
          m_info(info), m_announced(announcedFrames(info)) {
        m_name = std::move(name);
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        std::int64_t frames = m_announced;
        if (frames < 0 && m_fd >= 0) frames = lengthOnDisk();
        if (frames > 0 && !m_pipe) {
            m_expected = info.samplerate == kSampleRate
                             ? frames
                             : static_cast<std::int64_t>(static_cast<double>(frames) * kSampleRate /
                                                         info.samplerate);
        }
        const std::string what = formatName(info.format) + ", " + std::to_string(info.samplerate) +
                                 " Hz, " + plural(info.channels, "channel", "channels");
        setUp(info.samplerate, info.channels,
              info.samplerate == kSampleRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16,
              what);
    }

    ~SoundFileSource() override {
        m_file.reset();
        if (m_fd >= 0) ::close(m_fd);
    }
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    bool isStream() const override { return m_pipe != nullptr; }
    std::int64_t expectedSamples() const override { return m_expected; }

  private:
    // The length libsndfile finds with the whole file in view (an Ogg file's last page gives it),
    // for the progress line only.
    std::int64_t lengthOnDisk() const {
        SF_INFO info{};
        SoundFile probe(sf_open_fd(m_fd, SFM_READ, &info, SF_FALSE));
        if (!probe || info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
        return info.frames;
    }

    std::size_t readDirect(std::int16_t* dst, std::size_t max) override {
        if (m_done) return 0;
        const sf_count_t got = sf_readf_short(m_file.get(), dst, static_cast<sf_count_t>(max));
        return checked(got);
    }

    std::size_t readFrames(double* interleaved, std::size_t frames) override {
        if (m_done) return 0;
        const sf_count_t got =
            sf_readf_double(m_file.get(), interleaved, static_cast<sf_count_t>(frames));
        return checked(got);
    }

    // The frames read; at the end, a note when the input stopped before its data did.
    std::size_t checked(sf_count_t got) {
        if (!m_view->error().empty()) throw InputError(m_view->error());
        if (got > 0 && !m_view->refused()) {
            m_read += got;
            return static_cast<std::size_t>(got);
        }
        m_done = true;
        std::string failure;
        if (sf_error(m_file.get()) != SF_ERR_NO_ERROR) failure = soundReason(m_file.get());
        if (m_view->refused()) {
            if (failure.empty() && m_read == 0)
                throw InputError("cannot read " + m_name +
                                 " from a pipe: this file needs to be read out of order; save it "
                                 "to a file and give its name");
            if (failure.empty()) failure = "the decoder lost its place in the data";
        }
        noteEnd(failure);
        return 0;
    }

    std::string readSoFar() const {
        return plural(m_read, "sample", "samples") + " (" + secondsText(m_read, m_info.samplerate) +
               ")";
    }

    // Cut short: the data ends, with all its bytes read, before the header's length, inside a
    // packet, or without the stream's last page. Damaged: the decoder skipped data, or stopped
    // before the end of the bytes.
    void noteEnd(const std::string& failure) {
        const std::string log = logOf(m_file.get());
        const bool shortOfHeader = m_announced > 0 && m_read < m_announced;
        const bool skipped = log.find("Corrupted bitstream") != std::string::npos ||
                             log.find("reports a hole") != std::string::npos;
        const bool noLastPage = (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                                m_view->ended() && !m_view->oggComplete();
        if (!shortOfHeader && !skipped && !noLastPage && failure.empty()) return;
        std::string promised;
        if (shortOfHeader)
            promised = " of the " + plural(m_announced, "sample", "samples") + " (" +
                       secondsText(m_announced, m_info.samplerate) + ") its header gives";
        const std::string kept = "; the samples up to there are analysed";
        if (skipped) {
            m_endNote = "note: " + m_name +
                        " is damaged: parts of its data could not be decoded and were skipped; " +
                        readSoFar() + " were read and are analysed";
        } else if (m_view->ended()) {
            m_endNote = "note: " + m_name + " is cut short: it ends after " + readSoFar() +
                        (shortOfHeader ? promised : ", before its data is complete") + kept;
        } else {
            m_endNote =
                "note: " + m_name + " is damaged: reading stopped after " + readSoFar() + promised +
                ": " + (failure.empty() ? "its data cannot be decoded from there" : failure) + kept;
        }
        m_incomplete = true;
    }

    int m_fd;
    std::unique_ptr<ByteInput> m_pipe;
    std::unique_ptr<SoundView> m_view;
    SoundFile m_file;
    SF_INFO m_info;
    std::int64_t m_announced; // frames the header gives, or -1
    std::int64_t m_expected = -1;
    sf_count_t m_read = 0; // frames read so far
    bool m_done = false;
};

// An input with no bytes at all.
class EmptySource final : public SampleSource {
  public:
    EmptySource(std::string name, bool stream) : m_stream(stream) {
        m_name = std::move(name);
        m_endNote = "note: " + m_name + " is empty: no spectrum is written";
        m_incomplete = true;
    }
    std::size_t readSome(std::int16_t*, std::size_t) override { return 0; }
    bool isStream() const override { return m_stream; }

  private:
    bool m_stream;
};

// The containers libsndfile can be given on a pipe, by their first bytes.
bool isContainer(std::string_view head) {
    auto at = [&](std::size_t offset, std::string_view tag) {
        return head.size() >= offset + tag.size() && head.substr(offset, tag.size()) == tag;
    };
    return at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64") || at(0, "riff") ||
           (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) || at(0, "fLaC") || at(0, "OggS") ||
           at(0, ".snd") || at(0, "caff");
}

bool isMp4(std::string_view head) {
    return head.size() >= 8 && head.substr(4, 4) == "ftyp";
}

// Every byte is text: printable ASCII, the usual white space, or UTF-8 (a sequence cut by the
// end of what was looked at counts).
bool isText(std::string_view head) {
    for (std::size_t i = 0; i < head.size();) {
        const auto c = static_cast<unsigned char>(head[i]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            ++i;
            continue;
        }
        std::size_t more = 0;
        if (c >= 0xc2 && c <= 0xdf)
            more = 1;
        else if (c >= 0xe0 && c <= 0xef)
            more = 2;
        else if (c >= 0xf0 && c <= 0xf4)
            more = 3;
        else
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if (i + k >= head.size()) return true;
            if ((static_cast<unsigned char>(head[i + k]) & 0xc0) != 0x80) return false;
        }
        i += more + 1;
    }
    return !head.empty();
}

// What the first bytes plainly are when they are not sound, as a line names it; "" when they
// may well be raw samples.
std::string lookalike(std::string_view head) {
    auto at = [&](std::size_t offset, std::string_view tag) {
        return head.size() >= offset + tag.size() && head.substr(offset, tag.size()) == tag;
    };
    using namespace std::string_view_literals;
    struct Kind {
        std::size_t offset;
        std::string_view tag;
        const char* name;
    };
    static constexpr Kind kKinds[] = {
        {0, "%PDF-"sv, "a PDF document"},
        {0,
         "\x7f"
         "ELF"sv,
         "an ELF program or library"},
        {0, "#!"sv, "a script"},
        {0, "\x89PNG\r\n\x1a\n"sv, "a PNG picture"},
        {0, "\xff\xd8\xff"sv, "a JPEG picture"},
        {0, "GIF87a"sv, "a GIF picture"},
        {0, "GIF89a"sv, "a GIF picture"},
        {8, "WEBP"sv, "a WebP picture"},
        {0, "II*\0"sv, "a TIFF picture"},
        {0, "MM\0*"sv, "a TIFF picture"},
        {8, "AVI "sv, "an AVI video"},
        {0, "\x1a\x45\xdf\xa3"sv, "a Matroska or WebM file, which libsndfile does not read"},
        {0, "\x1f\x8b"sv, "a gzip archive"},
        {0, "BZh"sv, "a bzip2 archive"},
        {0,
         "\xfd"
         "7zXZ\0"sv,
         "an xz archive"},
        {0, "\x28\xb5\x2f\xfd"sv, "a Zstandard archive"},
        {0, "PK\x03\x04"sv, "a ZIP archive"},
        {0, "7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive"},
        {0, "Rar!\x1a\x07"sv, "a RAR archive"},
        {0, "!<arch>\n"sv, "an ar archive (a Debian package or a library)"},
        {257, "ustar"sv, "a tar archive"},
    };
    for (const Kind& k : kKinds)
        if (at(k.offset, k.tag)) return k.name;
    // A Windows program: "MZ", and the offset at 0x3c leads to "PE\0\0".
    if (at(0, "MZ") && head.size() >= 0x40) {
        const auto* p = reinterpret_cast<const unsigned char*>(head.data()) + 0x3c;
        const std::size_t pe = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
        if (at(pe, "PE\0\0"sv)) return "a Windows program";
    }
    if (isText(head)) return "text";
    return {};
}

[[noreturn]] void refuseLookalike(const std::string& name, const std::string& kind) {
    throw InputError("cannot read " + name + " as sound: it looks like " + kind +
                     "; if it is raw samples, say so with --raw");
}

[[noreturn]] void refuseMp4(const std::string& name, const std::string& input) {
    const std::string file = input == "-" ? "in.m4a" : input;
    const std::string wav = input == "-" ? "out.wav" : file.substr(0, file.rfind('.')) + ".wav";
    throw InputError("cannot read " + name +
                     " as sound: it is an MP4 (AAC or ALAC) file, which libsndfile does not "
                     "read; convert it first, for example: ffmpeg -i " +
                     quoted(file) + " " + quoted(wav));
}

// Opens the sound file behind `view`; `head` is its first bytes, for a clearer refusal.
SoundFile openSound(SoundView& view, SF_INFO& info, const std::string& name,
                    const std::string& input, std::string_view head) {
    SoundFile file(sf_open_virtual(view.io(), SFM_READ, &info, view.self()));
    view.opened();
    if (!view.error().empty()) throw InputError(view.error());
    if (!file) {
        if (view.refused())
            throw InputError("cannot read " + name +
                             " from a pipe: this file needs to be read out of order; save it to a "
                             "file and give its name");
        const std::string reason = soundReason(nullptr);
        if (isMp4(head)) refuseMp4(name, input);
        if (const std::string kind = lookalike(head); !kind.empty()) refuseLookalike(name, kind);
        throw InputError("cannot read " + name + " as sound: " + reason);
    }
    if (info.channels < 1 || info.samplerate < 1)
        throw InputError("cannot read " + name + " as sound: it has no samples to read");
    return file;
}

std::unique_ptr<SampleSource> openPipe(std::unique_ptr<ByteInput> input, const std::string& from) {
    const std::string head(input->peek(kSniffBytes));
    if (head.empty()) return std::make_unique<EmptySource>(input->name(), true);
    if (isMp4(head)) refuseMp4(input->name(), from);
    if (const std::string kind = lookalike(head); !kind.empty())
        refuseLookalike(input->name(), kind);
    if (!isContainer(head)) return std::make_unique<RawSource>(std::move(input), RawFormat{}, -1);

    auto view = std::make_unique<PipeView>(*input);
    SF_INFO info{};
    SoundFile file = openSound(*view, info, input->name(), from, head);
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
    if (st.st_size == 0) {
        ::close(fd);
        return std::make_unique<EmptySource>(name, false);
    }

    char head[kSniffBytes] = {};
    const ssize_t headBytes = ::pread(fd, head, sizeof head, 0);
    try {
        auto view = std::make_unique<FileView>(fd, name);
        SF_INFO info{};
        SoundFile file = openSound(*view, info, name, input,
                                   std::string_view(head, std::max<ssize_t>(0, headBytes)));
        return std::make_unique<SoundFileSource>(name, fd, nullptr, std::move(view),
                                                 std::move(file), info);
    } catch (...) {
        ::close(fd); // a half-made source has closed its file, not the descriptor
        throw;
    }
}

} // namespace kvel
