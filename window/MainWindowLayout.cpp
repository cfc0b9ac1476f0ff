// Every control of the main window at its designed place, with its caption, hint and font, and
// the charts' series and axes as the window starts with them.
#include "window/MainWindow.h"

#include "widgets/Caption.h"
#include "widgets/Fonts.h"
#include "widgets/ScrollBar.h"

#include <QAbstractButton>
#include <QLabel>

#include <utility>

namespace {

const QColor clBtnFace(240, 240, 240);
const QColor clGreen(0, 128, 0);
const QColor clMarker(0x40, 0x00, 0x80); // the marker's purple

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

kvel::SpeedButton* speedButton(QWidget* parent, const char* name, int left, int top, int width,
                               int height, const QString& caption,
                               const QString& hint = QString()) {
    auto* b = place(new kvel::SpeedButton(parent), name, left, top, width, height, hint);
    b->setText(caption);
    return b;
}

kvel::BevelPanel* panel(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& caption, const QString& hint = QString()) {
    auto* p = place(new kvel::BevelPanel(parent), name, left, top, width, height, hint);
    p->setCaption(caption);
    return p;
}

// Autosized labels keep their designed place and take the size of their text.
kvel::ClickableLabel* label(QWidget* parent, const char* name, int left, int top, int width,
                            int height, const QString& caption, const QString& hint = QString(),
                            const QFont* font = nullptr) {
    auto* l = place(new kvel::ClickableLabel(parent), name, left, top, width, height, hint);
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
    auto* bar =
        place(new kvel::ScrollBar(orientation, parent), name, left, top, width, height, hint);
    bar->setRange(min, max);
    bar->setValue(position);
    bar->setSingleStep(1);
    bar->setPageStep(largeChange);
    return bar;
}

// Screen readers get the caption as the name (the hint where there is none) and the hint as
// the description.
void describeForAccessibility(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        const QString caption = kvel::captionOf(w).trimmed();
        w->setAccessibleName(caption.isEmpty() ? w->toolTip() : caption);
        w->setAccessibleDescription(w->toolTip());
    }
}

} // namespace

void MainWindow::createControls() {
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
    chartsPanel->raise();
    setUpCharts();
    describeForAccessibility(this);
}

void MainWindow::createDesignedArea() {
    chartsPanel = panel(this, "Panel4", 3, 0, 942, 339, QStringLiteral("Panel4"));

    wavePanel = panel(chartsPanel, "Panel1", 0, 0, 457, 321, QStringLiteral("Panel1"));
    activityGauge = place(new kvel::PieGauge(wavePanel), "Gauge1", 8, 279, 10, 10,
                          QStringLiteral("индикатор считывание входного потока"));
    activityGauge->setMinValue(0);
    activityGauge->setMaxValue(9);
    activityGauge->setForeColor(clGreen);
    activityGauge->setBackColor(clBtnFace);
    activityGauge->setProgress(0);

    RadioGroup_dF = place(new kvel::RadioGroup(wavePanel), "RadioGroup_dF", 288, 288, 129, 73);
    RadioGroup_dF->setTitle(QStringLiteral(" dF "));
    RadioGroup_dF->setItems({QStringLiteral(" 10"), QStringLiteral(" 20"), QStringLiteral(" 50"),
                             QStringLiteral("100")});
    RadioGroup_dF->setItemIndex(1);
    RadioGroup_dF->setVisible(false);

    Chart_Uin = place(new kvel::Chart(wavePanel), "Chart_Uin", 0, 8, 441, 248,
                      QStringLiteral("входной сигнал"));

    waveZoomPanel = panel(wavePanel, "Panel6", 26, 267, 95, 25, QString(), QStringLiteral("Ось Y"));
    waveZoomPanel->setBevelInner(kvel::Bevel::Raised);
    waveZoomPanel->setBevelOuter(kvel::Bevel::Lowered);
    SButton_UsSignAwto =
        speedButton(waveZoomPanel, "SButton_UsSignAwto", 25, 5, 33, 16, QStringLiteral("Авто"),
                    QStringLiteral("Автоматическое  разрешение"));
    SButton_UrSignMaksOs =
        speedButton(waveZoomPanel, "SButton_UrSignMaksOs", 8, 5, 18, 16, QStringLiteral("M"),
                    QStringLiteral("максимальное значение"));
    waveZoomUpDown = place(new kvel::UpDown(waveZoomPanel), "UpDown1", 60, 3, 17, 19);
    waveZoomUpDown->setMinimum(-1000);
    waveZoomUpDown->setMaximum(1000);
    waveZoomUpDown->setPosition(0);

    CheckBox_Play = checkBox(wavePanel, "CheckBox_Play", 128, 272, 65, 17, QStringLiteral("Play"),
                             QStringLiteral("работа"), true);
    CheckBox_Play->setFont(kvel::sansFont(16, true));
    fitCaption(CheckBox_Play);
    QPalette green = CheckBox_Play->palette();
    green.setColor(QPalette::WindowText, clGreen);
    green.setColor(QPalette::ButtonText, clGreen);
    CheckBox_Play->setPalette(green);

    spectrumPanel = panel(chartsPanel, "Panel3", 441, 0, 497, 321, QStringLiteral("Panel3"));
    Label_UsilKvel = label(spectrumPanel, "Label_UsilKvel", 472, 12, 12, 13, QStringLiteral("50"));
    helpButton = speedButton(spectrumPanel, "SpeedButton3", 456, 272, 23, 22, QStringLiteral("?"),
                             QStringLiteral("подсказка"));
    ScrollBar_Usilen = scrollBar(spectrumPanel, "ScrollBar_Usilen", 472, 32, 17, 193, Qt::Vertical,
                                 0, 99, 50, 1, QStringLiteral("усиление по вертикали"));
    Chart_Spektr = place(new kvel::Chart(spectrumPanel), "Chart_Spektr", 9, 8, 456, 249,
                         QStringLiteral("спектр сигнала"));
    const QFont courier = kvel::monoFont(11);
    Label_Fr = label(Chart_Spektr, "Label_Fr", 384, 8, 56, 14, QStringLiteral("Label_Fr"),
                     QStringLiteral("частота маркера"), &courier);
    // Draws nothing and takes no clicks, so the chart keeps its hint.
    markerPaintBox = place(new QWidget(Chart_Spektr), "PaintBox1", 8, 8, 25, 25);
    markerPaintBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    CheckBox_FastLine = checkBox(spectrumPanel, "CheckBox_FastLine", 368, 272, 73, 17,
                                 QStringLiteral("линия"), QStringLiteral("тип линия"), true, 16);
    CheckBox_Okno = checkBox(spectrumPanel, "CheckBox_Okno", 16, 269, 65, 17,
                             QStringLiteral("Окно"), QStringLiteral("наложить окно"), true, 16);
    ScrollBar_F = scrollBar(spectrumPanel, "ScrollBar_F", 24, 251, 454, 11, Qt::Horizontal, 0, 400,
                            0, 10, QStringLiteral("маркер частоты"));
    CheckBox_Spektr =
        checkBox(spectrumPanel, "CheckBox_Spektr", 520, 8, 25, 17, QString(), QString(), true);
    CheckBox_Log = checkBox(spectrumPanel, "CheckBox_Log", 16, 290, 65, 21, QStringLiteral("Log"),
                            QStringLiteral("логарифмическая шкала"), false, 16);
    RadioGroup_UP = place(new kvel::RadioGroup(spectrumPanel), "RadioGroup_UP", 280, 269, 81, 49,
                          QStringLiteral("плказывать напряжение/мощность"));
    RadioGroup_UP->setTitle(QStringLiteral(" Индикация "));
    RadioGroup_UP->setItems({QStringLiteral("U - напр"), QStringLiteral("P - мощь")});
    RadioGroup_UP->setItemIndex(0);
    decadeGroup = place(new QGroupBox(QStringLiteral(" усиление dB "), spectrumPanel), "GroupBox1",
                        88, 272, 185, 41, QStringLiteral("усиление индикатора"));
    SButton_Us_40dB =
        speedButton(decadeGroup, "SButton_Us_40dB", 73, 17, 33, 16, QStringLiteral("+40"));
    SButton_Us_60db =
        speedButton(decadeGroup, "SButton_Us_60db", 106, 17, 33, 16, QStringLiteral("+60"));
    SButton_Us_20dB =
        speedButton(decadeGroup, "SButton_Us_20dB", 41, 17, 33, 16, QStringLiteral("+20"));
    SButton_Us_00dB =
        speedButton(decadeGroup, "SButton_Us_00dB", 9, 17, 33, 16, QStringLiteral("0"));
    decade80Button =
        speedButton(decadeGroup, "SpeedButton4", 138, 17, 33, 16, QStringLiteral("+80"));
    const std::pair<kvel::SpeedButton*, int> decades[] = {{SButton_Us_40dB, 100},
                                                          {SButton_Us_60db, 1000},
                                                          {SButton_Us_20dB, 10},
                                                          {SButton_Us_00dB, 1},
                                                          {decade80Button, 10000}};
    for (auto [b, tag] : decades) {
        b->setTag(tag);
        b->setGroupIndex(1);
        b->setAllowAllUp(false);
    }
    SButton_Us_00dB->setDownState(true);
}

void MainWindow::createOutsideControls() {
    PaintBox_Spekt = place(new kvel::ImageBox(this), "PaintBox_Spekt", 120, 416, 921, 337);
    PaintBox_Spekt->setIncrementalDisplay(true);
    haltButton = button(this, "Button3", 1000, 0, 75, 49, QStringLiteral("Halt"));

    Panel_Grafik = panel(this, "Panel_Grafik", 1048, 48, 233, 401, QStringLiteral("Panel_Grafik"));
    Label_NZiklow = label(Panel_Grafik, "Label_NZiklow", 33, 68, 32, 13, QStringLiteral("Label1"));
    Labe_Time = label(Panel_Grafik, "Labe_Time", 28, 84, 53, 13, QStringLiteral("Labe_Time"));
    const QFont arial19 = kvel::sansFont(19);
    peakLabel = label(Panel_Grafik, "Label2", 15, 11, 58, 22, QStringLiteral("Label2"), QString(),
                      &arial19);
    CheckBox_Grafik = checkBox(Panel_Grafik, "CheckBox_Grafik", 24, 144, 65, 17,
                               QStringLiteral("Grafik"), QString(), true);
    stopButton = button(Panel_Grafik, "Button2", 16, 312, 81, 49, QStringLiteral("Стоп"));
    CheckBox_Chart = checkBox(Panel_Grafik, "CheckBox_Chart", 120, 88, 97, 17,
                              QStringLiteral("CheckBox_Chart"), QString(), true);
    CheckBox_Buf = checkBox(Panel_Grafik, "CheckBox_Buf", 120, 72, 49, 17, QStringLiteral("Buf"),
                            QString(), false);
    startButton = button(Panel_Grafik, "Button1", 22, 280, 75, 25, QStringLiteral("Button1"));
    // Inert controls: nothing reads them and no event is bound to them.
    Label_Buffer =
        label(Panel_Grafik, "Label_Buffer", 33, 52, 60, 13, QStringLiteral("Label_Buffer"));
    spareLabel = label(Panel_Grafik, "Label1", 120, 16, 32, 13, QStringLiteral("Label1"));
    CheckBox_NS = checkBox(Panel_Grafik, "CheckBox_NS", 120, 104, 97, 17, QStringLiteral("DPF"),
                           QString(), true);
    CheckBox_PaintBox = checkBox(Panel_Grafik, "CheckBox_PaintBox", 120, 120, 110, 17,
                                 QStringLiteral("CheckBox_PaintBox"), QString(), false);
    SpinEdit_Delay = place(new QSpinBox(Panel_Grafik), "SpinEdit_Delay", 24, 176, 65, 22);
    spareButton = button(Panel_Grafik, "Button5", 120, 280, 75, 25, QStringLiteral("Button5"));
    filterPanel = panel(Panel_Grafik, "Panel2", 24, 216, 185, 41, QStringLiteral("Panel2"));
    lowPassButton = speedButton(filterPanel, "SpeedButton1", 8, 8, 33, 25, QStringLiteral("ФНЧ"));
    highPassButton = speedButton(filterPanel, "SpeedButton2", 48, 8, 33, 25, QStringLiteral("ФВЧ"));
    filterPanel->setVisible(false);

    peakBar = place(new kvel::PeakBar(this), "ProgressBar11", 864, 320, 225, 17);
    peakBar->setMinimum(0);
    peakBar->setFullScale(2200);
    peakBar->setPosition(0);
    peakBar->setColor(Qt::black);

    resetPanel = panel(this, "Panel5", 32, 728, 185, 41, QStringLiteral("Panel5"));
    resetButton = button(resetPanel, "Button4", 8, 8, 49, 25, QStringLiteral("сброс"));
    ScrollBar_Jrkost = scrollBar(this, "ScrollBar_Jrkost", 8, 384, 17, 121, Qt::Vertical, 0, 100,
                                 80, 1, QStringLiteral("яркость"));

    sideChart = place(new kvel::Chart(this), "Chart2", 1048, 456, 233, 160);
    sideChart->addSeries(QStringLiteral("Series4"), kvel::SeriesKind::Point, Qt::red);
    sideChart->addSeries(QStringLiteral("Series5"), kvel::SeriesKind::Gantt, Qt::green);
    sideChart->addSeries(QStringLiteral("Series6"), kvel::SeriesKind::Point, Qt::blue);
    CheckBox_SpektrT = checkBox(this, "CheckBox_SpektrT", 1048, 624, 110, 17,
                                QStringLiteral("CheckBox_SpektrT"), QString(), false);
}

void MainWindow::setUpCharts() {
    kvel::ChartSeries& wave =
        Chart_Uin->addSeries(QStringLiteral("Series1"), kvel::SeriesKind::FastLine, Qt::red);
    wave.setLinePen(clGreen);
    wave.reserve(kBlockSamples);
    Chart_Uin->leftAxis().setAutomatic(false);
    Chart_Uin->leftAxis().setMaximum(35000);
    Chart_Uin->leftAxis().setMinimum(-35000);
    Chart_Uin->bottomAxis().setAutomatic(true);

    Chart_Spektr->setMarginTopPercent(10);
    Chart_Spektr->bottomAxis().setAutomatic(false);
    Chart_Spektr->bottomAxis().setMaximum(4000);
    Chart_Spektr->bottomAxis().setMinimum(0);
    Chart_Spektr->leftAxis().setAutomatic(false);
    Chart_Spektr->leftAxis().setMaximum(120);
    Chart_Spektr->leftAxis().setMinimum(0.001);
    Chart_Spektr
        ->addSeries(QStringLiteral("FastLineSeries1"), kvel::SeriesKind::FastLine, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    Chart_Spektr->addSeries(QStringLiteral("Series2"), kvel::SeriesKind::Bar, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    kvel::ChartSeries& marker =
        Chart_Spektr->addSeries(QStringLiteral("Series3"), kvel::SeriesKind::FastLine, clMarker);
    marker.setLinePen(clMarker, Qt::DotLine);
    marker.reserve(2);
    Chart_Spektr->putSeriesOnTopLayer(marker);
    kvel::ChartSeries& inactive =
        Chart_Spektr->addSeries(QStringLiteral("Series7"), kvel::SeriesKind::Line, clMarker);
    inactive.setPointMarkersVisible(false);
    inactive.setActive(false);
}
