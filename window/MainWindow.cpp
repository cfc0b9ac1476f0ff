// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/MainWindow.h"

#include "sound/Capture.h"
#include "sound/Tone.h"
#include "text/Captions.h"
#include "text/Fields.h"
#include "widgets/ErrorBox.h"
#include "window/HelpWindow.h"
#include "window/Stopwatch.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kvel {

namespace {

constexpr long double kZoomFactor = 1.2L; // per press of the waveform's zoom
constexpr double kWaveLimit = 35000;      // the waveform range's widest end, PCM counts
constexpr double kWaveNarrowest = 10;     // and its narrowest, PCM counts

const QString kNoInput = QString::fromUtf8(kNoInputCaption);
const QString kInputLost = QString::fromUtf8(kInputLostCaption);
constexpr qint64 kDropCaptionMs = 5000; // how long the caption of lost blocks stays

QString caption(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

MainWindow::MainWindow(QStringList arguments, ToneHardware* beep) : m_tone(beep) {
    if (arguments.isEmpty()) arguments = QCoreApplication::arguments();
    m_firstArgument = arguments.value(1);

    createControls();
    bindEvents();
    m_capture = new Capture(this);
    m_capture->deliverBlocksTo(
        guarded<Capture::Block>([this](Capture::Block block) { onBlockCaptured(block); }));
    m_capture->reportTroubleTo(guarded<CaptureTrouble, std::uint64_t>(
        [this](CaptureTrouble trouble, std::uint64_t dropped) {
            switch (trouble) {
            case CaptureTrouble::NoDevice:
                // A start that runs keeps what the waveform says until its first block comes.
                showInputTrouble(kNoInput);
                break;
            case CaptureTrouble::InputLost:
                showInputTrouble(kInputLost);
                break;
            case CaptureTrouble::BlocksLost:
                // The blocks come again at once after a stall, so this caption stays a while.
                showInputTrouble(caption(blocksLostCaption(dropped)), kDropCaptionMs);
                break;
            }
        }));
}

MainWindow::~MainWindow() {
    // Before the controls go: the capture layer delivers to them.
    delete m_capture;
}

void MainWindow::terminateProgram() {
    // Taken once: a finalisation that ends up here again only exits.
    if (std::function<void()> finalise = std::exchange(m_finalise, nullptr)) finalise();
    std::fflush(nullptr);
    std::exit(0);
}

void MainWindow::bindEvents() {
    connect(m_helpButton, &QAbstractButton::clicked, this, guarded([this] { onHelpClicked(); }));
    connect(m_lineCheckBox, &QAbstractButton::clicked, this, guarded([this] { onLineToggled(); }));
    connect(m_bufferedCheckBox, &QAbstractButton::clicked, this,
            guarded([this] { onBufferedToggled(); }));
    connect(m_logCheckBox, &QAbstractButton::clicked, this, guarded([this] { onLogToggled(); }));
    connect(m_gainScrollBar, &QScrollBar::valueChanged, this, guarded([this] { onGainChanged(); }));
    connect(m_brightnessScrollBar, &QScrollBar::valueChanged, this,
            guarded([this] { onGainChanged(); }));
    connect(m_markerScrollBar, &QScrollBar::valueChanged, this,
            guarded([this] { onMarkerMoved(); }));
    connect(m_peakLabel, &ClickableLabel::clicked, this, guarded([this] { onPeakClicked(); }));
    connect(m_resetButton, &QAbstractButton::clicked, this, guarded([this] { onResetClicked(); }));
    connect(m_resolutionGroup, &RadioGroup::picked, this,
            guarded([this] { onResolutionChosen(); }));
    connect(m_fullRangeButton, &QAbstractButton::clicked, this,
            guarded([this] { onFullRangeClicked(); }));
    connect(m_autoRangeButton, &QAbstractButton::clicked, this,
            guarded([this] { onAutoRangeClicked(); }));
    connect(m_waveZoomUpDown, &UpDown::stepped, this,
            guarded<UpDownButton>([this](UpDownButton b) { onWaveZoomStepped(b); }));
    for (SpeedButton* b :
         {m_decade0Button, m_decade20Button, m_decade40Button, m_decade60Button, m_decade80Button})
        connect(b, &QAbstractButton::clicked, this, guarded([this, b] { onDecadeChosen(*b); }));
    connect(m_startButton, &QAbstractButton::clicked, this, guarded([this] { onStartClicked(); }));
    connect(m_stopButton, &QAbstractButton::clicked, this, guarded([this] { onStopClicked(); }));
    connect(m_haltButton, &QAbstractButton::clicked, this, guarded([this] { onHaltClicked(); }));
}

void MainWindow::onCreated() {
    m_tone.play(800, 50);
    if (m_firstArgument != QLatin1String("tq")) {
        m_tone.setSoundEnabled(false);
        // The window system chooses the place; the size stays.
        setAttribute(Qt::WA_Moved, false);
        setOuterSize(QSize(959, 357));
    } else {
        keepOnScreen();
    }
    ChartSeries& wave = m_waveformChart->series(0);
    const std::span<const long double> window = m_analyser.windowWeights();
    for (std::size_t k = 0; k < window.size(); ++k)
        wave.addXY(static_cast<double>(k), static_cast<double>(window[k] * 10000));
}

// The designed place was made for a screen of unscaled pixels; a scaled screen has fewer of them
// (a 1920-pixel one at scale 2 is 960 wide), and the window would reach past its edge.
void MainWindow::keepOnScreen() {
    const QRect frame = frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    // Moved just enough; a window longer than the screen keeps its designed place that way.
    auto within = [](int at, int length, int start, int space) {
        return length > space ? at : std::clamp(at, start, start + space - length);
    };
    const QPoint at(within(frame.x(), frame.width(), room.x(), room.width()),
                    within(frame.y(), frame.height(), room.y(), room.height()));
    if (at != frame.topLeft()) move(pos() + (at - frame.topLeft()));
}

void MainWindow::onHelpClicked() {
    if (!m_help) return;
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void MainWindow::onLineToggled() {
    m_spectrumChart->series(1).clear();
    m_spectrumChart->series(0).clear();
}

void MainWindow::onBufferedToggled() {
    m_waveformChart->setBufferedDisplay(m_bufferedCheckBox->isChecked());
}

// Serves both bars, and always reads the gain bar.
void MainWindow::onGainChanged() {
    m_analyser.setGain(100 - m_gainScrollBar->value());
    m_gainLabel->setCaption(caption(floatToField(m_analyser.settings().gain, 3, 0)));
}

void MainWindow::onPeakClicked() {
    m_analyser.resetPeak();
}

void MainWindow::onMarkerMoved() {
    const std::int32_t f = m_markerScrollBar->value() * 10; // Hz
    const QString text = caption(intToField(f, 4));
    ChartSeries& marker = m_spectrumChart->series(2);
    marker.clear();
    marker.addXY(f, -10, QString());
    marker.addXY(f, 116, text); // the axis ends at 120
    m_markerLabel->setCaption(text + QStringLiteral(" Гц"));
}

void MainWindow::onResetClicked() {
    PaintCanvas& canvas = m_spectrumImage->canvas();
    canvas.setBrushStyle(Qt::SolidPattern);
    canvas.setBrushColor(Qt::white);
    canvas.setPenWidth(6);
    canvas.setPenColor(Qt::white);
    canvas.drawRectangle(0, 0, m_spectrumImage->width() - 1, m_spectrumImage->height() - 1);
}

// The item captions read 50 and 100 where the steps set are 30 and 40 Hz.
void MainWindow::onResolutionChosen() {
    std::int32_t step = m_analyser.frequencyStep();
    switch (m_resolutionGroup->itemIndex()) {
    case 0:
        step = 10;
        break;
    case 1:
        step = 20;
        break;
    case 2:
        step = 30;
        break;
    case 3:
        step = 40;
        break;
    default:
        break;
    }
    m_analyser.setStep(step);
}

void MainWindow::onLogToggled() {
    m_spectrumChart->leftAxis().setLogarithmic(m_logCheckBox->isChecked());
}

void MainWindow::onFullRangeClicked() {
    m_waveformChart->leftAxis().setMaximum(kWaveLimit);
    m_waveformChart->leftAxis().setMinimum(-kWaveLimit);
}

void MainWindow::onAutoRangeClicked() {
    double v = m_waveformChart->maxLeftAxisValue();
    // A block wholly below zero (a microphone's offset) has a negative top: the symmetric range
    // then reaches its deepest sample, so the trace stays inside the chart.
    if (v < 0) v = -m_waveformChart->minLeftAxisValue();
    const double top = static_cast<double>(v * kZoomFactor);
    ChartAxis& axis = m_waveformChart->leftAxis();
    // The setters refuse a crossed range: move first the end that cannot cross the other.
    if (top >= axis.minimum()) {
        axis.setMaximum(top);
        axis.setMinimum(static_cast<double>(-(v * kZoomFactor)));
    } else {
        axis.setMinimum(static_cast<double>(-(v * kZoomFactor)));
        axis.setMaximum(top);
    }
}

void MainWindow::onWaveZoomStepped(UpDownButton button) {
    ChartAxis& axis = m_waveformChart->leftAxis();
    if (button == UpDownButton::Next) {
        axis.setMaximum(static_cast<double>(axis.maximum() * kZoomFactor));
        if (axis.maximum() > kWaveLimit) axis.setMaximum(kWaveLimit);
    } else if (button == UpDownButton::Previous) {
        axis.setMaximum(static_cast<double>(axis.maximum() / kZoomFactor));
        if (axis.maximum() < kWaveNarrowest) axis.setMaximum(kWaveNarrowest);
    } else {
        return;
    }
    axis.setMinimum(-axis.maximum());
}

// Serves all five decade buttons; the pressed one's Tag is the factor.
void MainWindow::onDecadeChosen(const SpeedButton& button) {
    m_analyser.setLevel(button.tag());
}

void MainWindow::onActivated() {
    startRecording();
}

void MainWindow::onStartClicked() {
    startRecording();
}

void MainWindow::onStopClicked() {
    stopRecording();
    terminateProgram();
}

void MainWindow::onHaltClicked() {
    terminateProgram();
}

void MainWindow::startRecording() {
    m_capture->start(m_captureSource);
}

void MainWindow::showInputTrouble(const QString& text, qint64 holdMs) {
    if (!m_captionClock.isValid()) m_captionClock.start();
    m_captionUntilMs = m_captionClock.elapsed() + holdMs;
    m_waveformChart->setCaption(text);
    // Read out by assistive technology in place of the chart's hint while it lasts.
    m_waveformChart->setAccessibleDescription(text.isEmpty() ? m_waveformChart->toolTip() : text);
}

void MainWindow::onBlockCaptured(std::span<const std::int16_t, kBlockSamples> block) {
    m_stopwatch.start();
    if (!m_waveformChart->caption().isEmpty() && m_captionClock.elapsed() >= m_captionUntilMs)
        showInputTrouble(QString()); // blocks flow again
    // The analyser reads the block where it was recorded; the copy is the window's latest.
    if (m_playCheckBox->isChecked()) processBlock(block);
    std::ranges::copy(block, m_captureBlock.begin());
    m_activityGauge->setProgress(m_analyser.blockCount() % 10);
    m_cycleTimeLabel->setCaption(
        caption("dT= " + floatToField(m_stopwatch.seconds() * 1000, 5, 0) + "ms"));
}

void MainWindow::processBlock(std::span<const std::int16_t, kBlockSamples> block) {
    // The cycle reads these boxes afresh on every block.
    m_analyser.setWindowOn(m_windowCheckBox->isChecked());
    m_analyser.setPowerReading(m_readingGroup->itemIndex() == 1);
    m_analyser.setFillFramesFirst(m_framesFirstCheckBox->isChecked());
    m_analyser.setPlotFromZero(m_plotCheckBox->isChecked());
    const BlockResult result = m_analyser.process(block);

    m_blockCountLabel->setCaption(caption(intToField(result.countBefore, 5)));
    if (m_waveformCheckBox->isChecked()) {
        ChartSeries& wave = m_waveformChart->series(0);
        wave.clear();
        wave.addXYs(kBlockSamples,
                    [block](int i) { return std::pair<double, double>(i, block[i]); });
    }
    for (const FrameResult& frame : result.completed()) {
        m_peakLabel->setCaption(caption(frame.peak.text));
        m_peakBar->setPosition(frame.peak.barPosition);
        plotSpectrum(frame);
    }
}

void MainWindow::plotSpectrum(const FrameResult& frame) {
    ChartSeries& target = m_spectrumChart->series(m_lineCheckBox->isChecked() ? 1 : 0);
    target.clear();
    const std::span<const SpectrumPoint> points = frame.plot();
    target.addXYs(static_cast<int>(points.size()),
                  [points](int i) { return std::pair(points[i].x, points[i].y); });
}

void MainWindow::stopRecording() {
    m_capture->stop();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = DesignedWindow::event(event);
    if (event->type() == QEvent::WindowActivate) runGuarded([this] { onActivated(); });
    return handled;
}

// A compositor need not make a new window active (Wayland's often do not, and one without a seat
// never does), so recording starts when the window is first shown; every activation after that
// still starts it when it is not running.
void MainWindow::showEvent(QShowEvent* event) {
    DesignedWindow::showEvent(event);
    if (std::exchange(m_shownOnce, true)) return;
    runGuarded([this] { startRecording(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever else is open.
    event->accept();
    QCoreApplication::quit();
}

} // namespace kvel
