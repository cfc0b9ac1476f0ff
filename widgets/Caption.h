// SPDX-License-Identifier: GPL-3.0-or-later
// The caption a user sees on a control: a button's or a label's text, a group's title, a panel's
// caption; empty for any other control.
#pragma once

#include "widgets/BevelPanel.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace kvel {

inline QString captionOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* p = qobject_cast<const BevelPanel*>(w)) return p->caption();
    return QString();
}

} // namespace kvel
