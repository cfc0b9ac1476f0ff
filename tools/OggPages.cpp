// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/OggPages.h"

#include <cstring>

namespace kvel {

// Passes the bytes to libogg's page finder and remembers how the last whole page was flagged, so
// complete can judge the stream at any point.
OggPages::OggPages() {
    ogg_sync_init(&m_sync);
}

OggPages::~OggPages() {
    ogg_sync_clear(&m_sync);
}

void OggPages::feed(const unsigned char* p, std::size_t n) {
    if (n == 0 || m_lost) return;
    char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(n));
    std::memcpy(buffer, p, n);
    ogg_sync_wrote(&m_sync, static_cast<long>(n));
    ogg_page page;
    for (int got; (got = ogg_sync_pageout(&m_sync, &page)) != 0;) {
        if (got < 0) {
            m_lost = true;
            return;
        }
        // Overwritten by each page, so an earlier end flag does not count once more pages follow.
        m_lastEnds = ogg_page_eos(&page) != 0;
    }
}

bool OggPages::complete() const {
    // Nothing left over that is not yet a whole page.
    return !m_lost && m_lastEnds && m_sync.fill == m_sync.returned;
}

} // namespace kvel
