// SPDX-License-Identifier: GPL-3.0-or-later
// What the toolkit alone costs for the painting the window does at each block: a QRasterWindow of
// the window's size that, ten times a second, repaints only the pixels the window repaints with a
// steady tone (the waveform's and the spectrum's plot areas, the activity gauge, the block count,
// and the peak's read-out as often as its text changes), at the window's places, in the window's
// colours and fonts, from no sound and no analysis. Kvel's live CPU is measured against this
// program's (scripts/measure-cpu.sh); give it the size the window has in the same run.
//
//   meter_paint_floor [--size WxH] [--peak-every N]
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace {

constexpr int kBlockMs = 100;        // ms, one block
constexpr int kBlockSamples = 1600;  // samples a block
constexpr int kTonePeriod = 16;      // samples: 1000 Hz at 16000 Hz
constexpr double kToneShare = 0.457; // of the half-height: ±16000 on a ±35000 axis
constexpr int kGaugeSteps = 10;      // pictures of the gauge, one a block in turn
constexpr int kDefaultPeakEvery = 7; // blocks: how often the peak's text changed with the tone
constexpr int kToneColumn = 102;     // px into the spectrum plot: 1000 of 0..4000 Hz
const QColor kFace(240, 240, 240);   // the window's and the panels' face
const QColor kGreen(0, 128, 0);      // the waveform's and the gauge's colour
// The window repaints these at every block, in its own coordinates (measured with
// QT_LOGGING_RULES=qt.widgets.painting=true): the plot areas inside the two charts' axes, the gauge
// and the block count; the peak's read-out when its text changes.
const QRect kWavePlot(53, 22, 376, 213);
const QRect kSpectrumPlot(485, 31, 409, 205);
const QRect kGauge(11, 279, 10, 10);
const QRect kCountText(1081, 116, 24, 13);
const QRect kPeakText(1063, 59, 109, 22);

QFont sansFont(int pixels) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    return f;
}

class PaintFloor : public QRasterWindow {
  public:
    explicit PaintFloor(int peakEvery) : m_peakEvery(peakEvery) {
        for (int i = 0; i < kBlockSamples + kTonePeriod; ++i)
            m_samples[i] =
                static_cast<int>(std::lround(kToneShare * (kWavePlot.height() / 2) *
                                             std::sin(2 * std::numbers::pi * i / kTonePeriod)));
        // The window keeps the gauge's pictures too, and puts one on screen at each block.
        for (int step = 0; step < kGaugeSteps; ++step) {
            QImage& picture = m_gauge[step];
            picture = QImage(kGauge.size(), QImage::Format_RGB32);
            picture.fill(kFace);
            QPainter p(&picture);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(picture.rect().adjusted(0, 0, -1, -1));
            p.setBrush(kGreen);
            p.drawPie(picture.rect().adjusted(0, 0, -1, -1), 90 * 16, -step * 360 * 16 / 10);
        }
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_block;
            QRegion changed = everyBlock();
            if (m_block % m_peakEvery == 0) changed += kPeakText;
            update(changed & QRect(QPoint(), size()));
        });
        m_tick.start(kBlockMs);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        // An expose paints everything once; a block only its rectangles.
        const bool exposed = !(event->region() - (everyBlock() + kPeakText)).isEmpty();
        const QRegion region = exposed ? QRegion(QRect(QPoint(), size())) : event->region();
        QPainter p(this);
        if (exposed) p.fillRect(QRect(QPoint(), size()), kFace);
        if (region.intersects(kWavePlot)) paintWave(p);
        if (region.intersects(kSpectrumPlot)) paintSpectrum(p);
        if (region.intersects(kGauge))
            p.drawImage(kGauge.topLeft(), m_gauge[m_block % kGaugeSteps]);
        if (region.intersects(kCountText)) paintCount(p);
        if (region.intersects(kPeakText)) paintPeak(p);
    }

  private:
    // What a block repaints, but for the peak's read-out.
    static QRegion everyBlock() { return QRegion(kWavePlot) + kSpectrumPlot + kGauge + kCountText; }

    // One whole-pixel run a column, from the lowest to the highest of its samples and the last of
    // the column before: the pixels a polyline of the block's samples covers. A one-pixel-wide
    // fillRect a run is Qt's cheapest way to them (a 1600-point polyline took 0.9 ms a block,
    // drawLines of the runs 0.45 ms).
    void paintWave(QPainter& p) {
        p.fillRect(kWavePlot, Qt::white);
        const int* samples = m_samples.data() + m_block * 7 % kTonePeriod;
        const int mid = kWavePlot.center().y();
        const int columns = kWavePlot.width();
        int last = samples[0];
        for (int x = 0; x < columns; ++x) {
            const int from = x * kBlockSamples / columns;
            const int to = (x + 1) * kBlockSamples / columns;
            int low = last, high = last;
            for (int i = from; i < to; ++i) {
                low = std::min(low, samples[i]);
                high = std::max(high, samples[i]);
            }
            last = samples[to - 1];
            p.fillRect(kWavePlot.left() + x, mid - high, 1, high - low + 1, kGreen);
        }
    }

    // A bar a column, as the window's spectrum has with the tone: three tall ones at 1000 Hz, a
    // few short ones at its harmonics, a pixel for every other.
    void paintSpectrum(QPainter& p) {
        p.fillRect(kSpectrumPlot, Qt::white);
        const int bottom = kSpectrumPlot.bottom();
        const int tall = kSpectrumPlot.height() * 17 / 20 - static_cast<int>(m_block % 2);
        for (int x = 0; x < kSpectrumPlot.width(); ++x) {
            int height = 0;
            if (std::abs(x - kToneColumn) <= 1)
                height = x == kToneColumn ? tall + 30 : tall;
            else if (x > 0 && x % (kToneColumn / 2) == 0)
                height = 2;
            const int left = kSpectrumPlot.left() + x;
            p.fillRect(left, bottom - height, 1, height + 1, Qt::black);
        }
    }

    void paintCount(QPainter& p) {
        p.fillRect(kCountText, kFace);
        p.setFont(m_countFont);
        p.setPen(Qt::black);
        p.drawText(kCountText.left(), kCountText.top() + 10,
                   QString::number(m_block).rightJustified(5, QLatin1Char(' ')));
    }

    void paintPeak(QPainter& p) {
        p.fillRect(kPeakText, kFace);
        p.setFont(m_peakFont);
        p.setPen(Qt::black);
        p.drawText(kPeakText.left(), kPeakText.top() + 18,
                   QString::number(83169975 + m_block / m_peakEvery % 7));
    }

    QTimer m_tick;
    long m_block = 0;
    int m_peakEvery;
    std::array<int, kBlockSamples + kTonePeriod> m_samples{};
    std::array<QImage, kGaugeSteps> m_gauge;
    QFont m_countFont = sansFont(11);
    QFont m_peakFont = sansFont(19);
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int w = 1280, h = 1024, peakEvery = kDefaultPeakEvery;
    const QStringList args = QGuiApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--size"))
            std::sscanf(qPrintable(args[i + 1]), "%dx%d", &w, &h);
        else if (args[i] == QLatin1String("--peak-every"))
            peakEvery = std::max(1, args[i + 1].toInt());
    }
    PaintFloor window(peakEvery);
    window.setTitle(QStringLiteral("meter paint floor"));
    window.setGeometry(0, 0, w, h);
    window.show();
    return QGuiApplication::exec();
}
