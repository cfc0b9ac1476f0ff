// The up-down counter, and which of its arrows was pressed.
#pragma once

#include <QToolButton>
#include <QWidget>

enum UpDownButton { btNext, btPrev };

// An up-down pair of arrows over a counter from Min to Max. A press reports its arrow only
// when the counter changes.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    explicit UpDown(QWidget* parent = nullptr);
    int Min = 0;
    int Max = 100;
    int Position() const { return m_position; }
    void setPosition(int position);
    QToolButton* upArrow() const { return m_up; }
    QToolButton* downArrow() const { return m_down; }
    void press(UpDownButton button);
  signals:
    void Click(UpDownButton button);

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QToolButton* m_up;
    QToolButton* m_down;
    int m_position = 0;
};
