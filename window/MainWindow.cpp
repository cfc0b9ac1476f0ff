#include "window/MainWindow.h"

#include "sound/Capture.h"
#include "sound/CaptureDevice.h"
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

namespace {

constexpr long double kZoomFactor = 1.2L; // per press of the waveform's zoom
constexpr double kWaveLimit = 35000;      // the waveform range's widest end, PCM counts
constexpr double kWaveNarrowest = 10;     // and its narrowest, PCM counts

const QString kNoInput = QString::fromUtf8(kvel::kNoInputCaption);
const QString kInputLost = QString::fromUtf8(kvel::kInputLostCaption);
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
    m_capture = new kvel::Capture(this);
    m_capture->deliverBlocksTo(kvel::guarded<kvel::Capture::Block>(
        [this](kvel::Capture::Block block) { OnWaveIn(block); }));
    m_capture->reportTroubleTo(kvel::guarded<kvel::CaptureTrouble, std::uint64_t>(
        [this](kvel::CaptureTrouble trouble, std::uint64_t dropped) {
            switch (trouble) {
            case kvel::CaptureTrouble::NoDevice:
                // A start that runs keeps what the waveform says until its first block comes.
                showInputTrouble(kNoInput);
                break;
            case kvel::CaptureTrouble::InputLost:
                showInputTrouble(kInputLost);
                break;
            case kvel::CaptureTrouble::BlocksLost:
                // The blocks come again at once after a stall, so this caption stays a while.
                showInputTrouble(caption(kvel::blocksLostCaption(dropped)), kDropCaptionMs);
                break;
            }
        }));
}

MainWindow::~MainWindow() {
    // Before the controls go: the capture layer delivers to them.
    delete m_capture;
}

void MainWindow::TerminateProgram() {
    // Taken once: a finalisation that ends up here again only exits.
    if (std::function<void()> finalise = std::exchange(m_finalise, nullptr)) finalise();
    std::fflush(nullptr);
    std::exit(0);
}

void MainWindow::bindEvents() {
    using kvel::guarded;
    connect(helpButton, &QAbstractButton::clicked, this,
            guarded([this] { helpButtonClick(helpButton); }));
    connect(CheckBox_FastLine, &QAbstractButton::clicked, this,
            guarded([this] { CheckBox_FastLineClick(CheckBox_FastLine); }));
    connect(CheckBox_Buf, &QAbstractButton::clicked, this,
            guarded([this] { CheckBox_BufClick(CheckBox_Buf); }));
    connect(CheckBox_Log, &QAbstractButton::clicked, this,
            guarded([this] { CheckBox_LogClick(CheckBox_Log); }));
    connect(ScrollBar_Usilen, &QScrollBar::valueChanged, this,
            guarded([this] { ScrollBar_UsilenChange(ScrollBar_Usilen); }));
    connect(ScrollBar_Jrkost, &QScrollBar::valueChanged, this,
            guarded([this] { ScrollBar_UsilenChange(ScrollBar_Jrkost); }));
    connect(ScrollBar_F, &QScrollBar::valueChanged, this,
            guarded([this] { ScrollBar_FChange(ScrollBar_F); }));
    connect(peakLabel, &kvel::ClickableLabel::clicked, this,
            guarded([this] { peakLabelClick(peakLabel); }));
    connect(resetButton, &QAbstractButton::clicked, this,
            guarded([this] { resetButtonClick(resetButton); }));
    connect(RadioGroup_dF, &kvel::RadioGroup::picked, this,
            guarded([this] { RadioGroup_dFClick(RadioGroup_dF); }));
    connect(SButton_UrSignMaksOs, &QAbstractButton::clicked, this,
            guarded([this] { SButton_UrSignMaksOsClick(SButton_UrSignMaksOs); }));
    connect(SButton_UsSignAwto, &QAbstractButton::clicked, this,
            guarded([this] { SButton_UsSignAwtoClick(SButton_UsSignAwto); }));
    connect(waveZoomUpDown, &kvel::UpDown::stepped, this,
            guarded<kvel::UpDownButton>(
                [this](kvel::UpDownButton b) { waveZoomUpDownClick(waveZoomUpDown, b); }));
    for (kvel::SpeedButton* b :
         {SButton_Us_00dB, SButton_Us_20dB, SButton_Us_40dB, SButton_Us_60db, decade80Button})
        connect(b, &QAbstractButton::clicked, this,
                guarded([this, b] { SButton_Us_00dBClick(b); }));
    connect(startButton, &QAbstractButton::clicked, this,
            guarded([this] { startButtonClick(startButton); }));
    connect(stopButton, &QAbstractButton::clicked, this,
            guarded([this] { stopButtonClick(stopButton); }));
    connect(haltButton, &QAbstractButton::clicked, this,
            guarded([this] { haltButtonClick(haltButton); }));
}

void MainWindow::FormCreate(QObject*) {
    m_tone.PlayTone(800, 50);
    if (m_firstArgument != QLatin1String("tq")) {
        m_tone.SoundEnabled = false;
        // The window system chooses the place; the size stays.
        setAttribute(Qt::WA_Moved, false);
        setOuterSize(QSize(959, 357));
    } else {
        keepOnScreen();
    }
    kvel::ChartSeries& wave = Chart_Uin->series(0);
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

void MainWindow::helpButtonClick(QObject*) {
    if (!m_help) return;
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void MainWindow::CheckBox_FastLineClick(QObject*) {
    Chart_Spektr->series(1).clear();
    Chart_Spektr->series(0).clear();
}

void MainWindow::CheckBox_BufClick(QObject*) {
    Chart_Uin->setBufferedDisplay(CheckBox_Buf->isChecked());
}

// Serves both bars, and always reads the gain bar.
void MainWindow::ScrollBar_UsilenChange(QObject*) {
    m_analyser.setGain(100 - ScrollBar_Usilen->value());
    Label_UsilKvel->setCaption(caption(FloatToField(3, 0, m_analyser.settings().gain)));
}

void MainWindow::peakLabelClick(QObject*) {
    m_analyser.resetPeak();
}

void MainWindow::ScrollBar_FChange(QObject*) {
    const std::int32_t f = ScrollBar_F->value() * 10; // Hz
    const QString text = caption(IntToField(f, 4));
    kvel::ChartSeries& marker = Chart_Spektr->series(2);
    marker.clear();
    marker.addXY(f, -10, QString());
    marker.addXY(f, 116, text); // the axis ends at 120
    Label_Fr->setCaption(text + QStringLiteral(" Гц"));
}

void MainWindow::resetButtonClick(QObject*) {
    kvel::PaintCanvas& canvas = PaintBox_Spekt->canvas();
    canvas.setBrushStyle(Qt::SolidPattern);
    canvas.setBrushColor(Qt::white);
    canvas.setPenWidth(6);
    canvas.setPenColor(Qt::white);
    canvas.drawRectangle(0, 0, PaintBox_Spekt->width() - 1, PaintBox_Spekt->height() - 1);
}

// The item captions read 50 and 100 where the steps set are 30 and 40 Hz.
void MainWindow::RadioGroup_dFClick(QObject*) {
    std::int32_t step = m_analyser.FreqStep();
    switch (RadioGroup_dF->itemIndex()) {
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

void MainWindow::CheckBox_LogClick(QObject*) {
    Chart_Spektr->leftAxis().setLogarithmic(CheckBox_Log->isChecked());
}

void MainWindow::SButton_UrSignMaksOsClick(QObject*) {
    Chart_Uin->leftAxis().setMaximum(kWaveLimit);
    Chart_Uin->leftAxis().setMinimum(-kWaveLimit);
}

void MainWindow::SButton_UsSignAwtoClick(QObject*) {
    const double v = Chart_Uin->maxLeftAxisValue();
    Chart_Uin->leftAxis().setMaximum(static_cast<double>(v * kZoomFactor));
    Chart_Uin->leftAxis().setMinimum(static_cast<double>(-(v * kZoomFactor)));
}

void MainWindow::waveZoomUpDownClick(QObject*, kvel::UpDownButton Button) {
    kvel::ChartAxis& axis = Chart_Uin->leftAxis();
    if (Button == kvel::UpDownButton::Next) {
        axis.setMaximum(static_cast<double>(axis.maximum() * kZoomFactor));
        if (axis.maximum() > kWaveLimit) axis.setMaximum(kWaveLimit);
    } else if (Button == kvel::UpDownButton::Previous) {
        axis.setMaximum(static_cast<double>(axis.maximum() / kZoomFactor));
        if (axis.maximum() < kWaveNarrowest) axis.setMaximum(kWaveNarrowest);
    } else {
        return;
    }
    axis.setMinimum(-axis.maximum());
}

// Serves all five decade buttons; the pressed one's Tag is the factor.
void MainWindow::SButton_Us_00dBClick(QObject* Sender) {
    m_analyser.setLevel(static_cast<kvel::SpeedButton*>(Sender)->tag());
}

void MainWindow::FormActivate(QObject*) {
    StartWaveIn();
}

void MainWindow::startButtonClick(QObject*) {
    StartWaveIn();
}

void MainWindow::stopButtonClick(QObject*) {
    StopWaveIn();
    TerminateProgram();
}

void MainWindow::haltButtonClick(QObject*) {
    TerminateProgram();
}

kvel::CaptureDevice* MainWindow::captureDevice() const {
    return &m_capture->device();
}

void MainWindow::StartWaveIn() {
    m_capture->start(m_captureSource);
}

void MainWindow::showInputTrouble(const QString& text, qint64 holdMs) {
    if (!m_captionClock.isValid()) m_captionClock.start();
    m_captionUntilMs = m_captionClock.elapsed() + holdMs;
    Chart_Uin->setCaption(text);
    // Read out by assistive technology in place of the chart's hint while it lasts.
    Chart_Uin->setAccessibleDescription(text.isEmpty() ? Chart_Uin->toolTip() : text);
}

void MainWindow::OnWaveIn(std::span<const std::int16_t, kBlockSamples> block) {
    m_stopwatch.StartStopwatch();
    if (!Chart_Uin->caption().isEmpty() && m_captionClock.elapsed() >= m_captionUntilMs)
        showInputTrouble(QString()); // blocks flow again
    std::ranges::copy(block, m_captureBlock.begin());
    if (CheckBox_Play->isChecked()) ProcessBlock(m_captureBlock);
    activityGauge->setProgress(m_analyser.BlockCount() % 10);
    Labe_Time->setCaption(
        caption("dT= " + FloatToField(5, 0, m_stopwatch.StopwatchSeconds() * 1000) + "ms"));
}

void MainWindow::ProcessBlock(std::span<const std::int16_t, kBlockSamples> block) {
    // The cycle reads these boxes afresh on every block.
    m_analyser.setWindowOn(CheckBox_Okno->isChecked());
    m_analyser.setPowerReading(RadioGroup_UP->itemIndex() == 1);
    m_analyser.setFillFramesFirst(CheckBox_Spektr->isChecked());
    m_analyser.setPlotFromZero(CheckBox_Grafik->isChecked());
    const BlockResult result = m_analyser.process(block);

    Label_NZiklow->setCaption(caption(IntToField(result.countBefore, 5)));
    if (CheckBox_Chart->isChecked()) {
        kvel::ChartSeries& wave = Chart_Uin->series(0);
        wave.clear();
        wave.addXYs(kBlockSamples,
                    [block](int i) { return std::pair<double, double>(i, block[i]); });
    }
    for (const FrameResult& frame : result.completed()) {
        peakLabel->setCaption(caption(frame.peak.text));
        peakBar->setPosition(frame.peak.barPosition);
        PlotSpectrum(frame);
    }
}

void MainWindow::PlotSpectrum(const FrameResult& frame) {
    kvel::ChartSeries& target = Chart_Spektr->series(CheckBox_FastLine->isChecked() ? 1 : 0);
    target.clear();
    const std::span<const SpectrumPoint> points = frame.plot();
    target.addXYs(static_cast<int>(points.size()),
                  [points](int i) { return std::pair(points[i].x, points[i].y); });
}

void MainWindow::StopWaveIn() {
    m_capture->stop();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = kvel::DesignedWindow::event(event);
    if (event->type() == QEvent::WindowActivate) kvel::runGuarded([this] { FormActivate(this); });
    return handled;
}

// A compositor need not make a new window active (Wayland's often do not, and one without a seat
// never does), so recording starts when the window is first shown; every activation after that
// still starts it when it is not running.
void MainWindow::showEvent(QShowEvent* event) {
    DesignedWindow::showEvent(event);
    if (std::exchange(m_shownOnce, true)) return;
    kvel::runGuarded([this] { StartWaveIn(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever else is open.
    event->accept();
    QCoreApplication::quit();
}
