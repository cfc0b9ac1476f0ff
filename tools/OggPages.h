// SPDX-License-Identifier: GPL-3.0-or-later
// Follows the pages of an Ogg stream as its bytes go by (libogg), to tell one that ends with its
// last page (flagged end of stream) from one cut off: libsndfile's log says the same of some
// whole files too.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>

namespace kvel {

class OggPages {
  public:
    OggPages();
    ~OggPages();
    OggPages(const OggPages&) = delete;
    OggPages& operator=(const OggPages&) = delete;

    void feed(const unsigned char* p, std::size_t n);
    // Every byte so far belonged to a whole page, and the last one ends the stream.
    bool complete() const;

  private:
    ogg_sync_state m_sync{};
    bool m_lost = false;     // bytes were skipped to find a page
    bool m_lastEnds = false; // the last whole page ends its stream
};

} // namespace kvel
