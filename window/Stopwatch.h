// SPDX-License-Identifier: GPL-3.0-or-later
// How long the handling of one block takes, on a monotonic clock so that midnight and clock
// changes do not matter.
#pragma once

namespace kvel {

class Stopwatch {
  public:
    void start();
    // Since the last start.
    double seconds() const;

  private:
    double m_start = 0.0; // days, as the read-out has always kept it
};

} // namespace kvel
