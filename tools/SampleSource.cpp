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
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kvel {

namespace {

constexpr std::size_t kChunkFrames = 8192;  // frames decoded at a time
constexpr std::size_t kRawBytes = 8192;     // bytes read from a raw input at a time
constexpr std::size_t kMagicBytes = 12;     // enough to tell every container we read on a pipe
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
            unsigned char chunk[kMagicBytes];
            const std::size_t got =
                readDescriptor(chunk, std::min(count - m_ahead.size(), kMagicBytes));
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
        if (rate != kAnalysisRate)
            note += " resampled to " + std::to_string(kAnalysisRate) + " Hz,";
        note += " rounded and clipped to 16 bits";
        m_notes.push_back(note);

        m_interleaved.resize(kChunkFrames * m_channels);
        m_mono.resize(kChunkFrames);
        if (rate != kAnalysisRate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t error = nullptr;
            m_resampler.reset(soxr_create(rate, kAnalysisRate, 1, &error, &io, &quality, &runtime));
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
        const bool direct = format.rate == kAnalysisRate && format.channels == 1 &&
                            std::string_view(m_encoding.name) == "s16le";
        if (bytes >= 0) {
            const auto frames = bytes / static_cast<std::int64_t>(m_frameBytes);
            m_expected = frames * kAnalysisRate / format.rate;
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

// libsndfile's view of a pipe: the first kHeadBytes are kept, so a header can be read with seeks
// back and forth; after them it reads forward only, skipping ahead when asked to. While the
// header is parsed, a leap forward beyond what can be kept reads as the end of the input: that is
// how parsers look past the samples for chunks after them, and then come back. A seek or read it
// cannot serve is refused and remembered, so the input is refused rather than misread. Errors
// are kept here and thrown after libsndfile returns: nothing may unwind through its C frames.
class PipeView {
  public:
    explicit PipeView(ByteInput& input) : m_input(input) {}

    SF_VIRTUAL_IO* io() { return &m_io; }
    void* self() { return this; }
    void opened() { m_opening = false; }
    bool refused() const { return m_refused; }
    const std::string& error() const { return m_error; }

  private:
    static PipeView& of(void* self) { return *static_cast<PipeView*>(self); }

    static sf_count_t length(void*) { return SF_COUNT_MAX; } // not known until the end

    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        PipeView& view = of(self);
        sf_count_t target = -1;
        if (whence == SEEK_SET) target = offset;
        if (whence == SEEK_CUR) target = view.m_pos + offset;
        if (target < 0 || view.lost(target)) {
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

    // Read from the input but no longer kept.
    bool lost(sf_count_t at) const {
        return at >= static_cast<sf_count_t>(m_head.size()) && at < m_taken;
    }

    std::size_t room() const { return kHeadBytes - std::min(kHeadBytes, m_head.size()); }

    // Takes bytes from the input, keeping what fits in the head.
    std::size_t take(unsigned char* to, std::size_t want) {
        const std::size_t got = m_input.readSome(to, want);
        m_head.insert(m_head.end(), to, to + std::min(got, room()));
        m_taken += static_cast<sf_count_t>(got);
        return got;
    }

    // Fills all `count` bytes from the position on, fewer only at the end of the input:
    // libsndfile takes a short read for the end.
    sf_count_t readAt(unsigned char* dst, std::size_t count) {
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

    ByteInput& m_input;
    SF_VIRTUAL_IO m_io{length, seek, read, write, tell};
    std::vector<unsigned char> m_head; // the first bytes of the input, up to kHeadBytes
    sf_count_t m_pos = 0;              // libsndfile's position
    sf_count_t m_taken = 0;            // bytes read from the input
    bool m_opening = true;             // libsndfile is parsing the header
    bool m_refused = false;
    std::string m_error;
};

struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileClose>;

// The header's data length ran past the end of the file: libsndfile's log says "should be".
bool cutShort(SNDFILE* file) {
    std::array<char, 8192> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::string_view text(log.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if ((line.starts_with("data ") || line.starts_with(" SSND ")) &&
            line.find("(should be") != std::string_view::npos)
            return true;
        at = end + 1;
    }
    return false;
}

class SoundFileSource final : public DecodingSource {
  public:
    // Takes over the descriptor (or the pipe and its view) and the open file.
    SoundFileSource(std::string name, int fd, std::unique_ptr<ByteInput> pipe,
                    std::unique_ptr<PipeView> view, SoundFile file, const SF_INFO& info)
        : m_fd(fd), m_pipe(std::move(pipe)), m_view(std::move(view)), m_file(std::move(file)),
          m_info(info) {
        m_name = std::move(name);
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const bool known = info.frames > 0 && info.frames != SF_COUNT_MAX && !m_pipe;
        if (known) {
            m_expected = info.samplerate == kAnalysisRate
                             ? info.frames
                             : static_cast<std::int64_t>(static_cast<double>(info.frames) *
                                                         kAnalysisRate / info.samplerate);
        }
        if (!m_pipe && cutShort(m_file.get()))
            m_notes.push_back("note: " + m_name + " is cut short: it ends after " +
                              plural(info.frames, "sample", "samples") + " (" +
                              secondsText(info.frames, info.samplerate) +
                              "), before the length its header gives; the samples up to there "
                              "are analysed");

        SF_FORMAT_INFO format{};
        format.format = subtype;
        const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0;
        std::string what = std::to_string(info.samplerate) + " Hz, " +
                           plural(info.channels, "channel", "channels");
        if (named && format.name) what += std::string(", ") + format.name;
        setUp(info.samplerate, info.channels,
              info.samplerate == kAnalysisRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16,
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
    std::size_t readDirect(std::int16_t* dst, std::size_t max) override {
        const sf_count_t got = sf_readf_short(m_file.get(), dst, static_cast<sf_count_t>(max));
        return checked(got);
    }

    std::size_t readFrames(double* interleaved, std::size_t frames) override {
        const sf_count_t got =
            sf_readf_double(m_file.get(), interleaved, static_cast<sf_count_t>(frames));
        return checked(got);
    }

    // The frames read, after making sure that a short read is the end and not a failure.
    std::size_t checked(sf_count_t got) {
        if (m_view && !m_view->error().empty()) throw InputError(m_view->error());
        if (m_view && m_view->refused())
            throw InputError("cannot read " + m_name +
                             " from a pipe: this file needs to be read "
                             "out of order; save it to a file and give its name");
        if (got > 0) {
            m_read += got;
            return static_cast<std::size_t>(got);
        }
        if (sf_error(m_file.get()) != SF_ERR_NO_ERROR) {
            std::string where;
            if (m_read > 0)
                where = " after sample " + std::to_string(m_read) + " (" +
                        secondsText(m_read, m_info.samplerate) + ")";
            throw InputError("read error in " + m_name + where + ": " + soundReason(m_file.get()));
        }
        return 0;
    }

    int m_fd;
    std::unique_ptr<ByteInput> m_pipe;
    std::unique_ptr<PipeView> m_view;
    SoundFile m_file;
    SF_INFO m_info;
    std::int64_t m_expected = -1;
    sf_count_t m_read = 0; // frames read so far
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

[[noreturn]] void refuseMp4(const std::string& name, const std::string& input) {
    const std::string file = input == "-" ? "in.m4a" : input;
    const std::string wav = input == "-" ? "out.wav" : file.substr(0, file.rfind('.')) + ".wav";
    throw InputError("cannot read " + name +
                     " as sound: it is an MP4 (AAC or ALAC) file, which libsndfile does not "
                     "read; convert it first, for example: ffmpeg -i " +
                     quoted(file) + " " + quoted(wav));
}

std::unique_ptr<SampleSource> openPipe(std::unique_ptr<ByteInput> input, const std::string& from) {
    const std::string_view head = input->peek(kMagicBytes);
    if (isMp4(head)) refuseMp4(input->name(), from);
    if (!isContainer(head)) return std::make_unique<RawSource>(std::move(input), RawFormat{}, -1);

    auto view = std::make_unique<PipeView>(*input);
    SF_INFO info{};
    SoundFile file(sf_open_virtual(view->io(), SFM_READ, &info, view->self()));
    view->opened();
    if (!view->error().empty()) throw InputError(view->error());
    if (!file) {
        if (view->refused())
            throw InputError("cannot read " + input->name() +
                             " from a pipe: this file needs to be read out of order; save it to a "
                             "file and give its name");
        throw InputError("cannot read " + input->name() + " as sound: " + soundReason(nullptr));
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

    char head[kMagicBytes] = {};
    const ssize_t headBytes = ::pread(fd, head, sizeof head, 0);
    SF_INFO info{};
    SoundFile file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!file) {
        const std::string reason = soundReason(nullptr);
        ::close(fd);
        if (headBytes > 0 && isMp4(std::string_view(head, static_cast<std::size_t>(headBytes))))
            refuseMp4(name, input);
        throw InputError("cannot read " + name + " as sound: " + reason);
    }
    if (info.channels < 1 || info.samplerate < 1) {
        file.reset();
        ::close(fd);
        throw InputError("cannot read " + name + " as sound: it has no samples to read");
    }
    try {
        return std::make_unique<SoundFileSource>(name, fd, nullptr, nullptr, std::move(file), info);
    } catch (...) {
        ::close(fd); // the file itself was closed with the half-made source
        throw;
    }
}

} // namespace kvel
