// SPDX-License-Identifier: GPL-3.0-or-later
// The flat speed button and its exclusive groups.
#pragma once

#include <QToolButton>

namespace kvel {

// A flat speed button. Buttons of one parent with the same non-zero group index are exclusive:
// the pressed one is down, the others come up, and with allowAllUp off one always stays down.
// It reports every press, also of the button that is already down.
class SpeedButton : public QToolButton {
    Q_OBJECT
  public:
    explicit SpeedButton(QWidget* parent = nullptr);
    // A number of the program's choosing that the button carries.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool allowAllUp() const { return m_allowAllUp; }
    void setAllowAllUp(bool on);
    int groupIndex() const { return m_groupIndex; }
    void setGroupIndex(int index);
    // Down in its group (QAbstractButton::isDown is the press of the moment).
    bool downState() const { return isChecked(); }
    void setDownState(bool down);

  protected:
    void nextCheckState() override;
    void changeEvent(QEvent* event) override;

  private:
    void joinGroup();
    void releaseOthers();
    int m_tag = 0;
    bool m_allowAllUp = false;
    int m_groupIndex = 0;
};

} // namespace kvel
