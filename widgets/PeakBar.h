// A progress bar with a bar colour of its own, and a position that may lie beyond the range
// (it then shows the nearest end).
#pragma once

#include <QColor>
#include <QProgressBar>

class PeakBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit PeakBar(QWidget* parent = nullptr);

    QColor Color() const { return m_color; }
    // Applies the colour every time, also when it is unchanged.
    void setColor(QColor color);

    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    void setMin(int value) { setMinimum(value); }
    void setMax(int value);
    int Position() const { return m_position; }
    void setPosition(int position);

  private:
    void showPosition();
    QColor m_color = Qt::black;
    int m_position = 0;
};
