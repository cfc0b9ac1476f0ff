/*
 * Paints and drives the window's own controls. The scroll bar, panel and gauge keep finished
 * pixmaps and redraw them when something they depend on has changed; the gauge also copies its
 * opaque parent panel's picture behind its circle and uses that picture's key to notice changes.
 * The label holds back captions while it is out of sight. The speed buttons, radio group and
 * up-down pair settle their state before they report a press, so a handler reads the new value.
 * The canvas draws into the image box's picture, which the next paint shows.
 */
#include "widgets/Controls.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>

namespace {

// A transparent picture of the widget's size at its pixel ratio, for a control to keep.
QPixmap blankPicture(const QWidget& widget) {
    // The pixmap is made in device pixels and told its ratio, so painters on it work in widget
    // coordinates: 100 by 40 at ratio 1.5 gives 150 by 60 pixels.
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap picture(widget.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    return picture;
}

void drawBevel(QPainter& p, QRect& r, Bevel bevel, const QPalette& pal) {
    if (bevel == Bevel::None) return;
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    const QColor topLeft = bevel == Bevel::Raised ? light : dark;
    const QColor bottomRight = bevel == Bevel::Raised ? dark : light;
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    r.adjust(1, 1, -1, -1);
}

} // namespace

// ---------------------------------------------------------------------------------------------

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

bool ScrollBar::event(QEvent* event) {
    // Hover, presses, focus, palette, size: anything but a repaint may change the look.
    switch (event->type()) {
    // A paint must leave m_stale alone, or each paint would force a new picture.
    case QEvent::Paint:
        break;
    case QEvent::MouseButtonPress: {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // QScrollBar keeps its pressed part private, so the part under the press is worked out
        // here for drawPicture().
        m_pressed = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, at, this);
        m_stale = true;
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = QStyle::SC_None;
        m_stale = true;
        break;
    default:
        m_stale = true;
        break;
    }
    return QScrollBar::event(event);
}

// Value, range and step changes arrive here and not through event().
void ScrollBar::sliderChange(SliderChange change) {
    m_stale = true;
    QScrollBar::sliderChange(change);
}

// What the scroll bar's own painting does, into a picture kept for the next paints.
void ScrollBar::drawPicture() {
    m_picture = blankPicture(*this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    if (m_pressed != QStyle::SC_None) {
        opt.activeSubControls = m_pressed;
        opt.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        opt.activeSubControls = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt,
                                                               mapFromGlobal(QCursor::pos()), this);
    }
    QPainter p(&m_picture);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    m_stale = false;
}

void ScrollBar::paintEvent(QPaintEvent*) {
    if (m_stale || m_picture.deviceIndependentSize().toSize() != size()) drawPicture();
    QPainter(this).drawPixmap(0, 0, m_picture);
}

// ---------------------------------------------------------------------------------------------

BevelPanel::BevelPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    takeOpacityFromPalette();
}

// The picture covers the panel when its background does, and then what lies beneath need not be
// painted when the panel is.
void BevelPanel::takeOpacityFromPalette() {
    setAttribute(Qt::WA_OpaquePaintEvent, palette().brush(backgroundRole()).isOpaque());
}

void BevelPanel::setCaption(const QString& caption) {
    m_caption = caption;
    m_stale = true;
    update();
}

void BevelPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        m_stale = true;
    if (event->type() == QEvent::PaletteChange) takeOpacityFromPalette();
    QWidget::changeEvent(event);
}

void BevelPanel::drawPicture() {
    m_picture = blankPicture(*this);
    QPainter p(&m_picture);
    // Over the background the panel fills itself with, so that the caption's smoothed edges
    // blend as they would on the panel.
    p.fillRect(rect(), palette().brush(backgroundRole()));
    QRect r = rect();
    drawBevel(p, r, BevelOuter, palette());
    drawBevel(p, r, BevelInner, palette());
    if (!m_caption.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(r, Qt::AlignCenter, m_caption);
    }
    // The bevels are public fields without setters; picture() compares them with these copies to
    // notice a change.
    m_pictureOuter = BevelOuter;
    m_pictureInner = BevelInner;
    m_stale = false;
}

const QPixmap& BevelPanel::picture() {
    if (m_stale || m_picture.deviceIndependentSize().toSize() != size() ||
        m_pictureOuter != BevelOuter || m_pictureInner != BevelInner)
        drawPicture();
    return m_picture;
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, picture());
}

// ---------------------------------------------------------------------------------------------

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    // fitToText() sizes the label to the bare text, so any margin or indent would cut into it.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setIndent(0);
}

// Laying out and measuring a text costs more than all else a read-out does at every block. A
// label that lies wholly beyond the edge of its window or of a panel it is on cannot be seen at
// any size: after its first caption it takes a new one when that changes.
void ClickableLabel::setCaption(const QString& caption) {
    // Caption() is the waiting caption if there is one. With 12 shown and 13 waiting, setting 12
    // goes on and replaces the 13, while setting 13 again ends here.
    if (caption == Caption()) return;
    if (m_captionShown && outOfSight()) {
        m_pendingCaption = caption;
        m_captionPending = true;
        if (!m_watchingAncestors) {
            // A move or resize of the label or of a widget above it can bring it into sight, so
            // the whole chain is watched; the flag keeps this to one pass.
            installEventFilter(this);
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                w->installEventFilter(this);
            m_watchingAncestors = true;
        }
        return;
    }
    showCaption(caption);
}

void ClickableLabel::showCaption(const QString& caption) {
    // Cleared before the text and size are set: fitToText() resizes the label, and eventFilter()
    // would otherwise see a waiting caption and come back in here.
    m_captionPending = false;
    m_captionShown = true;
    setText(caption);
    if (accessibleName() != caption) setAccessibleName(caption);
    if (m_autoSize) fitToText();
}

void ClickableLabel::setAutoSize(bool on) {
    m_autoSize = on;
    if (on) fitToText();
}

void ClickableLabel::fitToText() {
    const QFontMetrics fm(font());
    resize(std::max(1, fm.horizontalAdvance(text())), fm.height());
}

bool ClickableLabel::outOfSight() const {
    // The label grows to the right and down from where it stands.
    for (const QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        const QPoint at = mapTo(w, QPoint(0, 0));
        // The edge itself is already outside: on a panel 200 wide, x = 200 is out and x = 199 is
        // not. A label off to the left or above may still grow into view.
        if (at.x() >= w->width() || at.y() >= w->height()) return true;
        if (w->isWindow()) break;
    }
    return false;
}

bool ClickableLabel::eventFilter(QObject* watched, QEvent* event) {
    if (m_captionPending && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        !outOfSight())
        showCaption(m_pendingCaption);
    return QLabel::eventFilter(watched, event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The release comes to the label the press began on even when the mouse has left it, so the
    // rect test lets the user drag off to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

// ---------------------------------------------------------------------------------------------

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void SpeedButton::setGroupIndex(int index) {
    m_groupIndex = index;
    setCheckable(index != 0);
}

void SpeedButton::setDownState(bool down) {
    if (m_groupIndex == 0) return;
    if (!down && !AllowAllUp && isChecked()) return; // one of the group stays down
    setChecked(down);
    if (down) releaseOthers();
}

// Qt calls this during a click, before clicked is emitted, so listeners find the group already
// settled. A button that must stay down is left as it is, yet its click is still reported.
void SpeedButton::nextCheckState() {
    if (m_groupIndex == 0) return;
    if (isChecked()) {
        if (AllowAllUp) setChecked(false);
        return;
    }
    setChecked(true);
    releaseOthers();
}

void SpeedButton::releaseOthers() {
    if (!parentWidget()) return;
    // setChecked() is used directly because setDownState(false) refuses to lift a checked button
    // when AllowAllUp is off.
    for (auto* other : parentWidget()->findChildren<SpeedButton*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->m_groupIndex == m_groupIndex) other->setChecked(false);
}

// ---------------------------------------------------------------------------------------------

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent) {}

void RadioGroup::setItems(const QStringList& items) {
    // The old buttons are children of the box and would stay on it unless deleted.
    for (auto* b : m_buttons)
        delete b;
    m_buttons.clear();
    for (const QString& text : items) {
        auto* b = new QRadioButton(text, this);
        b->setAccessibleName(text);
        b->setAutoExclusive(true);
        connect(b, &QRadioButton::clicked, this, [this] { emit Click(); });
        m_buttons.push_back(b);
    }
    layoutItems();
}

int RadioGroup::ItemIndex() const {
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->isChecked()) return static_cast<int>(i);
    return -1;
}

void RadioGroup::setItemIndex(int index) {
    if (index >= 0 && index < count()) {
        m_buttons[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // No item: auto-exclusive buttons cannot all be cleared while exclusive.
    for (auto* b : m_buttons) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    layoutItems();
}

void RadioGroup::layoutItems() {
    if (m_buttons.empty()) return;
    // The items share the space below the caption evenly, one row each.
    const int top = fontMetrics().height();
    const int rows = count();
    // A box 100 high with a 16 pixel font line and 4 items gives (100 - 16 - 4) / 4 = 20 per row,
    // with rows at 16, 36, 56 and 76.
    const int rowHeight = std::max(1, (height() - top - 4) / rows);
    for (int i = 0; i < rows; ++i)
        m_buttons[static_cast<std::size_t>(i)]->setGeometry(8, top + i * rowHeight, width() - 12,
                                                            rowHeight);
}

// ---------------------------------------------------------------------------------------------

UpDown::UpDown(QWidget* parent)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (auto* b : {m_up, m_down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    m_up->setAccessibleName("btNext");
    m_down->setAccessibleName("btPrev");
    connect(m_up, &QToolButton::clicked, this, [this] { press(btNext); });
    connect(m_down, &QToolButton::clicked, this, [this] { press(btPrev); });
}

void UpDown::setPosition(int position) {
    m_position = std::clamp(position, Min, Max);
}

void UpDown::press(UpDownButton button) {
    const int next = button == btNext ? m_position + 1 : m_position - 1;
    // The counter stops at its ends and does not wrap: at 100 with Max 100 a press up changes and
    // reports nothing.
    if (next < Min || next > Max) return;
    m_position = next;
    emit Click(button);
}

void UpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

// ---------------------------------------------------------------------------------------------

PieGauge::PieGauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, panelBehind() != nullptr);
}

// On a panel the gauge puts the panel's picture behind its circle itself, so that its paint at
// every block is not a paint of the panel too.
BevelPanel* PieGauge::panelBehind() const {
    auto* panel = qobject_cast<BevelPanel*>(parentWidget());
    // A panel that is not opaque counts as none: the gauge then stays non-opaque and Qt paints
    // what lies beneath it.
    return panel && panel->testAttribute(Qt::WA_OpaquePaintEvent) ? panel : nullptr;
}

bool PieGauge::event(QEvent* event) {
    // The panel takes its opacity from its palette, before its children hear of a change.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        setAttribute(Qt::WA_OpaquePaintEvent, panelBehind() != nullptr);
    return QWidget::event(event);
}

void PieGauge::setProgress(int progress) {
    const int held = std::clamp(progress, MinValue, MaxValue);
    if (held == m_progress) return;
    m_progress = held;
    update();
}

PieGauge::Look PieGauge::currentLook() const {
    // The values are listed in the order of Look's fields, so a new or moved field must be matched
    // here.
    Look look{size(), devicePixelRatioF(), ForeColor, BackColor, MinValue, MaxValue, 0, pos()};
    // picture() first brings the panel up to date, and a redrawn pixmap has a new cache key, so
    // the gauge's kept pictures no longer match. Without a panel the key stays 0.
    if (BevelPanel* panel = panelBehind()) look.behind = panel->picture().cacheKey();
    return look;
}

// look: currentLook() of now.
QPixmap PieGauge::picture(const Look& look) const {
    QPixmap picture = blankPicture(*this);
    QPainter p(&picture);
    if (BevelPanel* panel = panelBehind()) {
        const QPixmap& behind = panel->picture();
        const qreal ratio = behind.devicePixelRatio();
        // The source rectangle is in the pixmap's own pixels: a 50 by 50 gauge at (10, 20) with
        // ratio 2 copies 100 by 100 pixels from (20, 40).
        p.drawPixmap(QRect(QPoint(), look.size), behind,
                     QRectF(QPointF(look.at) * ratio, QSizeF(look.size) * ratio));
    }
    const QRect r = QRect(QPoint(), look.size).adjusted(0, 0, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(look.back);
    p.drawEllipse(r);
    const int span = look.maxValue - look.minValue;
    if (span <= 0) return picture;
    // Qt counts angles in sixteenths of a degree, 5760 to the circle. Progress 25 of 0 to 100
    // gives 25 * 5760 / 100 = 1440, a quarter; multiplying first keeps the fraction, and the
    // product must fit an int.
    const int share = (m_progress - look.minValue) * 360 * 16 / span;
    p.setBrush(look.fore);
    // Starts at twelve o'clock; the negative span runs clockwise.
    p.drawPie(r, 90 * 16, -share);
    return picture;
}

void PieGauge::paintEvent(QPaintEvent*) {
    constexpr std::size_t kMostPictures = 64;
    const Look look = currentLook();
    // Pictures are keyed by position alone, so a change in anything else must drop them all. The
    // limit bounds memory: once 64 are kept, the next paint starts afresh, even for a position
    // already there.
    if (!(look == m_look) || m_pictures.size() >= kMostPictures) {
        m_pictures.clear();
        m_look = look;
    }
    auto kept = m_pictures.find(m_progress);
    if (kept == m_pictures.end()) kept = m_pictures.emplace(m_progress, picture(look)).first;
    QPainter(this).drawPixmap(0, 0, kept->second);
}

// ---------------------------------------------------------------------------------------------

void PaintCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    QImage& picture = m_image.pictureForDrawing();
    QPainter p(&picture);
    // QRect takes both corners as inside, hence the - 1: Rectangle(0, 0, 10, 5) fills columns 0 to
    // 9 and rows 0 to 4.
    const QRect area(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    if (Brush.Style != Qt::NoBrush) p.fillRect(area, QBrush(Brush.Color, Brush.Style));
    // Zero must be tested because a QPen of width 0 still draws a line one pixel wide.
    if (Pen.Width > 0) {
        QPen pen(Pen.Color, Pen.Width);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area);
    }
    p.end();
    m_image.update();
}

ImageBox::ImageBox(QWidget* parent) : QWidget(parent), m_canvas(*this) {}

PaintCanvas& ImageBox::Canvas() {
    return m_canvas;
}

QImage& ImageBox::pictureForDrawing() {
    // After a resize the picture is refitted at the next drawing, not at once: the old content
    // stays at the top left, new space is white, and what no longer fits is cut off.
    if (m_picture.size() != size()) {
        QImage grown(size(), QImage::Format_RGB32);
        grown.fill(Qt::white);
        if (!m_picture.isNull()) {
            QPainter p(&grown);
            p.drawImage(0, 0, m_picture);
        }
        m_picture = grown;
    }
    return m_picture;
}

void ImageBox::paintEvent(QPaintEvent*) {
    if (m_picture.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
}
