// SPDX-License-Identifier: GPL-3.0-or-later
// The label that reports clicks and sizes itself to its text.
#pragma once

#include <QLabel>
#include <QString>

namespace kvel {

// A label that reports clicks and, with autoSize on, takes the size of its text.
class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickableLabel(QWidget* parent = nullptr);
    QString caption() const { return m_captionPending ? m_pendingCaption : text(); }
    void setCaption(const QString& text);
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
  signals:
    void clicked();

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

} // namespace kvel
