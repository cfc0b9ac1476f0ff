// SPDX-License-Identifier: GPL-3.0-or-later
// A sound file read through libsndfile, named or on a pipe: what it is, for the note, and how it
// ended (whole, cut short or damaged), for the end note.
#pragma once

#include "tools/ByteInput.h"
#include "tools/DecodingSource.h"
#include "tools/SoundView.h"

#include <sndfile.h>

#include <memory>
#include <string>

namespace kvel {

struct SndfileClose {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileClose>;

// libsndfile's log of an open file.
std::string logOf(SNDFILE* file);

// libsndfile's reason, without its "Error : " and full stop, as our lines have neither.
std::string soundReason(SNDFILE* file);

// What the input is, as its own header names it: "WAV, 16-bit", "FLAC, 24-bit", "Ogg Vorbis".
std::string formatName(int format);

class SoundFileSource final : public DecodingSource {
  public:
    // Takes over the descriptor (a named file's, or -1), the pipe when it is one, the view and
    // the open file.
    SoundFileSource(std::string name, int fd, std::unique_ptr<ByteInput> pipe,
                    std::unique_ptr<SoundView> view, SoundFile file, const SF_INFO& info);
    ~SoundFileSource() override;
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    bool isStream() const override { return m_pipe != nullptr; }
    std::int64_t expectedSamples() const override { return m_expected; }

  private:
    std::int64_t lengthOnDisk() const;
    std::size_t readDirect(std::int16_t* dst, std::size_t max) override;
    std::size_t readFrames(double* interleaved, std::size_t frames) override;
    std::size_t checked(sf_count_t got);
    std::string readSoFar() const;
    void noteEnd(const std::string& failure);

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

} // namespace kvel
