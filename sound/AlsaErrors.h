// SPDX-License-Identifier: GPL-3.0-or-later
// ALSA and its plugins print their own error lines to standard error (a plugin that cannot reach
// its server, a device that is not there); the program says what matters in its own words. While
// a QuietAlsaErrors lives those lines go nowhere, and once the last one ends ALSA's handler is
// what it was before.
#pragma once

namespace kvel {

class QuietAlsaErrors {
  public:
    QuietAlsaErrors();
    ~QuietAlsaErrors();
    QuietAlsaErrors(const QuietAlsaErrors&) = delete;
    QuietAlsaErrors& operator=(const QuietAlsaErrors&) = delete;
};

} // namespace kvel
