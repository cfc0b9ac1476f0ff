// The controls the window needs that Qt does not have in this form: a bevelled panel with a
// caption, a clickable self-sizing label, flat exclusive speed buttons, a radio group with an
// item index, an up-down counter, a pie gauge and an image with a drawing canvas.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <vector>

enum class Bevel { None, Lowered, Raised };

// A scroll bar that keeps its picture until its state changes. The charts it overlaps are
// redrawn ten times a second, and each time the style would draw the bar anew.
class ScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void sliderChange(SliderChange change) override;

  private:
    void drawPicture();
    QPixmap m_picture;
    bool m_stale = true;
    QStyle::SubControl m_pressed = QStyle::SC_None;
};

// A panel: background, a caption in its middle (usually hidden by its children) and bevels.
// Its picture is kept until one of them changes: the gauge on it is repainted at every block,
// and the panel under it with it.
class BevelPanel : public QWidget {
    Q_OBJECT
  public:
    explicit BevelPanel(QWidget* parent = nullptr);
    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption);
    Bevel BevelOuter = Bevel::Raised;
    Bevel BevelInner = Bevel::None;
    // What the panel shows, up to date.
    const QPixmap& picture();

  protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

  private:
    void drawPicture();
    void takeOpacityFromPalette();
    QString m_caption;
    QPixmap m_picture;
    bool m_stale = true;
    Bevel m_pictureOuter = Bevel::None;
    Bevel m_pictureInner = Bevel::None;
};

// A label that reports clicks and, with AutoSize, takes the size of its text.
class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickableLabel(QWidget* parent = nullptr);
    QString Caption() const { return m_captionPending ? m_pendingCaption : text(); }
    void setCaption(const QString& caption);
    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
  signals:
    void Click();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showCaption(const QString& caption);
    void fitToText();
    bool outOfSight() const;
    bool m_autoSize = true;
    bool m_captionShown = false;
    bool m_captionPending = false;
    QString m_pendingCaption;
    bool m_watchingAncestors = false;
};

// A flat speed button. Buttons of one parent with the same non-zero GroupIndex are exclusive:
// the pressed one is Down, the others come up, and with AllowAllUp off one always stays down.
// It reports every press, also of the button that is already down.
class SpeedButton : public QToolButton {
    Q_OBJECT
  public:
    explicit SpeedButton(QWidget* parent = nullptr);
    int Tag = 0;
    bool AllowAllUp = false;
    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int index);
    bool Down() const { return isChecked(); }
    void setDownState(bool down);

  protected:
    void nextCheckState() override;

  private:
    void releaseOthers();
    int m_groupIndex = 0;
};

// Radio buttons in a framed box; ItemIndex is -1 for none. Click fires only on the user's
// pick, with ItemIndex already set; setting ItemIndex from code does not fire it.
class RadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    explicit RadioGroup(QWidget* parent = nullptr);
    void setItems(const QStringList& items);
    int count() const { return static_cast<int>(m_buttons.size()); }
    QRadioButton* item(int i) const { return m_buttons.at(static_cast<std::size_t>(i)); }
    int ItemIndex() const;
    void setItemIndex(int index);
  signals:
    void Click();

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void layoutItems();
    std::vector<QRadioButton*> m_buttons;
};

enum UpDownButton { btNext, btPrev };

// An up-down pair of arrows over a counter from Min to Max. A press reports its arrow only
// when the counter changes.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    explicit UpDown(QWidget* parent = nullptr);
    int Min = 0;
    int Max = 100;
    int Position() const { return m_position; }
    void setPosition(int position);
    QToolButton* upArrow() const { return m_up; }
    QToolButton* downArrow() const { return m_down; }
    void press(UpDownButton button);
  signals:
    void Click(UpDownButton button);

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    QToolButton* m_up;
    QToolButton* m_down;
    int m_position = 0;
};

// A pie gauge: the share of the circle filled is (Progress - MinValue) / (MaxValue - MinValue).
class PieGauge : public QWidget {
    Q_OBJECT
  public:
    explicit PieGauge(QWidget* parent = nullptr);
    int MinValue = 0;
    int MaxValue = 100;
    QColor ForeColor = Qt::black;
    QColor BackColor = Qt::white;
    int Progress() const { return m_progress; }
    // Held within MinValue to MaxValue.
    void setProgress(int progress);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

  private:
    BevelPanel* panelBehind() const;
    // What a picture of the gauge depends on besides the position.
    struct Look {
        QSize size;
        qreal ratio = 0;
        QColor fore, back;
        int minValue = 0, maxValue = 0;
        qint64 behind = 0; // the panel's picture
        QPoint at;         // on the panel
        bool operator==(const Look&) const = default;
    };
    Look currentLook() const;
    QPixmap picture(const Look& look) const;
    int m_progress = 0;
    // The gauge moves at every block through a few positions: each one is painted once.
    Look m_look;
    std::map<int, QPixmap> m_pictures;
};

class ImageBox;

// Drawing on an image's picture with the brush and pen of the moment.
class PaintCanvas {
  public:
    explicit PaintCanvas(ImageBox& image) : m_image(image) {}
    struct {
        Qt::BrushStyle Style = Qt::SolidPattern;
        QColor Color = Qt::white;
    } Brush;
    struct {
        int Width = 1;
        QColor Color = Qt::black;
    } Pen;
    // Fills (x1, y1) to (x2, y2), right and bottom edge excluded, and outlines it with the pen.
    void Rectangle(int x1, int y1, int x2, int y2);

  private:
    ImageBox& m_image;
};

// An image holding a picture of its own size; the canvas draws into the picture.
class ImageBox : public QWidget {
    Q_OBJECT
  public:
    explicit ImageBox(QWidget* parent = nullptr);
    bool IncrementalDisplay = false;
    PaintCanvas& Canvas();
    // The picture; null until something has been drawn.
    const QImage& picture() const { return m_picture; }
    QImage& pictureForDrawing();

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QImage m_picture;
    PaintCanvas m_canvas;
};
