// The bevelled panel with a caption, and the kinds of bevel.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

enum class Bevel { None, Lowered, Raised };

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
