// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SoundFileSource.h"

#include "tools/InputError.h"
#include "tools/InputText.h"

#include <array>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unistd.h>

namespace kvel {

namespace {

// Bytes of PCM data a header gives that mark a stream written without its length (sox writes
// 0x7ffff000, others 0xffffffff): no real recording is taken for cut short against them.
constexpr std::int64_t kUnknownLengthBytes = 0x7f000000;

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
    // With 0 the caller leaves out its test for placeholder lengths, as bytes cannot be worked out
    // from a frame count here.
    default:
        return 0;
    }
}

// The samples per channel the header promises, or -1 when it does not say.
std::int64_t announcedFrames(const SF_INFO& info) {
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
    const std::int64_t width = storedBytes(info.format & SF_FORMAT_SUBMASK);
    // Dividing the limit avoids overflow in the frame count. For 16-bit stereo the limit is
    // 2130706432 / 4 = 532676608 frames; sox's 0x7ffff000 bytes are 536869888 frames and so count
    // as unknown. The channel count must not be 0, which the openers check before they build a
    // source.
    if (width > 0 && info.frames >= kUnknownLengthBytes / (width * info.channels)) return -1;
    return info.frames;
}

// Told the file's length, libsndfile trims what a header promises to it and says so in its log
// ("riff : 32104 (should be 20001)"): the file is shorter than its header gives.
bool logSaysShorter(const std::string& log) {
    const std::string_view mark = " (should be ";
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        // The promised number ends just before the mark, so the space before it marks its start.
        // In the example above that reads 32104 against 20001 and returns true; a header that
        // promises less than there is does not count as a cut.
        const std::size_t start = log.rfind(' ', at - 1);
        if (start == std::string::npos) continue;
        const long long promised = std::atoll(log.c_str() + start + 1);
        const long long there = std::atoll(log.c_str() + at + mark.size());
        if (promised > there) return true;
    }
    return false;
}

} // namespace

std::string logOf(SNDFILE* file) {
    // The log is cut to this size, so a phrase that comes later in a very long log is not found by
    // the searches made on it.
    std::array<char, 16384> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    return log.data();
}

std::string soundReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    // The reason is set into longer messages, so the 8 characters of the prefix and the closing
    // stops, spaces and line ends go: "Error : bad data.\n" becomes "bad data".
    if (reason.rfind("Error : ", 0) == 0) reason.erase(0, 8);
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == ' ' || reason.back() == '\n'))
        reason.pop_back();
    return reason;
}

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
    // A code missing from a table gives an empty string, which the returns below use to leave that
    // part out instead of failing.
    auto find = [](std::span<const Name> names, int code) -> std::string {
        for (const Name& n : names)
            if (n.code == code) return n.text;
        return {};
    };
    const std::string box = find(kContainers, container);
    const std::string coding = find(kEncodings, subtype);
    // Tested before the container, so that Layer III gets its everyday name whatever holds it. Ogg
    // and MPEG names join without a comma, as in "Ogg Vorbis"; others read like "WAV, 16-bit".
    if (subtype == SF_FORMAT_MPEG_LAYER_III) return "MP3";
    if (container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG)
        return coding.empty() ? box : box + " " + coding;
    if (box.empty()) return coding;
    return coding.empty() ? box : box + ", " + coding;
}

// Takes over the descriptor, or the pipe when `fd` is -1. If the constructor throws, the
// destructor does not run and the descriptor is still the caller's to close.
SoundFileSource::SoundFileSource(std::string name, int fd, std::unique_ptr<ByteInput> pipe,
                                 std::unique_ptr<SoundView> view, SoundFile file,
                                 const SF_INFO& info)
    : m_fd(fd), m_pipe(std::move(pipe)), m_view(std::move(view)), m_file(std::move(file)),
      m_info(info), m_announced(announcedFrames(info)) {
    m_name = std::move(name);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    std::int64_t frames = m_announced;
    // This length feeds m_expected alone. m_announced stays -1, so a length found by probing is
    // never used to call the input cut short.
    if (frames < 0 && m_fd >= 0) frames = lengthOnDisk();
    if (frames > 0 && !m_pipe) {
        // Counted at the output rate: 441000 frames at 44100 Hz give 160000. The product is taken
        // as a double because a huge frame count could overflow 64 bits.
        m_expected = info.samplerate == kSampleRate
                         ? frames
                         : static_cast<std::int64_t>(static_cast<double>(frames) * kSampleRate /
                                                     info.samplerate);
    }
    const std::string what = formatName(info.format) + ", " + std::to_string(info.samplerate) +
                             " Hz, " + plural(info.channels, "channel", "channels");
    // The flag is true only for 16000 Hz mono 16-bit, where samples need no conversion and
    // readDirect's shorts will do.
    setUp(info.samplerate, info.channels,
          info.samplerate == kSampleRate && info.channels == 1 && subtype == SF_FORMAT_PCM_16,
          what);
}

SoundFileSource::~SoundFileSource() {
    // Closed first, while the view it reads through and the descriptor are still there.
    m_file.reset();
    if (m_fd >= 0) ::close(m_fd);
}

// The length libsndfile finds with the whole file in view (an Ogg file's last page gives it),
// for the progress line only.
std::int64_t SoundFileSource::lengthOnDisk() const {
    SF_INFO info{};
    // SF_FALSE leaves the descriptor open when the probe is closed, since the source goes on using
    // it. A failed probe only means that no length is known.
    SoundFile probe(sf_open_fd(m_fd, SFM_READ, &info, SF_FALSE));
    if (!probe || info.frames <= 0 || info.frames == SF_COUNT_MAX) return -1;
    return info.frames;
}

std::size_t SoundFileSource::readDirect(std::int16_t* dst, std::size_t max) {
    // Once the end has been noted the decoder is not asked again, so further calls keep giving 0.
    if (m_done) return 0;
    const sf_count_t got = sf_readf_short(m_file.get(), dst, static_cast<sf_count_t>(max));
    return checked(got);
}

std::size_t SoundFileSource::readFrames(double* interleaved, std::size_t frames) {
    if (m_done) return 0;
    const sf_count_t got =
        sf_readf_double(m_file.get(), interleaved, static_cast<sf_count_t>(frames));
    return checked(got);
}

// The frames read; at the end, a note when the input stopped before its data did.
std::size_t SoundFileSource::checked(sf_count_t got) {
    // Comes first because to libsndfile a failed read looks like the end of the data, and a read
    // error would otherwise be reported as a cut recording.
    if (!m_view->error().empty()) throw InputError(m_view->error());
    // Frames that arrive together with a refused move are dropped, as they may have been decoded
    // from the wrong place.
    if (got > 0 && !m_view->refused()) {
        m_read += got;
        return static_cast<std::size_t>(got);
    }
    m_done = true;
    std::string failure;
    if (sf_error(m_file.get()) != SF_ERR_NO_ERROR) failure = soundReason(m_file.get());
    if (m_view->refused()) {
        // Nothing decoded and no complaint from the decoder means the layout itself needs seeking,
        // so this is an error. After some samples the same refusal only ends the reading, and what
        // was read is kept.
        if (failure.empty() && m_read == 0)
            throw InputError("cannot read " + m_name +
                             " from a pipe: this file needs to be read out of order; save it "
                             "to a file and give its name");
        if (failure.empty()) failure = "the decoder lost its place in the data";
    }
    noteEnd(failure);
    return 0;
}

std::string SoundFileSource::readSoFar() const {
    // Counts samples per channel at the file's own rate, not at the 16000 Hz of the output, so the
    // figures compare with those of the header.
    return plural(m_read, "sample", "samples") + " (" + secondsText(m_read, m_info.samplerate) +
           ")";
}

// Cut short: the data ends, with all its bytes read, before the header's length, inside a
// packet, or without the stream's last page. Damaged: the decoder skipped data, or stopped
// before the end of the bytes.
void SoundFileSource::noteEnd(const std::string& failure) {
    const std::string log = logOf(m_file.get());
    const bool shortOfHeader = m_announced > 0 && m_read < m_announced;
    // The log can only show such a trim when libsndfile was told the length; otherwise it had
    // nothing to measure the header against.
    const bool shortOfLength = m_view->lengthTold() && logSaysShorter(log);
    const bool skipped = log.find("Corrupted bitstream") != std::string::npos ||
                         log.find("reports a hole") != std::string::npos;
    const bool noLastPage = (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                            m_view->ended() && !m_view->oggComplete();
    // A normal end leaves no note, and m_incomplete stays false.
    if (!shortOfHeader && !shortOfLength && !skipped && !noLastPage && failure.empty()) return;
    std::string promised;
    if (shortOfHeader)
        promised = " of the " + plural(m_announced, "sample", "samples") + " (" +
                   secondsText(m_announced, m_info.samplerate) + ") its header gives";
    const std::string kept = "; the samples up to there are analysed";
    // Skipped data also leaves fewer samples than announced, so damage is tested first or it would
    // be reported as a cut.
    if (skipped) {
        m_endNote = "note: " + m_name +
                    " is damaged: parts of its data could not be decoded and were skipped; " +
                    readSoFar() + " were read and are analysed";
    } else if (m_view->ended() || shortOfLength) {
        // With 32000 samples announced and the bytes running out after 20000, the note gives both
        // counts. The decoder's own failure text is left out here, since the missing bytes explain
        // it.
        m_endNote = "note: " + m_name + " is cut short: it ends after " + readSoFar() +
                    (shortOfHeader ? promised : ", before its data is complete") + kept;
    } else {
        // Bytes were left unread, so the decoder gave up by itself and its reason is given when it
        // has one; `promised` is empty unless the header announced more than was read.
        m_endNote = "note: " + m_name + " is damaged: reading stopped after " + readSoFar() +
                    promised + ": " +
                    (failure.empty() ? "its data cannot be decoded from there" : failure) + kept;
    }
    m_incomplete = true;
}

} // namespace kvel
