// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' controls as a test reaches them: by the objectName each is made with, which is its
// design name. The windows themselves show their controls without exposing them.
#pragma once

#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace kvel::test {

// A control that is not there, or not of its kind, fails the test that asked for it.
template <class Control> Control* findControl(const QWidget& window, const char* name) {
    // The search goes through the window's whole tree, so a control is found however deeply panels
    // nest it. Name and type must both match: a wrong type gives null just as a missing name does,
    // and both end in the same message.
    auto* control = window.findChild<Control*>(QString::fromLatin1(name));
    // GoogleTest reports the exception as a failure of the running test, so callers use the result
    // without a null check.
    if (!control) throw std::logic_error(std::string("no control ") + name);
    return control;
}

// Nothing is looked up or cached on construction: each accessor searches anew, so a missing
// control shows only when a test asks for it.
class MainWindowView {
  public:
    // Keeps the address without owning the window, which must outlive the view. A view taken from
    // MainWindowFixture dangles after closeWindow(), or once openWindow() has replaced the form.
    explicit MainWindowView(const QWidget& window) : m_window(&window) {}

    // Inside the designed client area
    BevelPanel* chartsPanel() const { return find<BevelPanel>("Panel4"); }
    PieGauge* activityGauge() const { return find<PieGauge>("Gauge1"); }
    RadioGroup* resolutionGroup() const { return find<RadioGroup>("RadioGroup_dF"); }
    Chart* waveformChart() const { return find<Chart>("Chart_Uin"); }
    BevelPanel* waveZoomPanel() const { return find<BevelPanel>("Panel6"); }
    SpeedButton* autoRangeButton() const { return find<SpeedButton>("SButton_UsSignAwto"); }
    SpeedButton* fullRangeButton() const { return find<SpeedButton>("SButton_UrSignMaksOs"); }
    UpDown* waveZoomUpDown() const { return find<UpDown>("UpDown1"); }
    QCheckBox* playCheckBox() const { return find<QCheckBox>("CheckBox_Play"); }
    ClickableLabel* gainLabel() const { return find<ClickableLabel>("Label_UsilKvel"); }
    SpeedButton* helpButton() const { return find<SpeedButton>("SpeedButton3"); }
    QScrollBar* gainScrollBar() const { return find<QScrollBar>("ScrollBar_Usilen"); }
    Chart* spectrumChart() const { return find<Chart>("Chart_Spektr"); }
    ClickableLabel* markerLabel() const { return find<ClickableLabel>("Label_Fr"); }
    QCheckBox* lineCheckBox() const { return find<QCheckBox>("CheckBox_FastLine"); }
    QCheckBox* windowCheckBox() const { return find<QCheckBox>("CheckBox_Okno"); }
    QScrollBar* markerScrollBar() const { return find<QScrollBar>("ScrollBar_F"); }
    QCheckBox* framesFirstCheckBox() const { return find<QCheckBox>("CheckBox_Spektr"); }
    QCheckBox* logCheckBox() const { return find<QCheckBox>("CheckBox_Log"); }
    RadioGroup* readingGroup() const { return find<RadioGroup>("RadioGroup_UP"); }
    QGroupBox* decadeGroup() const { return find<QGroupBox>("GroupBox1"); }
    SpeedButton* decade0Button() const { return find<SpeedButton>("SButton_Us_00dB"); }
    SpeedButton* decade20Button() const { return find<SpeedButton>("SButton_Us_20dB"); }
    SpeedButton* decade40Button() const { return find<SpeedButton>("SButton_Us_40dB"); }
    // Names are compared case-sensitively: this one ends in "db", its neighbours in "dB", and
    // evening them out here alone would make the lookup throw.
    SpeedButton* decade60Button() const { return find<SpeedButton>("SButton_Us_60db"); }
    // Unlike the other decade buttons, this one has no level in its objectName; only the
    // accessor's name ties it to 80.
    SpeedButton* decade80Button() const { return find<SpeedButton>("SpeedButton4"); }

    // Outside it, seen only in a larger window
    ImageBox* spectrumImage() const { return find<ImageBox>("PaintBox_Spekt"); }
    QPushButton* haltButton() const { return find<QPushButton>("Button3"); }
    ClickableLabel* blockCountLabel() const { return find<ClickableLabel>("Label_NZiklow"); }
    // "Labe_Time" has to stay spelled as the window's objectName is, since no near match is
    // accepted.
    ClickableLabel* cycleTimeLabel() const { return find<ClickableLabel>("Labe_Time"); }
    ClickableLabel* peakLabel() const { return find<ClickableLabel>("Label2"); }
    QCheckBox* plotCheckBox() const { return find<QCheckBox>("CheckBox_Grafik"); }
    QPushButton* stopButton() const { return find<QPushButton>("Button2"); }
    QCheckBox* waveformCheckBox() const { return find<QCheckBox>("CheckBox_Chart"); }
    QCheckBox* bufferedCheckBox() const { return find<QCheckBox>("CheckBox_Buf"); }
    // The help window has a "Button1" too, returned by helpCloseButton(); the window searched
    // decides which one is found.
    QPushButton* startButton() const { return find<QPushButton>("Button1"); }
    QCheckBox* dpfCheckBox() const { return find<QCheckBox>("CheckBox_NS"); }
    BevelPanel* filterPanel() const { return find<BevelPanel>("Panel2"); }
    PeakBar* peakBar() const { return find<PeakBar>("ProgressBar11"); }
    QPushButton* resetButton() const { return find<QPushButton>("Button4"); }
    QScrollBar* brightnessScrollBar() const { return find<QScrollBar>("ScrollBar_Jrkost"); }

  private:
    // Const covers only the view: the control comes back mutable, so a test can click or set it
    // through a const view.
    template <class Control> Control* find(const char* name) const {
        return findControl<Control>(*m_window, name);
    }

    // Taken from a reference, so not null at the start; being a pointer, it leaves views
    // assignable.
    const QWidget* m_window;
};

// The help window's two controls.
inline QTextEdit* helpTextView(const HelpWindow& help) {
    return findControl<QTextEdit>(help, "RichEdit1");
}
inline QPushButton* helpCloseButton(const HelpWindow& help) {
    // Needs the help window itself: the same name and type searched from the main window is what
    // startButton() asks for.
    return findControl<QPushButton>(help, "Button1");
}

} // namespace kvel::test
