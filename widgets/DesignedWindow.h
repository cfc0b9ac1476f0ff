// SPDX-License-Identifier: GPL-3.0-or-later
// A top-level window with the sizing rules of the program's forms: an outer size (frame
// included) or a client size, and either a sizing frame or a fixed size that only maximising
// (or full screen) leaves.
#pragma once

#include <QSize>
#include <QWidget>

namespace kvel {

class DesignedWindow : public QWidget {
    Q_OBJECT
  public:
    explicit DesignedWindow(QWidget* parent = nullptr);

    // The size of the whole window, frame included; the frame is known only once shown, so
    // the client size follows when the window system reports it.
    void setOuterSize(QSize outer);
    void setClientSize(QSize client);
    // Off: the normal state keeps its size and springs back from any other.
    void setSizeable(bool on) { m_sizeable = on; }
    bool sizeable() const { return m_sizeable; }
    // The client size the normal state has now.
    QSize normalClientSize() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void keepNormalSize();
    void scheduleKeep();
    static bool onWayland();
    QSize m_outer;
    QSize m_client;
    QSize
        m_leftStateSize; // the maximised size, until a Wayland compositor confirms the normal state
    bool m_sizeable = true;
    bool m_pending = false;
    bool m_outerApplied = false;
};

} // namespace kvel
