// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/SpeedButton.h"

#include <QButtonGroup>
#include <QEvent>

#include <algorithm>

namespace kvel {

namespace {

constexpr const char* kGroupIndexProperty = "speedButtonGroupIndex";

// The QButtonGroup of a parent's buttons with one index, a child of the parent made by the first
// button that joins it.
QButtonGroup* groupOf(QWidget* parent, int index) {
    for (auto* group : parent->findChildren<QButtonGroup*>(Qt::FindDirectChildrenOnly))
        if (group->property(kGroupIndexProperty).toInt() == index) return group;
    auto* group = new QButtonGroup(parent);
    group->setProperty(kGroupIndexProperty, index);
    return group;
}

// QButtonGroup keeps one button of an exclusive group down, so a group is exclusive unless one of
// its buttons may come up by itself; such a group releases the others by hand.
void updateExclusive(QButtonGroup* group) {
    const QList<QAbstractButton*> buttons = group->buttons();
    group->setExclusive(std::none_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
        const auto* speedButton = qobject_cast<SpeedButton*>(b);
        return speedButton && speedButton->allowAllUp();
    }));
}

} // namespace

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void SpeedButton::setAllowAllUp(bool on) {
    m_allowAllUp = on;
    if (group()) updateExclusive(group());
}

void SpeedButton::setGroupIndex(int index) {
    m_groupIndex = index;
    setCheckable(index != 0);
    joinGroup();
}

void SpeedButton::setDownState(bool down) {
    if (m_groupIndex == 0) return;
    if (!down && !m_allowAllUp && isChecked()) return; // one of the group stays down
    setChecked(down);
    if (down) releaseOthers();
}

// In an exclusive group QButtonGroup comes here to press the button that is up and to release the
// one that was down; elsewhere the button does both itself.
void SpeedButton::nextCheckState() {
    if (m_groupIndex == 0) return;
    if (group() && group()->exclusive()) {
        QToolButton::nextCheckState();
        return;
    }
    if (isChecked()) {
        if (m_allowAllUp) setChecked(false);
        return;
    }
    setChecked(true);
    releaseOthers();
}

void SpeedButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::ParentChange) joinGroup();
}

void SpeedButton::joinGroup() {
    if (QButtonGroup* old = group()) {
        old->removeButton(this);
        updateExclusive(old);
    }
    if (m_groupIndex == 0 || !parentWidget()) return;
    QButtonGroup* joined = groupOf(parentWidget(), m_groupIndex);
    joined->addButton(this);
    updateExclusive(joined);
}

void SpeedButton::releaseOthers() {
    QButtonGroup* own = group();
    if (!own || own->exclusive()) return; // an exclusive group has done it
    for (QAbstractButton* other : own->buttons())
        if (other != this) other->setChecked(false);
}

} // namespace kvel
