// SPDX-License-Identifier: GPL-3.0-or-later
// Every control of the main window at its designed place, with its caption, hint and font, and
// the charts' series and axes as the window starts with them.
#include "window/MainWindow.h"

#include "widgets/Caption.h"
#include "widgets/Fonts.h"
#include "widgets/ScrollBar.h"

#include <QAbstractButton>
#include <QLabel>

#include <utility>

namespace kvel {

namespace {

// Builds the main window's controls in one pass started by createControls. It sets the window's
// own font and palette, then createDesignedArea and createOutsideControls make the widgets through
// small factory helpers, which all go through place. Each widget gets its parent on construction,
// so Qt's parent-child tree owns it, and its coordinates are relative to that parent. The pointers
// go into members of MainWindow, and setUpCharts and the accessibility pass work on what the
// earlier steps made, so the order of the steps matters.
const QColor kButtonFace(240, 240, 240);
const QColor kGreen(0, 128, 0);
const QColor kMarker(0x40, 0x00, 0x80); // the marker's purple

// Returns the pointer it was given with its concrete type kept, so a widget can be made, placed
// and stored in one expression. The object name set here also decides whether
// describeForAccessibility treats the widget, since it skips those without one.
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
    // A box without a caption has nothing that could be cut, so its font stays untouched.
    if (box->text().isEmpty()) return;
    QFont f = box->font();
    // Tries stretch 100, 95, 90 and so on down to 70 and keeps the first at which the size hint,
    // indicator included, fits the box's width. If none fits, the box is left at 70. The box must
    // already have its final width and font, because both enter the comparison.
    for (int stretch = 100; stretch >= 70; stretch -= 5) {
        f.setStretch(stretch);
        box->setFont(f);
        if (box->sizeHint().width() <= box->width()) return;
    }
}

// The geometry and the font are set before fitCaption, which measures with both. With fontPixels
// at 0 the box keeps the font it inherits from its parent.
QCheckBox* checkBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& caption, const QString& hint, bool checked, int fontPixels = 0) {
    auto* box = place(new QCheckBox(caption, parent), name, left, top, width, height, hint);
    box->setChecked(checked);
    if (fontPixels > 0) box->setFont(sansFont(fontPixels));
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
    // The font goes on before the caption, so a size taken from the text is taken in this font. It
    // is passed by pointer only so that it can be left out, and is needed only during the call.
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
    // The range has to come before the value: QScrollBar clamps a value to the range it has at
    // that moment, by default 0 to 99, so a larger start position would be cut.
    bar->setRange(min, max);
    bar->setValue(position);
    bar->setSingleStep(1);
    bar->setPageStep(largeChange);
    return bar;
}

// Screen readers get the caption as the name (the hint where there is none) and the hint as
// the description.
void describeForAccessibility(QWidget* root) {
    // findChildren searches the whole tree, so controls nested in panels and charts are reached
    // too. The names are taken once, from the captions and hints of this moment; a later change of
    // text does not alter them.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        const QString caption = captionOf(w).trimmed();
        // Trimming makes a caption of blanks count as none. The waveform's zoom panel, made with
        // an empty caption, shows the other case: its hint serves as both name and description. A
        // widget with neither gets an empty name.
        w->setAccessibleName(caption.isEmpty() ? w->toolTip() : caption);
        w->setAccessibleDescription(w->toolTip());
    }
}

} // namespace

void MainWindow::createControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("V15.2  Kvel"));
    // CustomizeWindowHint switches off the default title bar hints, so each part of the frame that
    // is wanted has to be listed: title, system menu, minimise and maximise buttons, and close
    // button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeable(false);
    // Set before any child exists, because fitCaption measures captions during creation and most
    // check boxes do so in the font inherited from here.
    setFont(sansFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kButtonFace);
    pal.setColor(QPalette::Button, kButtonFace);
    setPalette(pal);
    setAutoFillBackground(true);

    // Designed place and client area; onCreated may hand both to the window system.
    move(253, 168);
    setClientSize(QSize(951, 322));

    createDesignedArea();
    // Later siblings are stacked above earlier ones. m_peakBar, made in this call, starts at y 320
    // in a client area 322 high, so its top two rows would lie over m_chartsPanel; the panel can
    // therefore be raised only after this call.
    createOutsideControls();
    // The panel of the charts covers the strip of the bar inside the designed area; it
    // overlaps nothing else.
    m_chartsPanel->raise();
    setUpCharts();
    // Comes last so that every control made above already has its name, caption and hint.
    describeForAccessibility(this);
}

// Fills m_chartsPanel with two panels, the waveform's on the left and the spectrum's on the right.
// The charts are created here but get their series and axes only in setUpCharts.
void MainWindow::createDesignedArea() {
    m_chartsPanel = panel(this, "Panel4", 3, 0, 942, 339, QStringLiteral("Panel4"));

    m_wavePanel = panel(m_chartsPanel, "Panel1", 0, 0, 457, 321, QStringLiteral("Panel1"));
    m_activityGauge = place(new PieGauge(m_wavePanel), "Gauge1", 8, 279, 10, 10,
                            QStringLiteral("индикатор считывание входного потока"));
    m_activityGauge->setMinValue(0);
    m_activityGauge->setMaxValue(9);
    m_activityGauge->setForeColor(kGreen);
    m_activityGauge->setBackColor(kButtonFace);
    m_activityGauge->setProgress(0);

    // Hidden at the start, but still given its items and an index, so the group holds a selection
    // although nobody can see it.
    m_resolutionGroup = place(new RadioGroup(m_wavePanel), "RadioGroup_dF", 288, 288, 129, 73);
    m_resolutionGroup->setTitle(QStringLiteral(" dF "));
    m_resolutionGroup->setItems({QStringLiteral(" 10"), QStringLiteral(" 20"),
                                 QStringLiteral(" 50"), QStringLiteral("100")});
    m_resolutionGroup->setItemIndex(1);
    m_resolutionGroup->setVisible(false);

    m_waveformChart = place(new Chart(m_wavePanel), "Chart_Uin", 0, 8, 441, 248,
                            QStringLiteral("входной сигнал"));

    m_waveZoomPanel =
        panel(m_wavePanel, "Panel6", 26, 267, 95, 25, QString(), QStringLiteral("Ось Y"));
    m_waveZoomPanel->setBevelInner(Bevel::Raised);
    m_waveZoomPanel->setBevelOuter(Bevel::Lowered);
    m_autoRangeButton =
        speedButton(m_waveZoomPanel, "SButton_UsSignAwto", 25, 5, 33, 16, QStringLiteral("Авто"),
                    QStringLiteral("Автоматическое  разрешение"));
    m_fullRangeButton = speedButton(m_waveZoomPanel, "SButton_UrSignMaksOs", 8, 5, 18, 16,
                                    QStringLiteral("M"), QStringLiteral("максимальное значение"));
    m_waveZoomUpDown = place(new UpDown(m_waveZoomPanel), "UpDown1", 60, 3, 17, 19);
    // The range is symmetrical and the position starts in its middle, which leaves equally many
    // steps up and down.
    m_waveZoomUpDown->setMinimum(-1000);
    m_waveZoomUpDown->setMaximum(1000);
    m_waveZoomUpDown->setPosition(0);

    m_playCheckBox = checkBox(m_wavePanel, "CheckBox_Play", 128, 272, 65, 17,
                              QStringLiteral("Play"), QStringLiteral("работа"), true);
    m_playCheckBox->setFont(sansFont(16, true));
    // The checkBox helper has already fitted the caption, but in the inherited font. The new font
    // replaces that one together with its stretch, so the fit has to be made again.
    fitCaption(m_playCheckBox);
    QPalette green = m_playCheckBox->palette();
    // Styles differ in which of these two roles they draw a check box's caption with, so both are
    // set green.
    green.setColor(QPalette::WindowText, kGreen);
    green.setColor(QPalette::ButtonText, kGreen);
    m_playCheckBox->setPalette(green);

    // This panel starts at x 441, where the waveform chart ends, while m_wavePanel reaches to 457.
    // Being created later, it lies above and covers the 16 pixels they share.
    m_spectrumPanel = panel(m_chartsPanel, "Panel3", 441, 0, 497, 321, QStringLiteral("Panel3"));
    // The text matches the start position of m_gainScrollBar below; a change to one start value
    // needs the same change to the other.
    m_gainLabel = label(m_spectrumPanel, "Label_UsilKvel", 472, 12, 12, 13, QStringLiteral("50"));
    m_helpButton = speedButton(m_spectrumPanel, "SpeedButton3", 456, 272, 23, 22,
                               QStringLiteral("?"), QStringLiteral("подсказка"));
    m_gainScrollBar = scrollBar(m_spectrumPanel, "ScrollBar_Usilen", 472, 32, 17, 193, Qt::Vertical,
                                0, 99, 50, 1, QStringLiteral("усиление по вертикали"));
    m_spectrumChart = place(new Chart(m_spectrumPanel), "Chart_Spektr", 9, 8, 456, 249,
                            QStringLiteral("спектр сигнала"));
    const QFont courier = monoFont(11);
    // A child of the chart, not of the panel, so 384, 8 counts from the chart's corner and the
    // label is drawn over the chart.
    m_markerLabel = label(m_spectrumChart, "Label_Fr", 384, 8, 56, 14, QStringLiteral("Label_Fr"),
                          QStringLiteral("частота маркера"), &courier);
    // Draws nothing and takes no clicks, so the chart keeps its hint.
    m_markerPaintBox = place(new QWidget(m_spectrumChart), "PaintBox1", 8, 8, 25, 25);
    m_markerPaintBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lineCheckBox = checkBox(m_spectrumPanel, "CheckBox_FastLine", 368, 272, 73, 17,
                              QStringLiteral("линия"), QStringLiteral("тип линия"), true, 16);
    m_windowCheckBox = checkBox(m_spectrumPanel, "CheckBox_Okno", 16, 269, 65, 17,
                                QStringLiteral("Окно"), QStringLiteral("наложить окно"), true, 16);
    m_markerScrollBar = scrollBar(m_spectrumPanel, "ScrollBar_F", 24, 251, 454, 11, Qt::Horizontal,
                                  0, 400, 0, 10, QStringLiteral("маркер частоты"));
    m_framesFirstCheckBox =
        checkBox(m_spectrumPanel, "CheckBox_Spektr", 520, 8, 25, 17, QString(), QString(), true);
    m_logCheckBox =
        checkBox(m_spectrumPanel, "CheckBox_Log", 16, 290, 65, 21, QStringLiteral("Log"),
                 QStringLiteral("логарифмическая шкала"), false, 16);
    m_readingGroup = place(new RadioGroup(m_spectrumPanel), "RadioGroup_UP", 280, 269, 81, 49,
                           QStringLiteral("плказывать напряжение/мощность"));
    m_readingGroup->setTitle(QStringLiteral(" Индикация "));
    m_readingGroup->setItems({QStringLiteral("U - напр"), QStringLiteral("P - мощь")});
    m_readingGroup->setItemIndex(0);
    m_decadeGroup = place(new QGroupBox(QStringLiteral(" усиление dB "), m_spectrumPanel),
                          "GroupBox1", 88, 272, 185, 41, QStringLiteral("усиление индикатора"));
    m_decade40Button =
        speedButton(m_decadeGroup, "SButton_Us_40dB", 73, 17, 33, 16, QStringLiteral("+40"));
    m_decade60Button =
        speedButton(m_decadeGroup, "SButton_Us_60db", 106, 17, 33, 16, QStringLiteral("+60"));
    m_decade20Button =
        speedButton(m_decadeGroup, "SButton_Us_20dB", 41, 17, 33, 16, QStringLiteral("+20"));
    m_decade0Button =
        speedButton(m_decadeGroup, "SButton_Us_00dB", 9, 17, 33, 16, QStringLiteral("0"));
    m_decade80Button =
        speedButton(m_decadeGroup, "SpeedButton4", 138, 17, 33, 16, QStringLiteral("+80"));
    // Each tag is the amplitude factor of the button's decibels, 10 to the power of dB / 20: +40
    // gives 100, +60 gives 1000 and 0 gives 1. A changed caption needs a matching tag.
    const std::pair<SpeedButton*, int> decades[] = {{m_decade40Button, 100},
                                                    {m_decade60Button, 1000},
                                                    {m_decade20Button, 10},
                                                    {m_decade0Button, 1},
                                                    {m_decade80Button, 10000}};
    for (auto [b, tag] : decades) {
        b->setTag(tag);
        b->setGroupIndex(1);
        b->setAllowAllUp(false);
    }
    // The group may not have all its buttons up, so it needs one chosen from the start; this is
    // the 0 dB button, with factor 1.
    m_decade0Button->setDownState(true);
}

// These controls are children of the window or of panels placed here, and except for a strip of
// m_peakBar they lie beyond the client area of 951 by 322. The halt button, for instance, starts
// at x 1000 and the spectrum image at y 416. They exist all the same, and their members are set.
void MainWindow::createOutsideControls() {
    m_spectrumImage = place(new ImageBox(this), "PaintBox_Spekt", 120, 416, 921, 337);
    m_spectrumImage->setIncrementalDisplay(true);
    m_haltButton = button(this, "Button3", 1000, 0, 75, 49, QStringLiteral("Halt"));

    m_readoutPanel =
        panel(this, "Panel_Grafik", 1048, 48, 233, 401, QStringLiteral("Panel_Grafik"));
    m_blockCountLabel =
        label(m_readoutPanel, "Label_NZiklow", 33, 68, 32, 13, QStringLiteral("Label1"));
    m_cycleTimeLabel =
        label(m_readoutPanel, "Labe_Time", 28, 84, 53, 13, QStringLiteral("Labe_Time"));
    const QFont arial19 = sansFont(19);
    m_peakLabel = label(m_readoutPanel, "Label2", 15, 11, 58, 22, QStringLiteral("Label2"),
                        QString(), &arial19);
    m_plotCheckBox = checkBox(m_readoutPanel, "CheckBox_Grafik", 24, 144, 65, 17,
                              QStringLiteral("Grafik"), QString(), true);
    m_stopButton = button(m_readoutPanel, "Button2", 16, 312, 81, 49, QStringLiteral("Стоп"));
    m_waveformCheckBox = checkBox(m_readoutPanel, "CheckBox_Chart", 120, 88, 97, 17,
                                  QStringLiteral("CheckBox_Chart"), QString(), true);
    m_bufferedCheckBox = checkBox(m_readoutPanel, "CheckBox_Buf", 120, 72, 49, 17,
                                  QStringLiteral("Buf"), QString(), false);
    m_startButton = button(m_readoutPanel, "Button1", 22, 280, 75, 25, QStringLiteral("Button1"));
    // Inert controls: nothing reads them and no event is bound to them.
    m_bufferLabel =
        label(m_readoutPanel, "Label_Buffer", 33, 52, 60, 13, QStringLiteral("Label_Buffer"));
    m_spareLabel = label(m_readoutPanel, "Label1", 120, 16, 32, 13, QStringLiteral("Label1"));
    m_dpfCheckBox = checkBox(m_readoutPanel, "CheckBox_NS", 120, 104, 97, 17, QStringLiteral("DPF"),
                             QString(), true);
    m_imageCheckBox = checkBox(m_readoutPanel, "CheckBox_PaintBox", 120, 120, 110, 17,
                               QStringLiteral("CheckBox_PaintBox"), QString(), false);
    m_delaySpinBox = place(new QSpinBox(m_readoutPanel), "SpinEdit_Delay", 24, 176, 65, 22);
    m_spareButton = button(m_readoutPanel, "Button5", 120, 280, 75, 25, QStringLiteral("Button5"));
    m_filterPanel = panel(m_readoutPanel, "Panel2", 24, 216, 185, 41, QStringLiteral("Panel2"));
    m_lowPassButton =
        speedButton(m_filterPanel, "SpeedButton1", 8, 8, 33, 25, QStringLiteral("ФНЧ"));
    m_highPassButton =
        speedButton(m_filterPanel, "SpeedButton2", 48, 8, 33, 25, QStringLiteral("ФВЧ"));
    // Hiding the panel hides the two filter buttons in it as well.
    m_filterPanel->setVisible(false);

    m_peakBar = place(new PeakBar(this), "ProgressBar11", 864, 320, 225, 17);
    m_peakBar->setMinimum(0);
    m_peakBar->setFullScale(2200);
    m_peakBar->setPosition(0);
    m_peakBar->setColor(Qt::black);

    m_resetPanel = panel(this, "Panel5", 32, 728, 185, 41, QStringLiteral("Panel5"));
    m_resetButton = button(m_resetPanel, "Button4", 8, 8, 49, 25, QStringLiteral("сброс"));
    m_brightnessScrollBar = scrollBar(this, "ScrollBar_Jrkost", 8, 384, 17, 121, Qt::Vertical, 0,
                                      100, 80, 1, QStringLiteral("яркость"));

    m_sideChart = place(new Chart(this), "Chart2", 1048, 456, 233, 160);
    m_sideChart->addSeries(QStringLiteral("Series4"), SeriesKind::Point, Qt::red);
    m_sideChart->addSeries(QStringLiteral("Series5"), SeriesKind::Gantt, Qt::green);
    m_sideChart->addSeries(QStringLiteral("Series6"), SeriesKind::Point, Qt::blue);
    m_spectrumTimeCheckBox = checkBox(this, "CheckBox_SpektrT", 1048, 624, 110, 17,
                                      QStringLiteral("CheckBox_SpektrT"), QString(), false);
}

// Needs the charts from createDesignedArea. Each series reference is used up before the next
// addSeries on the same chart, so nothing here depends on a reference outliving a later addition.
void MainWindow::setUpCharts() {
    ChartSeries& wave =
        m_waveformChart->addSeries(QStringLiteral("Series1"), SeriesKind::FastLine, Qt::red);
    wave.setLinePen(kGreen);
    // Makes room for one block of samples in advance.
    wave.reserve(kBlockSamples);
    // The vertical scale is fixed, with zero in the middle, instead of following the data; the
    // horizontal one stays automatic.
    m_waveformChart->leftAxis().setAutomatic(false);
    m_waveformChart->leftAxis().setMaximum(35000);
    m_waveformChart->leftAxis().setMinimum(-35000);
    m_waveformChart->bottomAxis().setAutomatic(true);

    m_spectrumChart->setMarginTopPercent(10);
    m_spectrumChart->bottomAxis().setAutomatic(false);
    m_spectrumChart->bottomAxis().setMaximum(4000);
    m_spectrumChart->bottomAxis().setMinimum(0);
    m_spectrumChart->leftAxis().setAutomatic(false);
    m_spectrumChart->leftAxis().setMaximum(120);
    // Slightly above zero, because a logarithmic scale, which m_logCheckBox offers, has no place
    // for 0.
    m_spectrumChart->leftAxis().setMinimum(0.001);
    // The line series and the bar series after it reserve the same number of points, a tenth of
    // kSpectrumTopHz.
    m_spectrumChart->addSeries(QStringLiteral("FastLineSeries1"), SeriesKind::FastLine, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    m_spectrumChart->addSeries(QStringLiteral("Series2"), SeriesKind::Bar, Qt::black)
        .reserve(kSpectrumTopHz / 10);
    ChartSeries& marker =
        m_spectrumChart->addSeries(QStringLiteral("Series3"), SeriesKind::FastLine, kMarker);
    marker.setLinePen(kMarker, Qt::DotLine);
    // Two points are enough, as a straight marker line has just two ends.
    marker.reserve(2);
    m_spectrumChart->putSeriesOnTopLayer(marker);
    ChartSeries& inactive =
        m_spectrumChart->addSeries(QStringLiteral("Series7"), SeriesKind::Line, kMarker);
    inactive.setPointMarkersVisible(false);
    inactive.setActive(false);
}

} // namespace kvel
