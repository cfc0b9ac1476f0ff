// SPDX-License-Identifier: GPL-3.0-or-later
// What a program does with its display connection before its application object goes.
#pragma once

namespace kvel {

// Call after the last window has gone and before the application is destroyed: under Wayland it
// lets Qt's display threads finish what they have started, so that the application's destruction
// cannot wait for them forever. Elsewhere it does nothing.
void settleDisplayConnection();

} // namespace kvel
