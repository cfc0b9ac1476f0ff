// The pie gauge and the pictures it keeps of its positions.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <map>

class BevelPanel;

// A pie gauge: the share of the circle filled is (Progress - MinValue) / (MaxValue - MinValue).
class PieGauge : public QWidget {
    Q_OBJECT
  public:
    explicit PieGauge(QWidget* parent = nullptr);
    QColor ForeColor = Qt::black;
    QColor BackColor = Qt::white;
    int MinValue = 0;
    int MaxValue = 100;
    int Progress() const { return m_progress; }
    // Held within MinValue to MaxValue.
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
    int m_progress = 0;
    // The gauge moves at every block through a few positions: each one is painted once.
    Look m_look;
    std::map<int, QPixmap> m_pictures;
};
