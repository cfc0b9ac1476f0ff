// SPDX-License-Identifier: GPL-3.0-or-later
// The up-down counter, and which of its arrows was pressed.
#pragma once

#include <QToolButton>
#include <QWidget>

namespace kvel {

enum class UpDownButton { Next, Previous };

// An up-down pair of arrows over a counter from minimum to maximum: the upper arrow steps to the
// next number, the lower to the previous. A press reports its arrow only when the counter
// changes.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    explicit UpDown(QWidget* parent = nullptr);
    int minimum() const { return m_minimum; }
    void setMinimum(int value) { m_minimum = value; }
    int maximum() const { return m_maximum; }
    void setMaximum(int value) { m_maximum = value; }
    int position() const { return m_position; }
    void setPosition(int position);
    QToolButton* upArrow() const { return m_up; }
    QToolButton* downArrow() const { return m_down; }
    void press(UpDownButton button);
  signals:
    void stepped(UpDownButton button);

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QToolButton* m_up;
    QToolButton* m_down;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
};

} // namespace kvel
