// The main window: every control at its designed place, the two charts, the handlers, and the
// cycle's wiring: each captured block goes to the analyser, its results to the charts and
// read-outs.
#pragma once

#include "analysis/Analyser.h"
#include "sound/Tone.h"
#include "window/Stopwatch.h"

#include "chart/Chart.h"
#include "widgets/BevelPanel.h"
#include "widgets/ClickableLabel.h"
#include "widgets/DesignedWindow.h"
#include "widgets/ImageBox.h"
#include "widgets/PeakBar.h"
#include "widgets/PieGauge.h"
#include "widgets/RadioGroup.h"
#include "widgets/SpeedButton.h"
#include "widgets/UpDown.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

class HelpWindow;

namespace kvel {
class Capture;
class CaptureDevice;
} // namespace kvel

class MainWindow : public kvel::DesignedWindow {
    Q_OBJECT
  public:
    // arguments: the command line, program name first (the application's by default); the
    // start-up tone sounds on `beep` (nothing without one), which must outlive the window.
    explicit MainWindow(QStringList arguments = {}, ToneHardware* beep = nullptr);
    ~MainWindow() override;

    // The input to record, by the name the sound server knows it by; empty for the default one.
    // Set before the window is shown.
    void setCaptureSource(std::string source) { m_captureSource = std::move(source); }

    // The help window that "?" shows; made after the main window, as the program makes it.
    void setHelpWindow(HelpWindow* help) { m_help = help; }
    // What ends the program from inside a handler runs first (the windows go).
    void setFinalisation(std::function<void()> finalise) { m_finalise = std::move(finalise); }

    const Analyser& analyser() const { return m_analyser; }
    Tone& tone() { return m_tone; }
    // The latest captured block.
    std::span<const std::int16_t, kBlockSamples> captureBlock() const { return m_captureBlock; }
    // The capture device behind the capture layer's door, for tests that watch it.
    kvel::CaptureDevice* captureDevice() const;

    // Inside the designed client area
    kvel::BevelPanel* chartsPanel;
    kvel::BevelPanel* wavePanel;
    kvel::PieGauge* activityGauge;
    kvel::RadioGroup* RadioGroup_dF;
    kvel::Chart* Chart_Uin;
    kvel::BevelPanel* waveZoomPanel;
    kvel::SpeedButton* SButton_UsSignAwto;
    kvel::SpeedButton* SButton_UrSignMaksOs;
    kvel::UpDown* waveZoomUpDown;
    QCheckBox* CheckBox_Play;
    kvel::BevelPanel* spectrumPanel;
    kvel::ClickableLabel* Label_UsilKvel;
    kvel::SpeedButton* helpButton;
    QScrollBar* ScrollBar_Usilen;
    kvel::Chart* Chart_Spektr;
    kvel::ClickableLabel* Label_Fr;
    QWidget* markerPaintBox;
    QCheckBox* CheckBox_FastLine;
    QCheckBox* CheckBox_Okno;
    QScrollBar* ScrollBar_F;
    QCheckBox* CheckBox_Spektr;
    QCheckBox* CheckBox_Log;
    kvel::RadioGroup* RadioGroup_UP;
    QGroupBox* decadeGroup;
    kvel::SpeedButton* SButton_Us_40dB;
    kvel::SpeedButton* SButton_Us_60db;
    kvel::SpeedButton* SButton_Us_20dB;
    kvel::SpeedButton* SButton_Us_00dB;
    kvel::SpeedButton* decade80Button;

    // Outside it, seen only in a larger window
    kvel::ImageBox* PaintBox_Spekt;
    QPushButton* haltButton;
    kvel::BevelPanel* Panel_Grafik;
    kvel::ClickableLabel* Label_NZiklow;
    kvel::ClickableLabel* Labe_Time;
    kvel::ClickableLabel* peakLabel;
    QCheckBox* CheckBox_Grafik;
    QPushButton* stopButton;
    QCheckBox* CheckBox_Chart;
    QCheckBox* CheckBox_Buf;
    QPushButton* startButton;
    kvel::ClickableLabel* Label_Buffer;
    kvel::ClickableLabel* spareLabel;
    QCheckBox* CheckBox_NS;
    QCheckBox* CheckBox_PaintBox;
    QSpinBox* SpinEdit_Delay;
    QPushButton* spareButton;
    kvel::BevelPanel* filterPanel;
    kvel::SpeedButton* lowPassButton;
    kvel::SpeedButton* highPassButton;
    kvel::PeakBar* peakBar;
    kvel::BevelPanel* resetPanel;
    QPushButton* resetButton;
    QScrollBar* ScrollBar_Jrkost;
    kvel::Chart* sideChart;
    QCheckBox* CheckBox_SpektrT;

    // Handlers
    void FormCreate(QObject* Sender);
    void helpButtonClick(QObject* Sender);
    void CheckBox_FastLineClick(QObject* Sender);
    void CheckBox_BufClick(QObject* Sender);
    void ScrollBar_UsilenChange(QObject* Sender);
    void peakLabelClick(QObject* Sender);
    void ScrollBar_FChange(QObject* Sender);
    void resetButtonClick(QObject* Sender);
    void RadioGroup_dFClick(QObject* Sender);
    void CheckBox_LogClick(QObject* Sender);
    void SButton_UrSignMaksOsClick(QObject* Sender);
    void SButton_UsSignAwtoClick(QObject* Sender);
    void waveZoomUpDownClick(QObject* Sender, kvel::UpDownButton Button);
    void SButton_Us_00dBClick(QObject* Sender);
    void FormActivate(QObject* Sender);
    void startButtonClick(QObject* Sender);
    void stopButtonClick(QObject* Sender);
    void haltButtonClick(QObject* Sender);

    // Capture: asks the capture layer to record the input; a start while capture runs leaves it
    // alone.
    void StartWaveIn();
    // Each block the capture layer delivers.
    void OnWaveIn(std::span<const std::int16_t, kBlockSamples> block);
    // Stops recording; the capture layer gives the input and its buffers back.
    void StopWaveIn();
    // The block cycle: counts the block, draws its waveform, hands it to the analyser and draws
    // the spectrum of every frame it completes.
    void ProcessBlock(std::span<const std::int16_t, kBlockSamples> block);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The controls at their designed places (MainWindowLayout.cpp).
    void createControls();
    void createDesignedArea();
    void createOutsideControls();
    void setUpCharts();
    void bindEvents();
    void PlotSpectrum(const FrameResult& frame);
    // Moves the window, if it must, so that it lies wholly on its screen.
    void keepOnScreen();
    // What is wrong with the sound input, shown over the waveform; empty when nothing is.
    // What the waveform chart says about the input; empty for nothing. It goes with the first
    // block after holdMs.
    void showInputTrouble(const QString& text, qint64 holdMs = 0);
    // Ends the program at once from inside a handler: the rest of the handler does not run and
    // no further event is handled. The finalisation runs (the windows go), then the process
    // exits with code 0, its static destructors and atexit functions included.
    [[noreturn]] void TerminateProgram();

    QString m_firstArgument;
    bool m_shownOnce = false; // recording started when the window was first shown
    std::string m_captureSource;
    Analyser m_analyser;
    Tone m_tone;
    Stopwatch m_stopwatch;
    HelpWindow* m_help = nullptr;
    QElapsedTimer m_captionClock;
    qint64 m_captionUntilMs = 0;
    std::function<void()> m_finalise;
    // The capture layer's door; it goes with the window.
    kvel::Capture* m_capture = nullptr;
    std::array<std::int16_t, kBlockSamples> m_captureBlock{}; // the latest block
};
