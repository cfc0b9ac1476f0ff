// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "widgets/ErrorBox.h"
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

namespace kvel {

class Capture;
class HelpWindow;

// Its controls are found by their objectName, which is their design name.
class MainWindow : public DesignedWindow {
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
    // Where the window's handlers show what they throw: the modal box unless a presenter is given.
    void setErrorPresenter(ErrorPresenter presenter) {
        m_errorBox.setPresenter(std::move(presenter));
    }
    // Runs a handler of the window's own, what it throws going to the window's error box.
    template <class F> void runGuarded(F&& handler) const noexcept {
        m_errorBox.runGuarded(std::forward<F>(handler));
    }

    // Runs once the window is made, before it is shown: the start-up tone, the window's place
    // and the window shape drawn into the waveform.
    void onCreated();

    const Analyser& analyser() const { return m_analyser; }
    Tone& tone() { return m_tone; }
    // The latest captured block.
    std::span<const std::int16_t, kBlockSamples> captureBlock() const { return m_captureBlock; }
    // The capture layer's door, for tests that watch it through CaptureProbe.
    Capture& capture() const { return *m_capture; }

    // Capture: asks the capture layer to record the input; a start while capture runs leaves it
    // alone.
    void startRecording();
    // Stops recording; the capture layer gives the input and its buffers back.
    void stopRecording();
    // The block cycle: counts the block, draws its waveform, hands it to the analyser and draws
    // the spectrum of every frame it completes.
    void processBlock(std::span<const std::int16_t, kBlockSamples> block);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    template <class... Args, class F> auto guarded(F handler) const {
        return m_errorBox.guarded<Args...>(std::move(handler));
    }

    // The controls at their designed places (MainWindowLayout.cpp).
    void createControls();
    void createDesignedArea();
    void createOutsideControls();
    void setUpCharts();
    void bindEvents();

    // Handlers, each named for what it answers.
    void onActivated(); // every activation of the window
    void onHelpClicked();
    void onLineToggled();
    void onBufferedToggled();
    void onGainChanged(); // the gain bar and the brightness bar
    void onPeakClicked();
    void onMarkerMoved();
    void onResetClicked();
    void onResolutionChosen();
    void onLogToggled();
    void onFullRangeClicked();
    void onAutoRangeClicked();
    void onWaveZoomStepped(UpDownButton button);
    void onDecadeChosen(const SpeedButton& button); // all five decade buttons
    void onStartClicked();
    void onStopClicked();
    void onHaltClicked();
    // Each block the capture layer delivers.
    void onBlockCaptured(std::span<const std::int16_t, kBlockSamples> block);

    void plotSpectrum(const FrameResult& frame);
    // Moves the window, if it must, so that it lies wholly on its screen.
    void keepOnScreen();
    // What the waveform chart says about the input; empty for nothing. It goes with the first
    // block after holdMs.
    void showInputTrouble(const QString& text, qint64 holdMs = 0);
    // Ends the program at once from inside a handler: the rest of the handler does not run and
    // no further event is handled. The finalisation runs (the windows go), then the process
    // exits with code 0, its static destructors and atexit functions included.
    [[noreturn]] void terminateProgram();

    // Inside the designed client area
    BevelPanel* m_chartsPanel;
    BevelPanel* m_wavePanel;
    PieGauge* m_activityGauge;
    RadioGroup* m_resolutionGroup;
    Chart* m_waveformChart;
    BevelPanel* m_waveZoomPanel;
    SpeedButton* m_autoRangeButton;
    SpeedButton* m_fullRangeButton;
    UpDown* m_waveZoomUpDown;
    QCheckBox* m_playCheckBox;
    BevelPanel* m_spectrumPanel;
    ClickableLabel* m_gainLabel;
    SpeedButton* m_helpButton;
    QScrollBar* m_gainScrollBar;
    Chart* m_spectrumChart;
    ClickableLabel* m_markerLabel;
    QWidget* m_markerPaintBox;
    QCheckBox* m_lineCheckBox;
    QCheckBox* m_windowCheckBox;
    QScrollBar* m_markerScrollBar;
    QCheckBox* m_framesFirstCheckBox;
    QCheckBox* m_logCheckBox;
    RadioGroup* m_readingGroup;
    QGroupBox* m_decadeGroup;
    SpeedButton* m_decade40Button;
    SpeedButton* m_decade60Button;
    SpeedButton* m_decade20Button;
    SpeedButton* m_decade0Button;
    SpeedButton* m_decade80Button;

    // Outside it, seen only in a larger window
    ImageBox* m_spectrumImage;
    QPushButton* m_haltButton;
    BevelPanel* m_readoutPanel;
    ClickableLabel* m_blockCountLabel;
    ClickableLabel* m_cycleTimeLabel;
    ClickableLabel* m_peakLabel;
    QCheckBox* m_plotCheckBox;
    QPushButton* m_stopButton;
    QCheckBox* m_waveformCheckBox;
    QCheckBox* m_bufferedCheckBox;
    QPushButton* m_startButton;
    ClickableLabel* m_bufferLabel;
    ClickableLabel* m_spareLabel;
    QCheckBox* m_dpfCheckBox;
    QCheckBox* m_imageCheckBox;
    QSpinBox* m_delaySpinBox;
    QPushButton* m_spareButton;
    BevelPanel* m_filterPanel;
    SpeedButton* m_lowPassButton;
    SpeedButton* m_highPassButton;
    PeakBar* m_peakBar;
    BevelPanel* m_resetPanel;
    QPushButton* m_resetButton;
    QScrollBar* m_brightnessScrollBar;
    Chart* m_sideChart;
    QCheckBox* m_spectrumTimeCheckBox;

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
    ErrorBox m_errorBox;
    // The capture layer's door; it goes with the window.
    Capture* m_capture = nullptr;
    std::array<std::int16_t, kBlockSamples> m_captureBlock{}; // the latest block
};

} // namespace kvel
