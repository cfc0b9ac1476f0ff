// The main window: every control at its designed place, the two charts, and the handlers.
#pragma once

#include "components/ProgressBar1.h"
#include "platform/Chart.h"
#include "platform/Controls.h"
#include "platform/Form.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStringList>

#include <cstdint>

namespace kvel {
class CaptureDevice;
class CaptureEvent;
} // namespace kvel

class TForm1 : public TForm {
    Q_OBJECT
  public:
    // arguments: the command line, program name first (the application's by default).
    explicit TForm1(QStringList arguments = {});

    // Inside the designed client area
    TPanel* Panel4;
    TPanel* Panel1;
    TGauge* Gauge1;
    TRadioGroup* RadioGroup_dF;
    TChart* Chart_Uin;
    TPanel* Panel6;
    TSpeedButton* SButton_UsSignAwto;
    TSpeedButton* SButton_UrSignMaksOs;
    TUpDown* UpDown1;
    QCheckBox* CheckBox_Play;
    TPanel* Panel3;
    TLabel* Label_UsilKvel;
    TSpeedButton* SpeedButton3;
    QScrollBar* ScrollBar_Usilen;
    TChart* Chart_Spektr;
    TLabel* Label_Fr;
    QWidget* PaintBox1;
    QCheckBox* CheckBox_FastLine;
    QCheckBox* CheckBox_Okno;
    QScrollBar* ScrollBar_F;
    QCheckBox* CheckBox_Spektr;
    QCheckBox* CheckBox_Log;
    TRadioGroup* RadioGroup_UP;
    QGroupBox* GroupBox1;
    TSpeedButton* SButton_Us_40dB;
    TSpeedButton* SButton_Us_60db;
    TSpeedButton* SButton_Us_20dB;
    TSpeedButton* SButton_Us_00dB;
    TSpeedButton* SpeedButton4;

    // Outside it, seen only in a larger window
    TImage* PaintBox_Spekt;
    QPushButton* Button3;
    TPanel* Panel_Grafik;
    TLabel* Label_NZiklow;
    TLabel* Labe_Time;
    TLabel* Label2;
    QCheckBox* CheckBox_Grafik;
    QPushButton* Button2;
    QCheckBox* CheckBox_Chart;
    QCheckBox* CheckBox_Buf;
    QPushButton* Button1;
    TLabel* Label_Buffer;
    TLabel* Label1;
    QCheckBox* CheckBox_NS;
    QCheckBox* CheckBox_PaintBox;
    QSpinBox* SpinEdit_Delay;
    QPushButton* Button5;
    TPanel* Panel2;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TProgressBar1* ProgressBar11;
    TPanel* Panel5;
    QPushButton* Button4;
    QScrollBar* ScrollBar_Jrkost;
    TChart* Chart2;
    QCheckBox* CheckBox_SpektrT;

    // Handlers
    void FormCreate(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void CheckBox_FastLineClick(QObject* Sender);
    void CheckBox_BufClick(QObject* Sender);
    void ScrollBar_UsilenChange(QObject* Sender);
    void Label2Click(QObject* Sender);
    void ScrollBar_FChange(QObject* Sender);
    void Button4Click(QObject* Sender);
    void RadioGroup_dFClick(QObject* Sender);
    void CheckBox_LogClick(QObject* Sender);
    void SButton_UrSignMaksOsClick(QObject* Sender);
    void SButton_UsSignAwtoClick(QObject* Sender);
    void UpDown1Click(QObject* Sender, TUDBtnType Button);
    void SButton_Us_00dBClick(QObject* Sender);
    void FormActivate(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);

    // Capture: opens the default input and starts recording into two buffers; a start while
    // capture runs leaves it alone.
    void StartWaveIn();
    // The message method for each filled buffer (the capture layer's event).
    void OnWaveIn(const kvel::CaptureEvent& Message);
    // Stops recording, closes the device and gives both buffers back.
    void StopWaveIn();

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void createDesignedArea();
    void createOutsideControls();
    void setUpCharts();
    void bindEvents();
    QString m_firstArgument;
};

extern TForm1* Form1;

// Capture state, used by the three capture methods only. The device holds the two buffers and
// their queue; it is made with the main window on its first start and goes with it.
extern kvel::CaptureDevice* WaveInHandle;
extern std::int32_t CaptureBytes; // bytes in one capture buffer, set by each start

// Ends the program at once from inside a handler: the rest of the handler does not run and no
// further event is handled. The finalisation the program's start gave runs (the windows go),
// then the process exits with code 0, its static destructors and atexit functions included.
using Finalisation = void (*)();
void SetFinalisation(Finalisation finalise);
[[noreturn]] void TerminateProgram();
