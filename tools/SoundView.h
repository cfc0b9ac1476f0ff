// SPDX-License-Identifier: GPL-3.0-or-later
// libsndfile's view of its input, through virtual I/O: a named file, a pipe, or bytes already in
// memory. Its length is given only where the format needs it (see SampleSource.cpp): otherwise a
// header's own length is what libsndfile reports, whichever road the bytes came by (a file cut
// short is not trimmed to size on one road and read to the end on the other). A seek or read it
// cannot serve is refused and remembered. Errors are kept here and thrown after libsndfile
// returns: nothing may unwind through its C frames.
#pragma once

#include "tools/ByteInput.h"
#include "tools/OggPages.h"

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

class SoundView {
  public:
    explicit SoundView(sf_count_t length) : m_length(length) {}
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
    // The header ends before the samples begin: while it was parsed, a read from before the
    // place the samples start came up short.
    bool headerCut() const { return m_shortReadAt < m_pos; }
    // libsndfile was told the input's length.
    bool lengthTold() const { return m_length != SF_COUNT_MAX; }
    // Bytes the header took: where libsndfile left the input when it had parsed it.
    sf_count_t position() const { return m_pos; }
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
    sf_count_t m_shortReadAt = SF_COUNT_MAX; // the first read that came up short while opening
    std::string m_error;

  private:
    static SoundView& of(void* self) { return *static_cast<SoundView*>(self); }
    static sf_count_t length(void* self) { return of(self).m_length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* ptr, sf_count_t count, void* self);
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return of(self).m_pos; }

    sf_count_t m_length; // SF_COUNT_MAX: not told
    SF_VIRTUAL_IO m_io{length, seek, read, write, tell};
};

// A named file, read where libsndfile asks; its length told when `tellLength`.
class FileView final : public SoundView {
  public:
    FileView(int fd, std::string name, bool tellLength);

  private:
    sf_count_t readAt(unsigned char* dst, std::size_t count) override;
    bool canSeek(sf_count_t) const override { return true; }
    sf_count_t endOffset(sf_count_t offset) const override;
    bool oggComplete() const override;

    int m_fd;
    std::string m_name;
};

// The first bytes of an input, for telling what the input is: with their length told, or as the
// start of an input of unknown length. Some parsers go on asking for bytes past the end of one
// whose length they are not told; after kMostCalls calls every read and seek fails.
class MemoryView final : public SoundView {
  public:
    MemoryView(std::string_view bytes, bool tellLength);

  private:
    sf_count_t readAt(unsigned char* dst, std::size_t count) override;
    bool canSeek(sf_count_t) const override;
    sf_count_t endOffset(sf_count_t offset) const override;
    bool oggComplete() const override { return false; }
    bool spent() const { return m_calls > kMostCalls; }

    static constexpr long kMostCalls = 100000;
    std::string_view m_bytes;
    mutable long m_calls = 0;
};

// A pipe: every byte read while the header is parsed, then the first kHeadBytes, are kept, so a
// header can be read with seeks back and forth; after them it reads forward only, skipping ahead
// when asked to. While the header is parsed, a leap forward beyond what can be kept reads as the
// end of the input: that is how parsers look past the samples for chunks after them, and then
// come back. Its length is never told.
class PipeView final : public SoundView {
  public:
    explicit PipeView(ByteInput& input) : SoundView(SF_COUNT_MAX), m_input(input) {}

    // Every byte taken from the input is still kept: the input can be read again from its start.
    bool keptAll() const { return m_taken == static_cast<sf_count_t>(m_head.size()); }
    const std::vector<unsigned char>& kept() const { return m_head; }

  private:
    bool canSeek(sf_count_t target) const override { return !lost(target); }
    // Read from the input but no longer kept.
    bool lost(sf_count_t at) const {
        return at >= static_cast<sf_count_t>(m_head.size()) && at < m_taken;
    }
    std::size_t room() const;
    std::size_t take(unsigned char* to, std::size_t want);
    sf_count_t readAt(unsigned char* dst, std::size_t count) override;
    bool oggComplete() const override { return m_pages.complete(); }

    ByteInput& m_input;
    OggPages m_pages;
    std::vector<unsigned char> m_head; // the first bytes of the input
    sf_count_t m_taken = 0;            // bytes read from the input
};

} // namespace kvel
