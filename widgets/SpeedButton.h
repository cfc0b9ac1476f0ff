// The flat speed button and its exclusive groups.
#pragma once

#include <QToolButton>

// A flat speed button. Buttons of one parent with the same non-zero GroupIndex are exclusive:
// the pressed one is Down, the others come up, and with AllowAllUp off one always stays down.
// It reports every press, also of the button that is already down.
class SpeedButton : public QToolButton {
    Q_OBJECT
  public:
    explicit SpeedButton(QWidget* parent = nullptr);
    int Tag = 0;
    bool AllowAllUp = false;
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int index);
    bool Down() const { return isChecked(); }
    void setDownState(bool down);

  protected:
    void nextCheckState() override;

  private:
    void releaseOthers();
    int m_groupIndex = 0;
};
