#include "window/MainWindow.h"

#include "analysis/Tables.h"
#include "analysis/Spectrum.h"
#include "window/BlockCycle.h"
#include "window/HelpWindow.h"
#include "sound/Capture.h"
#include "widgets/ErrorBox.h"
#include "widgets/Fonts.h"
#include "widgets/ScrollBar.h"
#include "text/Fields.h"
#include "sound/Tone.h"
#include "window/Stopwatch.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

MainWindow* Form1 = nullptr;
kvel::CaptureDevice* WaveInHandle = nullptr;
std::int32_t CaptureBytes = 0;

namespace {
Finalisation programFinalisation = nullptr;
} // namespace

void SetFinalisation(Finalisation finalise) {
    programFinalisation = finalise;
}

void TerminateProgram() {
    // Taken once: a finalisation that ends up here again only exits.
    if (Finalisation finalise = std::exchange(programFinalisation, nullptr)) finalise();
    std::fflush(nullptr);
    std::exit(0);
}

namespace {

const QColor clBtnFace(240, 240, 240);
const QColor clGreen(0, 128, 0);
const QColor clMarker(0x40, 0x00, 0x80);  // the marker's purple
constexpr long double kZoomFactor = 1.2L; // per press of the waveform's zoom
constexpr double kWaveLimit = 35000;      // the waveform range's widest end, PCM counts
constexpr double kWaveNarrowest = 10;     // and its narrowest, PCM counts

QString caption(const std::string& text) {
    return QString::fromStdString(text);
}

template <class W>
W* place(W* w, const char* name, int left, int top, int width, int height,
         const QString& hint = QString()) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    if (!hint.isEmpty()) w->setToolTip(hint);
    return w;
}

// The faces used here run wider than the designed ones; a caption that would be cut at its
// designed width is set a little narrower instead.
void fitCaption(QCheckBox* box) {
    if (box->text().isEmpty()) return;
    QFont f = box->font();
    for (int stretch = 100; stretch >= 70; stretch -= 5) {
        f.setStretch(stretch);
        box->setFont(f);
        if (box->sizeHint().width() <= box->width()) return;
    }
}

QCheckBox* checkBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& caption, const QString& hint, bool checked, int fontPixels = 0) {
    auto* box = place(new QCheckBox(caption, parent), name, left, top, width, height, hint);
    box->setChecked(checked);
    if (fontPixels > 0) box->setFont(kvel::sansFont(fontPixels));
    fitCaption(box);
    return box;
}

SpeedButton* speedButton(QWidget* parent, const char* name, int left, int top, int width,
                          int height, const QString& caption, const QString& hint = QString()) {
    auto* b = place(new SpeedButton(parent), name, left, top, width, height, hint);
    b->setText(caption);
    return b;
}

BevelPanel* panel(QWidget* parent, const char* name, int left, int top, int width, int height,
              const QString& caption, const QString& hint = QString()) {
    auto* p = place(new BevelPanel(parent), name, left, top, width, height, hint);
    p->setCaption(caption);
    return p;
}

// Autosized labels keep their designed place and take the size of their text.
ClickableLabel* label(QWidget* parent, const char* name, int left, int top, int width, int height,
              const QString& caption, const QString& hint = QString(),
              const QFont* font = nullptr) {
    auto* l = place(new ClickableLabel(parent), name, left, top, width, height, hint);
    if (font) l->setFont(*font);
    l->setCaption(caption);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& caption) {
    return place(new QPushButton(caption, parent), name, left, top, width, height);
}

QScrollBar* scrollBar(QWidget* parent, const char* name, int left, int top, int width, int height,
                      Qt::Orientation orientation, int min, int max, int position, int largeChange,
                      const QString& hint) {
    auto* bar = place(new ScrollBar(orientation, parent), name, left, top, width, height, hint);
    bar->setRange(min, max);
    bar->setValue(position);
    bar->setSingleStep(1);
    bar->setPageStep(largeChange);
    return bar;
}

QString captionOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* p = qobject_cast<const BevelPanel*>(w)) return p->Caption();
    return QString();
}

// Screen readers get the caption as the name (the hint where there is none) and the hint as
// the description.
void describeForAccessibility(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        const QString caption = captionOf(w).trimmed();
        w->setAccessibleName(caption.isEmpty() ? w->toolTip() : caption);
        w->setAccessibleDescription(w->toolTip());
    }
}

} // namespace

MainWindow::MainWindow(QStringList arguments) {
    if (arguments.isEmpty()) arguments = QCoreApplication::arguments();
    m_firstArgument = arguments.value(1);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("V15.2  Kvel"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeable(false);
    setFont(kvel::sansFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, clBtnFace);
    pal.setColor(QPalette::Button, clBtnFace);
    setPalette(pal);
    setAutoFillBackground(true);

    // Designed place and client area; FormCreate may hand both to the window system.
    move(253, 168);
    setClientSize(QSize(951, 322));

    createDesignedArea();
    createOutsideControls();
    // The panel of the charts covers the strip of the bar inside the designed area; it
    // overlaps nothing else.
    Panel4->raise();
    setUpCharts();
    describeForAccessibility(this);
    bindEvents();
}

void MainWindow::createDesignedArea() {
    Panel4 = panel(this, "Panel4", 3, 0, 942, 339, QStringLiteral("Panel4"));

    Panel1 = panel(Panel4, "Panel1", 0, 0, 457, 321, QStringLiteral("Panel1"));
    Gauge1 = place(new PieGauge(Panel1), "Gauge1", 8, 279, 10, 10,
                   QStringLiteral("индикатор считывание входного потока"));
    Gauge1->MinValue = 0;
    Gauge1->MaxValue = 9;
    Gauge1->ForeColor = clGreen;
    Gauge1->BackColor = clBtnFace;
    Gauge1->setProgress(0);

    RadioGroup_dF = place(new RadioGroup(Panel1), "RadioGroup_dF", 288, 288, 129, 73);
    RadioGroup_dF->setTitle(QStringLiteral(" dF "));
    RadioGroup_dF->setItems({QStringLiteral(" 10"), QStringLiteral(" 20"), QStringLiteral(" 50"),
                             QStringLiteral("100")});
    RadioGroup_dF->setItemIndex(1);
    RadioGroup_dF->setVisible(false);

    Chart_Uin =
        place(new Chart(Panel1), "Chart_Uin", 0, 8, 441, 248, QStringLiteral("входной сигнал"));

    Panel6 = panel(Panel1, "Panel6", 26, 267, 95, 25, QString(), QStringLiteral("Ось Y"));
    Panel6->BevelInner = Bevel::Raised;
    Panel6->BevelOuter = Bevel::Lowered;
    SButton_UsSignAwto =
        speedButton(Panel6, "SButton_UsSignAwto", 25, 5, 33, 16, QStringLiteral("Авто"),
                    QStringLiteral("Автоматическое  разрешение"));
    SButton_UrSignMaksOs =
        speedButton(Panel6, "SButton_UrSignMaksOs", 8, 5, 18, 16, QStringLiteral("M"),
                    QStringLiteral("максимальное значение"));
    UpDown1 = place(new UpDown(Panel6), "UpDown1", 60, 3, 17, 19);
    UpDown1->Min = -1000;
    UpDown1->Max = 1000;
    UpDown1->setPosition(0);

    CheckBox_Play = checkBox(Panel1, "CheckBox_Play", 128, 272, 65, 17, QStringLiteral("Play"),
                             QStringLiteral("работа"), true);
    CheckBox_Play->setFont(kvel::sansFont(16, true));
    fitCaption(CheckBox_Play);
    QPalette green = CheckBox_Play->palette();
    green.setColor(QPalette::WindowText, clGreen);
    green.setColor(QPalette::ButtonText, clGreen);
    CheckBox_Play->setPalette(green);

    Panel3 = panel(Panel4, "Panel3", 441, 0, 497, 321, QStringLiteral("Panel3"));
    Label_UsilKvel = label(Panel3, "Label_UsilKvel", 472, 12, 12, 13, QStringLiteral("50"));
    SpeedButton3 = speedButton(Panel3, "SpeedButton3", 456, 272, 23, 22, QStringLiteral("?"),
                               QStringLiteral("подсказка"));
    ScrollBar_Usilen = scrollBar(Panel3, "ScrollBar_Usilen", 472, 32, 17, 193, Qt::Vertical, 0, 99,
                                 50, 1, QStringLiteral("усиление по вертикали"));
    Chart_Spektr =
        place(new Chart(Panel3), "Chart_Spektr", 9, 8, 456, 249, QStringLiteral("спектр сигнала"));
    const QFont courier = kvel::monoFont(11);
    Label_Fr = label(Chart_Spektr, "Label_Fr", 384, 8, 56, 14, QStringLiteral("Label_Fr"),
                     QStringLiteral("частота маркера"), &courier);
    // Draws nothing and takes no clicks, so the chart keeps its hint.
    PaintBox1 = place(new QWidget(Chart_Spektr), "PaintBox1", 8, 8, 25, 25);
    PaintBox1->setAttribute(Qt::WA_TransparentForMouseEvents);
    CheckBox_FastLine = checkBox(Panel3, "CheckBox_FastLine", 368, 272, 73, 17,
                                 QStringLiteral("линия"), QStringLiteral("тип линия"), true, 16);
    CheckBox_Okno = checkBox(Panel3, "CheckBox_Okno", 16, 269, 65, 17, QStringLiteral("Окно"),
                             QStringLiteral("наложить окно"), true, 16);
    ScrollBar_F = scrollBar(Panel3, "ScrollBar_F", 24, 251, 454, 11, Qt::Horizontal, 0, 400, 0, 10,
                            QStringLiteral("маркер частоты"));
    CheckBox_Spektr =
        checkBox(Panel3, "CheckBox_Spektr", 520, 8, 25, 17, QString(), QString(), true);
    CheckBox_Log = checkBox(Panel3, "CheckBox_Log", 16, 290, 65, 21, QStringLiteral("Log"),
                            QStringLiteral("логарифмическая шкала"), false, 16);
    RadioGroup_UP = place(new RadioGroup(Panel3), "RadioGroup_UP", 280, 269, 81, 49,
                          QStringLiteral("плказывать напряжение/мощность"));
    RadioGroup_UP->setTitle(QStringLiteral(" Индикация "));
    RadioGroup_UP->setItems({QStringLiteral("U - напр"), QStringLiteral("P - мощь")});
    RadioGroup_UP->setItemIndex(0);
    GroupBox1 = place(new QGroupBox(QStringLiteral(" усиление dB "), Panel3), "GroupBox1", 88, 272,
                      185, 41, QStringLiteral("усиление индикатора"));
    SButton_Us_40dB =
        speedButton(GroupBox1, "SButton_Us_40dB", 73, 17, 33, 16, QStringLiteral("+40"));
    SButton_Us_60db =
        speedButton(GroupBox1, "SButton_Us_60db", 106, 17, 33, 16, QStringLiteral("+60"));
    SButton_Us_20dB =
        speedButton(GroupBox1, "SButton_Us_20dB", 41, 17, 33, 16, QStringLiteral("+20"));
    SButton_Us_00dB = speedButton(GroupBox1, "SButton_Us_00dB", 9, 17, 33, 16, QStringLiteral("0"));
    SpeedButton4 = speedButton(GroupBox1, "SpeedButton4", 138, 17, 33, 16, QStringLiteral("+80"));
    const std::pair<SpeedButton*, int> decades[] = {{SButton_Us_40dB, 100},
                                                     {SButton_Us_60db, 1000},
                                                     {SButton_Us_20dB, 10},
                                                     {SButton_Us_00dB, 1},
                                                     {SpeedButton4, 10000}};
    for (auto [b, tag] : decades) {
        b->Tag = tag;
        b->setGroupIndex(1);
        b->AllowAllUp = false;
    }
    SButton_Us_00dB->setDownState(true);
}

void MainWindow::createOutsideControls() {
    PaintBox_Spekt = place(new ImageBox(this), "PaintBox_Spekt", 120, 416, 921, 337);
    PaintBox_Spekt->IncrementalDisplay = true;
    Button3 = button(this, "Button3", 1000, 0, 75, 49, QStringLiteral("Halt"));

    Panel_Grafik = panel(this, "Panel_Grafik", 1048, 48, 233, 401, QStringLiteral("Panel_Grafik"));
    Label_NZiklow = label(Panel_Grafik, "Label_NZiklow", 33, 68, 32, 13, QStringLiteral("Label1"));
    Labe_Time = label(Panel_Grafik, "Labe_Time", 28, 84, 53, 13, QStringLiteral("Labe_Time"));
    const QFont arial19 = kvel::sansFont(19);
    Label2 = label(Panel_Grafik, "Label2", 15, 11, 58, 22, QStringLiteral("Label2"), QString(),
                   &arial19);
    CheckBox_Grafik = checkBox(Panel_Grafik, "CheckBox_Grafik", 24, 144, 65, 17,
                               QStringLiteral("Grafik"), QString(), true);
    Button2 = button(Panel_Grafik, "Button2", 16, 312, 81, 49, QStringLiteral("Стоп"));
    CheckBox_Chart = checkBox(Panel_Grafik, "CheckBox_Chart", 120, 88, 97, 17,
                              QStringLiteral("CheckBox_Chart"), QString(), true);
    CheckBox_Buf = checkBox(Panel_Grafik, "CheckBox_Buf", 120, 72, 49, 17, QStringLiteral("Buf"),
                            QString(), false);
    Button1 = button(Panel_Grafik, "Button1", 22, 280, 75, 25, QStringLiteral("Button1"));
    // Inert controls: nothing reads them and no event is bound to them.
    Label_Buffer =
        label(Panel_Grafik, "Label_Buffer", 33, 52, 60, 13, QStringLiteral("Label_Buffer"));
    Label1 = label(Panel_Grafik, "Label1", 120, 16, 32, 13, QStringLiteral("Label1"));
    CheckBox_NS = checkBox(Panel_Grafik, "CheckBox_NS", 120, 104, 97, 17, QStringLiteral("DPF"),
                           QString(), true);
    CheckBox_PaintBox = checkBox(Panel_Grafik, "CheckBox_PaintBox", 120, 120, 110, 17,
                                 QStringLiteral("CheckBox_PaintBox"), QString(), false);
    SpinEdit_Delay = place(new QSpinBox(Panel_Grafik), "SpinEdit_Delay", 24, 176, 65, 22);
    Button5 = button(Panel_Grafik, "Button5", 120, 280, 75, 25, QStringLiteral("Button5"));
    Panel2 = panel(Panel_Grafik, "Panel2", 24, 216, 185, 41, QStringLiteral("Panel2"));
    SpeedButton1 = speedButton(Panel2, "SpeedButton1", 8, 8, 33, 25, QStringLiteral("ФНЧ"));
    SpeedButton2 = speedButton(Panel2, "SpeedButton2", 48, 8, 33, 25, QStringLiteral("ФВЧ"));
    Panel2->setVisible(false);

    ProgressBar11 = place(new PeakBar(this), "ProgressBar11", 864, 320, 225, 17);
    ProgressBar11->setMin(0);
    ProgressBar11->setMax(2200);
    ProgressBar11->setPosition(0);
    ProgressBar11->setColor(Qt::black);

    Panel5 = panel(this, "Panel5", 32, 728, 185, 41, QStringLiteral("Panel5"));
    Button4 = button(Panel5, "Button4", 8, 8, 49, 25, QStringLiteral("сброс"));
    ScrollBar_Jrkost = scrollBar(this, "ScrollBar_Jrkost", 8, 384, 17, 121, Qt::Vertical, 0, 100,
                                 80, 1, QStringLiteral("яркость"));

    Chart2 = place(new Chart(this), "Chart2", 1048, 456, 233, 160);
    Chart2->addSeries(QStringLiteral("Series4"), SeriesKind::Point, Qt::red);
    Chart2->addSeries(QStringLiteral("Series5"), SeriesKind::Gantt, Qt::green);
    Chart2->addSeries(QStringLiteral("Series6"), SeriesKind::Point, Qt::blue);
    CheckBox_SpektrT = checkBox(this, "CheckBox_SpektrT", 1048, 624, 110, 17,
                                QStringLiteral("CheckBox_SpektrT"), QString(), false);
}

void MainWindow::setUpCharts() {
    ChartSeries& wave =
        Chart_Uin->addSeries(QStringLiteral("Series1"), SeriesKind::FastLine, Qt::red);
    wave.setLinePen(clGreen);
    wave.reserve(kBlockSamples);
    Chart_Uin->LeftAxis().setAutomatic(false);
    Chart_Uin->LeftAxis().setMaximum(35000);
    Chart_Uin->LeftAxis().setMinimum(-35000);
    Chart_Uin->BottomAxis().setAutomatic(true);

    Chart_Spektr->setMarginTopPercent(10);
    Chart_Spektr->BottomAxis().setAutomatic(false);
    Chart_Spektr->BottomAxis().setMaximum(4000);
    Chart_Spektr->BottomAxis().setMinimum(0);
    Chart_Spektr->LeftAxis().setAutomatic(false);
    Chart_Spektr->LeftAxis().setMaximum(120);
    Chart_Spektr->LeftAxis().setMinimum(0.001);
    Chart_Spektr->addSeries(QStringLiteral("FastLineSeries1"), SeriesKind::FastLine, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    Chart_Spektr->addSeries(QStringLiteral("Series2"), SeriesKind::Bar, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    ChartSeries& marker =
        Chart_Spektr->addSeries(QStringLiteral("Series3"), SeriesKind::FastLine, clMarker);
    marker.setLinePen(clMarker, Qt::DotLine);
    marker.reserve(2);
    Chart_Spektr->putSeriesOnTopLayer(marker);
    ChartSeries& inactive =
        Chart_Spektr->addSeries(QStringLiteral("Series7"), SeriesKind::Line, clMarker);
    inactive.setPointMarkersVisible(false);
    inactive.setActive(false);
}

void MainWindow::bindEvents() {
    using kvel::guarded;
    connect(SpeedButton3, &QAbstractButton::clicked, this,
            guarded([this] { SpeedButton3Click(SpeedButton3); }));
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
    connect(Label2, &ClickableLabel::Click, this, guarded([this] { Label2Click(Label2); }));
    connect(Button4, &QAbstractButton::clicked, this, guarded([this] { Button4Click(Button4); }));
    connect(RadioGroup_dF, &RadioGroup::Click, this,
            guarded([this] { RadioGroup_dFClick(RadioGroup_dF); }));
    connect(SButton_UrSignMaksOs, &QAbstractButton::clicked, this,
            guarded([this] { SButton_UrSignMaksOsClick(SButton_UrSignMaksOs); }));
    connect(SButton_UsSignAwto, &QAbstractButton::clicked, this,
            guarded([this] { SButton_UsSignAwtoClick(SButton_UsSignAwto); }));
    connect(UpDown1, &UpDown::Click, this,
            guarded<UpDownButton>([this](UpDownButton b) { UpDown1Click(UpDown1, b); }));
    for (SpeedButton* b :
         {SButton_Us_00dB, SButton_Us_20dB, SButton_Us_40dB, SButton_Us_60db, SpeedButton4})
        connect(b, &QAbstractButton::clicked, this,
                guarded([this, b] { SButton_Us_00dBClick(b); }));
    connect(Button1, &QAbstractButton::clicked, this, guarded([this] { Button1Click(Button1); }));
    connect(Button2, &QAbstractButton::clicked, this, guarded([this] { Button2Click(Button2); }));
    connect(Button3, &QAbstractButton::clicked, this, guarded([this] { Button3Click(Button3); }));
}

void MainWindow::FormCreate(QObject*) {
    PlayTone(800, 50);
    if (m_firstArgument != QLatin1String("tq")) {
        SoundEnabled = false;
        // The window system chooses the place; the size stays.
        setAttribute(Qt::WA_Moved, false);
        setOuterSize(QSize(959, 357));
    }
    ChartSeries& wave = Chart_Uin->Series(0);
    for (std::int32_t k = 0; k < FrameLength; ++k)
        wave.addXY(k, static_cast<double>(AnalysisWindow[k] * 10000));
}

void MainWindow::SpeedButton3Click(QObject*) {
    Form_Help->show();
    Form_Help->raise();
    Form_Help->activateWindow();
}

void MainWindow::CheckBox_FastLineClick(QObject*) {
    Chart_Spektr->Series(1).clear();
    Chart_Spektr->Series(0).clear();
}

void MainWindow::CheckBox_BufClick(QObject*) {
    Chart_Uin->setBufferedDisplay(CheckBox_Buf->isChecked());
}

// Serves both bars, and always reads the gain bar.
void MainWindow::ScrollBar_UsilenChange(QObject*) {
    SpectrumGain = 100 - ScrollBar_Usilen->value();
    Label_UsilKvel->setCaption(caption(FloatToField(3, 0, SpectrumGain)));
}

void MainWindow::Label2Click(QObject*) {
    PeakLevel = 0;
}

void MainWindow::ScrollBar_FChange(QObject*) {
    const std::int32_t f = ScrollBar_F->value() * 10; // Hz
    const QString text = caption(IntToField(f, 4));
    ChartSeries& marker = Chart_Spektr->Series(2);
    marker.clear();
    marker.addXY(f, -10, QString());
    marker.addXY(f, 116, text); // the axis ends at 120
    Label_Fr->setCaption(text + QStringLiteral(" Гц"));
}

void MainWindow::Button4Click(QObject*) {
    PaintCanvas& canvas = PaintBox_Spekt->Canvas();
    canvas.Brush.Style = Qt::SolidPattern;
    canvas.Brush.Color = Qt::white;
    canvas.Pen.Width = 6;
    canvas.Pen.Color = Qt::white;
    canvas.Rectangle(0, 0, PaintBox_Spekt->width() - 1, PaintBox_Spekt->height() - 1);
}

// The item captions read 50 and 100 where the steps set are 30 and 40 Hz.
void MainWindow::RadioGroup_dFClick(QObject*) {
    switch (RadioGroup_dF->ItemIndex()) {
    case 0:
        FreqStep = 10;
        break;
    case 1:
        FreqStep = 20;
        break;
    case 2:
        FreqStep = 30;
        break;
    case 3:
        FreqStep = 40;
        break;
    default:
        break;
    }
    FrameLength = SampleRate / FreqStep;
    BuildWindow(FrameLength);
}

void MainWindow::CheckBox_LogClick(QObject*) {
    Chart_Spektr->LeftAxis().setLogarithmic(CheckBox_Log->isChecked());
}

void MainWindow::SButton_UrSignMaksOsClick(QObject*) {
    Chart_Uin->LeftAxis().setMaximum(kWaveLimit);
    Chart_Uin->LeftAxis().setMinimum(-kWaveLimit);
}

void MainWindow::SButton_UsSignAwtoClick(QObject*) {
    const double v = Chart_Uin->maxLeftAxisValue();
    Chart_Uin->LeftAxis().setMaximum(static_cast<double>(v * kZoomFactor));
    Chart_Uin->LeftAxis().setMinimum(static_cast<double>(-(v * kZoomFactor)));
}

void MainWindow::UpDown1Click(QObject*, UpDownButton Button) {
    ChartAxis& axis = Chart_Uin->LeftAxis();
    if (Button == btNext) {
        axis.setMaximum(static_cast<double>(axis.Maximum() * kZoomFactor));
        if (axis.Maximum() > kWaveLimit) axis.setMaximum(kWaveLimit);
    } else if (Button == btPrev) {
        axis.setMaximum(static_cast<double>(axis.Maximum() / kZoomFactor));
        if (axis.Maximum() < kWaveNarrowest) axis.setMaximum(kWaveNarrowest);
    } else {
        return;
    }
    axis.setMinimum(-axis.Maximum());
}

// Serves all five decade buttons; the pressed one's Tag is the factor.
void MainWindow::SButton_Us_00dBClick(QObject* Sender) {
    LevelFactor = static_cast<SpeedButton*>(Sender)->Tag;
}

void MainWindow::FormActivate(QObject*) {
    StartWaveIn();
}

void MainWindow::Button1Click(QObject*) {
    StartWaveIn();
}

void MainWindow::Button2Click(QObject*) {
    StopWaveIn();
    TerminateProgram();
}

void MainWindow::Button3Click(QObject*) {
    TerminateProgram();
}

void MainWindow::StartWaveIn() {
    if (!WaveInHandle) {
        WaveInHandle = new kvel::CaptureDevice(this);
        connect(WaveInHandle, &QObject::destroyed, [] { WaveInHandle = nullptr; });
        // A device that appears after a start found none is taken as the next start would.
        connect(WaveInHandle, &kvel::CaptureDevice::deviceAppeared, this,
                kvel::guarded([this] { StartWaveIn(); }));
    }
    // Every activation of the window lands here: one stream only, the running one.
    if (WaveInHandle->isRunning()) return;
    // What an earlier start that failed half-way took is given back before trying again.
    WaveInHandle->close();
    WaveInHandle->releaseBuffers();

    if (!WaveInHandle->deviceExists()) return;
    if (!WaveInHandle->open(this)) return;
    constexpr std::int32_t bytesPerSample = 16 / 8;
    CaptureBytes = kvel::CaptureDevice::ChannelCount * bytesPerSample * kBlockSamples;
    static_assert(kvel::CaptureDevice::ChannelCount * bytesPerSample * kBlockSamples ==
                  kvel::CaptureDevice::BufferBytes);
    if (!WaveInHandle->allocateBuffers()) return;
    if (!WaveInHandle->queueBuffer(0)) return;
    WaveInHandle->queueBuffer(1);
    WaveInHandle->start();
}

void MainWindow::OnWaveIn(const kvel::CaptureEvent& Message) {
    StartStopwatch();
    const int buffer = Message.buffer();
    std::memcpy(CaptureBlock, WaveInHandle->bufferData(buffer).data(),
                static_cast<std::size_t>(CaptureBytes));
    // Back to the device before any processing, so it holds both buffers meanwhile.
    WaveInHandle->queueBuffer(buffer);
    if (CheckBox_Play->isChecked()) ProcessBlock();
    Gauge1->setProgress(BlockCount % 10);
    Labe_Time->setCaption(caption("dT= " + FloatToField(5, 0, StopwatchSeconds() * 1000) + "ms"));
}

void MainWindow::StopWaveIn() {
    // Without a device nothing was opened or taken, so there is nothing to ask the system.
    if (!WaveInHandle) return;
    WaveInHandle->stop();
    WaveInHandle->close();
    WaveInHandle->releaseBuffers();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == kvel::CaptureEvent::eventType()) {
        const auto& message = static_cast<const kvel::CaptureEvent&>(*event);
        kvel::runGuarded([&] { OnWaveIn(message); });
        return true;
    }
    const bool handled = DesignedWindow::event(event);
    if (event->type() == QEvent::WindowActivate) kvel::runGuarded([this] { FormActivate(this); });
    return handled;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever else is open.
    event->accept();
    QCoreApplication::quit();
}
