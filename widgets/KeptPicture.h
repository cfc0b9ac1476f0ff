// SPDX-License-Identifier: GPL-3.0-or-later
// The blank picture a control draws itself into once and keeps for its next paints.
#pragma once

#include <QPixmap>

class QWidget;

namespace kvel {

// A transparent picture of the widget's size at its pixel ratio.
QPixmap blankPicture(const QWidget& widget);

} // namespace kvel
