// SPDX-License-Identifier: GPL-3.0-or-later
// The pie gauge and the pictures it keeps of its positions.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <map>

namespace kvel {

class BevelPanel;

// A pie gauge: the share of the circle filled is (progress - minValue) / (maxValue - minValue).
class PieGauge : public QWidget {
    Q_OBJECT
  public:
    explicit PieGauge(QWidget* parent = nullptr);
    QColor foreColor() const { return m_foreColor; }
    void setForeColor(QColor color) { m_foreColor = color; }
    QColor backColor() const { return m_backColor; }
    void setBackColor(QColor color) { m_backColor = color; }
    int minValue() const { return m_minValue; }
    void setMinValue(int value) { m_minValue = value; }
    int maxValue() const { return m_maxValue; }
    void setMaxValue(int value) { m_maxValue = value; }
    int progress() const { return m_progress; }
    // Held within minValue to maxValue.
    void setProgress(int progress);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

  private:
    BevelPanel* panelBehind() const;
    // What a picture of the gauge depends on besides the position.
    struct Look {
        QSize size;
        qreal ratio = 0;
        QColor fore, back;
        int minValue = 0, maxValue = 0;
        qint64 behind = 0; // the panel's picture
        QPoint at;         // on the panel
        bool operator==(const Look&) const = default;
    };
    Look currentLook() const;
    QPixmap picture(const Look& look) const;
    QColor m_foreColor = Qt::black;
    QColor m_backColor = Qt::white;
    int m_minValue = 0;
    int m_maxValue = 100;
    int m_progress = 0;
    // The gauge moves at every block through a few positions: each one is painted once.
    Look m_look;
    std::map<int, QPixmap> m_pictures;
};

} // namespace kvel
