// SPDX-License-Identifier: GPL-3.0-or-later
// The window's fonts. The designed faces do not exist here: the sans faces become DejaVu Sans
// and the typewriter face DejaVu Sans Mono, at the same pixel sizes, both with Cyrillic.
#pragma once

#include <QFont>

namespace kvel {

inline QFont sansFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

inline QFont monoFont(int pixels) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(pixels);
    return f;
}

} // namespace kvel
