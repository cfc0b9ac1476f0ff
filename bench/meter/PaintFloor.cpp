// What the toolkit alone costs for the painting the window does: a QRasterWindow of the window's
// size (maximised by default, every read-out on view) that, ten times a second as blocks come,
// repaints the waveform's and the spectrum's plots, the activity gauge and the read-out strip
// with as much as they show, from no sound and no analysis. Kvel's live CPU is measured against
// this program's (scripts/measure-cpu.sh).
//
//   meter_paint_floor [--size WxH]
#include <QGuiApplication>
#include <QPainter>
#include <QPolygon>
#include <QRasterWindow>
#include <QRegion>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr int kBlockMs = 100;
constexpr int kWavePoints = 1600;
constexpr int kBars = 400;
// Where the window shows them, in its own coordinates.
const QRect kWavePlot(3, 8, 441, 248);
const QRect kSpectrumPlot(453, 8, 456, 249);
const QRect kGauge(11, 279, 10, 10);
const QRect kPeakText(1063, 59, 58, 22);
const QRect kCountText(1081, 116, 32, 13);
const QRect kTimeText(1076, 132, 53, 13);
const QRect kPeakBar(864, 320, 225, 17);

class PaintFloor : public QRasterWindow {
  public:
    PaintFloor() {
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_block;
            QRegion changed;
            for (const QRect& r :
                 {kWavePlot, kSpectrumPlot, kGauge, kPeakText, kCountText, kTimeText, kPeakBar})
                changed += r;
            update(changed);
        });
        m_tick.start(kBlockMs);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_block == 0) p.fillRect(QRect(QPoint(), size()), QColor(240, 240, 240));
        p.fillRect(kWavePlot, Qt::white);
        p.fillRect(kSpectrumPlot, Qt::white);
        // A waveform of as many points as a block, a new phase each block.
        QPolygon wave(kWavePoints);
        for (int i = 0; i < kWavePoints; ++i) {
            const double v = std::sin(2 * std::numbers::pi * (i + 7 * m_block) / 16.0);
            wave[i] = QPoint(kWavePlot.left() + i * kWavePlot.width() / kWavePoints,
                             kWavePlot.center().y() - static_cast<int>(v * kWavePlot.height() / 3));
        }
        p.setPen(QColor(0, 128, 0));
        p.drawPolyline(wave);
        // As many bars as the spectrum has, one of them tall.
        p.setPen(Qt::black);
        for (int j = 0; j < kBars; ++j) {
            const int x = kSpectrumPlot.left() + j * kSpectrumPlot.width() / kBars;
            const int h = j == 100 ? kSpectrumPlot.height() * 4 / 5 : (j + m_block) % 3;
            p.drawLine(x, kSpectrumPlot.bottom(), x, kSpectrumPlot.bottom() - h);
        }
        p.fillRect(kGauge, QColor(240, 240, 240));
        p.setBrush(QColor(0, 128, 0));
        p.drawPie(kGauge, 90 * 16, -static_cast<int>(m_block % 10) * 36 * 16);
        for (const QRect& r : {kPeakText, kCountText, kTimeText})
            p.fillRect(r, QColor(240, 240, 240));
        p.drawText(kPeakText, Qt::AlignLeft, QString::number(104864501 + m_block % 7));
        p.drawText(kCountText, Qt::AlignLeft, QString::number(m_block));
        p.drawText(kTimeText, Qt::AlignLeft, QStringLiteral("dT=    0ms"));
        p.fillRect(kPeakBar, QColor(240, 240, 240));
        p.fillRect(kPeakBar.adjusted(0, 0, -static_cast<int>(m_block % 5), 0), Qt::black);
    }

  private:
    QTimer m_tick;
    long m_block = 0;
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int w = 1280, h = 1024;
    const QStringList args = QGuiApplication::arguments();
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--size")));
    if (at > 0 && at + 1 < args.size()) std::sscanf(qPrintable(args[at + 1]), "%dx%d", &w, &h);
    PaintFloor window;
    window.setTitle(QStringLiteral("meter paint floor"));
    window.setGeometry(0, 0, w, h);
    window.show();
    return QGuiApplication::exec();
}
