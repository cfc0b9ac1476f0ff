// Sound files through libsndfile (and libsoxr when the rate is not 16000 Hz), raw samples from a
// descriptor. Buffers are sized once when the input is opened.
#include "tools/SampleSource.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvel {

namespace {

constexpr std::size_t kChunkFrames = 8192; // file frames read at a time
constexpr std::size_t kRawBytes = 8192;    // bytes read from a stream at a time

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// libsndfile ends its messages with a full stop; our lines do not.
std::string soundReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

std::int16_t toSample(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::nearbyint(x);
    if (r < -32768.0) return -32768;
    if (r > 32767.0) return 32767;
    return static_cast<std::int16_t>(r);
}

// Set by SIGINT while a stream waits for samples.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Raw samples from a descriptor. Ctrl-C ends a live stream like the end of its input, so what has
// been gathered (a reduced spectrum, the summary) is still written. SIGINT is held back except
// while waiting for input, so it cannot slip in between a check and a read that would block.
class RawStreamSource final : public SampleSource {
  public:
    explicit RawStreamSource(int fd) : m_fd(fd) {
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

    std::size_t readSome(std::int16_t* dst, std::size_t max) override {
        // A sample may be split between two reads: keep its first byte.
        const std::size_t room = std::min(kRawBytes, max * 2);
        for (;;) {
            pollfd input{m_fd, POLLIN, 0};
            if (::ppoll(&input, 1, nullptr, &m_waiting) < 0) {
                if (errno != EINTR)
                    throw InputError("cannot wait for standard input: " + systemReason(errno));
                if (interrupted) return 0;
                continue;
            }
            const ssize_t got = ::read(m_fd, m_bytes + m_carry, room - m_carry);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw InputError("read error on standard input: " + systemReason(errno));
            }
            if (got == 0) return 0; // an odd last byte is not a sample
            const std::size_t bytes = m_carry + static_cast<std::size_t>(got);
            const std::size_t samples = bytes / 2;
            for (std::size_t i = 0; i < samples; ++i) {
                const auto lo = static_cast<std::uint16_t>(m_bytes[2 * i]);
                const auto hi = static_cast<std::uint16_t>(m_bytes[2 * i + 1]);
                dst[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
            }
            m_carry = bytes % 2;
            if (m_carry) m_bytes[0] = m_bytes[bytes - 1];
            if (samples > 0) return samples;
        }
    }

    bool isStream() const override { return true; }

  private:
    int m_fd;
    sigset_t m_waiting; // the signal mask while waiting for input: SIGINT let through
    unsigned char m_bytes[kRawBytes];
    std::size_t m_carry = 0;
};

class SoundFileSource final : public SampleSource {
  public:
    // Takes over the descriptor and the open file.
    SoundFileSource(const std::string& path, int fd, SNDFILE* file, const SF_INFO& info)
        : m_path(path), m_fd(fd), m_file(file), m_info(info) {
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        m_direct =
            info.samplerate == kAnalysisRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16;
        if (info.frames > 0 && info.frames != SF_COUNT_MAX) {
            m_expected = info.samplerate == kAnalysisRate
                             ? info.frames
                             : static_cast<std::int64_t>(static_cast<double>(info.frames) *
                                                         kAnalysisRate / info.samplerate);
        }
        if (m_direct) return;

        // One line that says what the file is and what is done to it.
        SF_FORMAT_INFO format{};
        format.format = subtype;
        const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0;
        m_note = "note: " + quoted(path) + " is " + std::to_string(info.samplerate) + " Hz, " +
                 std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels");
        if (named && format.name) m_note += std::string(", ") + format.name;
        m_note += "; analysed";
        if (info.channels > 1) m_note += " mixed to mono,";
        if (info.samplerate != kAnalysisRate)
            m_note += " resampled to " + std::to_string(kAnalysisRate) + " Hz,";
        m_note += " rounded and clipped to 16 bits";

        m_interleaved.resize(kChunkFrames * static_cast<std::size_t>(info.channels));
        m_mono.resize(kChunkFrames);
        if (info.samplerate != kAnalysisRate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t error = nullptr;
            m_resampler =
                soxr_create(info.samplerate, kAnalysisRate, 1, &error, &io, &quality, &runtime);
            if (!m_resampler) {
                sf_close(m_file);
                ::close(m_fd);
                throw InputError("cannot resample " + quoted(path) + ": " +
                                 std::string(error ? error : "unknown error"));
            }
            m_resampled.resize(kChunkFrames);
        }
        m_pending.resize(kChunkFrames);
    }

    ~SoundFileSource() override {
        if (m_resampler) soxr_delete(m_resampler);
        sf_close(m_file);
        ::close(m_fd);
    }
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    std::size_t readSome(std::int16_t* dst, std::size_t max) override {
        if (m_direct) {
            const sf_count_t got = sf_readf_short(m_file, dst, static_cast<sf_count_t>(max));
            if (got <= 0) {
                checkRead();
                return 0;
            }
            return static_cast<std::size_t>(got);
        }
        while (m_pendingPos == m_pendingEnd) {
            if (m_finished) return 0;
            produce();
        }
        const std::size_t n = std::min(max, m_pendingEnd - m_pendingPos);
        std::copy_n(m_pending.data() + m_pendingPos, n, dst);
        m_pendingPos += n;
        return n;
    }

    bool isStream() const override { return false; }
    std::int64_t expectedSamples() const override { return m_expected; }

  private:
    void checkRead() {
        if (sf_error(m_file) != SF_ERR_NO_ERROR)
            throw InputError("read error in " + quoted(m_path) + ": " + soundReason(m_file));
    }

    // Reads a chunk of the file as mono samples scaled to 16-bit values. False at the end.
    bool readMono() {
        const sf_count_t got =
            sf_readf_double(m_file, m_interleaved.data(), static_cast<sf_count_t>(kChunkFrames));
        if (got <= 0) {
            checkRead();
            return false;
        }
        // Normalised doubles: a 16-bit value s arrives as s / 32768 exactly.
        const auto frames = static_cast<std::size_t>(got);
        const auto channels = static_cast<std::size_t>(m_info.channels);
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += m_interleaved[i * channels + c];
            m_mono[i] = sum / static_cast<double>(channels) * 32768.0;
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
            error = soxr_process(m_resampler, m_mono.data() + m_monoPos, m_monoEnd - m_monoPos,
                                 &inDone, m_resampled.data(), m_resampled.size(), &outDone);
            m_monoPos += inDone;
        } else {
            // End of input: what the resampler still holds.
            error = soxr_process(m_resampler, nullptr, 0, nullptr, m_resampled.data(),
                                 m_resampled.size(), &outDone);
            if (!error && outDone == 0) m_finished = true;
        }
        if (error) throw InputError("cannot resample " + quoted(m_path) + ": " + error);
        for (std::size_t i = 0; i < outDone; ++i)
            m_pending[i] = toSample(m_resampled[i]);
        m_pendingEnd = outDone;
    }

    std::string m_path;
    int m_fd;
    SNDFILE* m_file;
    SF_INFO m_info;
    bool m_direct = false;
    std::int64_t m_expected = -1;
    soxr_t m_resampler = nullptr;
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

} // namespace

std::unique_ptr<SampleSource> openSampleSource(const std::string& input) {
    if (input == "-") return std::make_unique<RawStreamSource>(STDIN_FILENO);

    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot open " + quoted(input) + ": " + systemReason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw InputError("cannot open " + quoted(input) + ": " + systemReason(error));
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        const std::string reason = soundReason(nullptr);
        ::close(fd);
        throw InputError("cannot read " + quoted(input) + " as sound: " + reason);
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        ::close(fd);
        throw InputError("cannot read " + quoted(input) + " as sound: it has no samples to read");
    }
    return std::make_unique<SoundFileSource>(input, fd, file, info);
}

} // namespace kvel
