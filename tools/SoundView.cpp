// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SoundView.h"

#include "tools/InputError.h"
#include "tools/InputText.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kvel {

namespace {

// Answers libsndfile's seeks and reads from a file descriptor, bytes in memory or a pipe. The
// static callbacks hand the work to each view's canSeek, endOffset and readAt, which share m_pos:
// a seek only sets it, and the next read acts on it. Until opened() is called, short reads are
// recorded and a pipe keeps all it takes, so that call marks the end of header parsing.
constexpr std::size_t kHeadBytes = 1 << 16; // bytes of a pipe kept for libsndfile's header seeks
constexpr std::size_t kSkipBytes = 1 << 14; // bytes skipped at a time when it seeks forward

} // namespace

sf_count_t SoundView::seek(sf_count_t offset, int whence, void* self) {
    SoundView& view = of(self);
    sf_count_t target = -1;
    // A spent memory view parks m_pos here. Leaving now keeps SEEK_CUR from overflowing and does
    // not count as a refusal.
    if (view.m_pos == SF_COUNT_MAX - 1 && !view.canSeek(0)) return -1;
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

sf_count_t SoundView::read(void* ptr, sf_count_t count, void* self) {
    SoundView& view = of(self);
    const sf_count_t from = view.m_pos;
    try {
        const sf_count_t got =
            view.readAt(static_cast<unsigned char*>(ptr), static_cast<std::size_t>(count));
        // Keeps the lowest start for headerCut(): 8 bytes asked at 40 of a 44-byte input give 4
        // and record 40, below a final position of 44.
        if (got < count && view.m_opening) view.m_shortReadAt = std::min(view.m_shortReadAt, from);
        return got;
    } catch (const InputError& e) {
        of(self).m_error = e.what();
        return 0;
    }
}

namespace {

sf_count_t fileLength(int fd, bool tell) {
    struct stat st {};
    if (!tell || ::fstat(fd, &st) != 0) return SF_COUNT_MAX;
    return st.st_size;
}

} // namespace

FileView::FileView(int fd, std::string name, bool tellLength)
    : SoundView(fileLength(fd, tellLength)), m_fd(fd), m_name(std::move(name)) {}

sf_count_t FileView::readAt(unsigned char* dst, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's own offset alone, so oggComplete() can scan from 0 without
        // moving this reader.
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

// Asks for the size afresh, so seeks from the end work even when the length was not told: -128 in
// a 1000-byte file gives 872.
sf_count_t FileView::endOffset(sf_count_t offset) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return st.st_size + offset;
}

bool FileView::oggComplete() const {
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

MemoryView::MemoryView(std::string_view bytes, bool tellLength)
    : SoundView(tellLength ? static_cast<sf_count_t>(bytes.size()) : SF_COUNT_MAX), m_bytes(bytes) {
}

bool MemoryView::canSeek(sf_count_t) const {
    return !spent();
}

sf_count_t MemoryView::readAt(unsigned char* dst, std::size_t count) {
    if (++m_calls > kMostCalls) {
        m_pos = SF_COUNT_MAX - 1; // past any length a parser compares with
        return 0;
    }
    const auto size = static_cast<sf_count_t>(m_bytes.size());
    // A position past the end gives a negative difference, clamped to 0: of 100 bytes, 20 asked at
    // 90 give 10, and at 150 none.
    const auto n = static_cast<std::size_t>(std::clamp<sf_count_t>(size - m_pos, 0, count));
    if (n < count) m_ended = true;
    std::copy_n(m_bytes.data() + std::min(m_pos, size), n, dst);
    m_pos += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}

sf_count_t MemoryView::endOffset(sf_count_t offset) const {
    return static_cast<sf_count_t>(m_bytes.size()) + offset;
}

// The min stops the unsigned subtraction wrapping when the header alone took more than kHeadBytes:
// 70000 kept leaves 0, 60000 leaves 5536.
std::size_t PipeView::room() const {
    if (m_opening) return SIZE_MAX - m_head.size();
    return kHeadBytes - std::min(kHeadBytes, m_head.size());
}

std::size_t PipeView::take(unsigned char* to, std::size_t want) {
    const std::size_t got = m_input.readSome(to, want);
    if (got == 0) m_ended = true;
    m_pages.feed(to, got);
    // Bytes are dropped only once the room is used up, and none are kept after that, so m_head
    // stays an unbroken prefix and its indexes are input offsets.
    m_head.insert(m_head.end(), to, to + std::min(got, room()));
    m_taken += static_cast<sf_count_t>(got);
    return got;
}

sf_count_t PipeView::readAt(unsigned char* dst, std::size_t count) {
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
            // With 1000 bytes taken and kept, a header read at 1000000 has a gap of 999000, over
            // the 64536 left, and stops without draining the pipe. After opening, the same gap is
            // read through.
            const auto gap = static_cast<std::size_t>(m_pos - m_taken);
            // The end, as far as the header knows.
            if (m_opening && gap > kHeadBytes - std::min(kHeadBytes, m_head.size())) break;
            unsigned char skipped[kSkipBytes];
            // Skipped bytes also pass through take(), so the Ogg check and m_taken miss none.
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

} // namespace kvel
