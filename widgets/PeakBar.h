// SPDX-License-Identifier: GPL-3.0-or-later
// A progress bar with a bar colour of its own, and a position that may lie beyond the range
// (it then shows the nearest end). The range is QProgressBar's minimum() to maximum().
#pragma once

#include <QColor>
#include <QProgressBar>

namespace kvel {

class PeakBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit PeakBar(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    // Applies the colour every time, also when it is unchanged.
    void setColor(QColor color);

    // The position that fills the bar: the range's maximum, with the position shown anew.
    void setFullScale(int value);
    int position() const { return m_position; }
    void setPosition(int position);

  private:
    void showPosition();
    QColor m_color = Qt::black;
    int m_position = 0;
};

} // namespace kvel
