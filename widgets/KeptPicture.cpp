// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/KeptPicture.h"

#include <QWidget>

namespace kvel {

// Allocates device pixels, then sets the ratio so that painters keep using widget coordinates.
QPixmap blankPicture(const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap picture(widget.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    // A new QPixmap starts with undefined pixels.
    picture.fill(Qt::transparent);
    return picture;
}

} // namespace kvel
