#include "widgets/SpeedButton.h"

namespace kvel {

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void SpeedButton::setGroupIndex(int index) {
    m_groupIndex = index;
    setCheckable(index != 0);
}

void SpeedButton::setDownState(bool down) {
    if (m_groupIndex == 0) return;
    if (!down && !m_allowAllUp && isChecked()) return; // one of the group stays down
    setChecked(down);
    if (down) releaseOthers();
}

void SpeedButton::nextCheckState() {
    if (m_groupIndex == 0) return;
    if (isChecked()) {
        if (m_allowAllUp) setChecked(false);
        return;
    }
    setChecked(true);
    releaseOthers();
}

void SpeedButton::releaseOthers() {
    if (!parentWidget()) return;
    for (auto* other : parentWidget()->findChildren<SpeedButton*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->m_groupIndex == m_groupIndex) other->setChecked(false);
}

} // namespace kvel
