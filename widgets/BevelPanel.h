// SPDX-License-Identifier: GPL-3.0-or-later
// The bevelled panel with a caption, and the kinds of bevel.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kvel {

enum class Bevel { None, Lowered, Raised };

// A panel: background, a caption in its middle (usually hidden by its children) and bevels.
// Its picture is kept until one of them changes: the gauge on it is repainted at every block,
// and the panel under it with it.
class BevelPanel : public QWidget {
    Q_OBJECT
  public:
    explicit BevelPanel(QWidget* parent = nullptr);
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    Bevel bevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(Bevel bevel) { m_bevelOuter = bevel; }
    Bevel bevelInner() const { return m_bevelInner; }
    void setBevelInner(Bevel bevel) { m_bevelInner = bevel; }
    // What the panel shows, up to date.
    const QPixmap& picture();

  protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

  private:
    void drawPicture();
    void takeOpacityFromPalette();
    QString m_caption;
    Bevel m_bevelOuter = Bevel::Raised;
    Bevel m_bevelInner = Bevel::None;
    QPixmap m_picture;
    bool m_stale = true;
    Bevel m_pictureOuter = Bevel::None;
    Bevel m_pictureInner = Bevel::None;
};

} // namespace kvel
