// SPDX-License-Identifier: GPL-3.0-or-later
// The scroll bar that keeps its picture between paints.
#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QStyle>

namespace kvel {

// A scroll bar that keeps its picture until its state changes. The charts it overlaps are
// redrawn ten times a second, and each time the style would draw the bar anew.
class ScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

  private:
    void drawPicture();
    QPixmap m_picture;
    bool m_stale = true;
    QStyle::SubControl m_pressed = QStyle::SC_None;
};

} // namespace kvel
