// SPDX-License-Identifier: GPL-3.0-or-later
// Watching the real main window while it captures from the private sound server: every capture
// event and activation it gets, what it showed when each block arrived, and a probe of how long
// its event loop keeps an event waiting. The fixture shows the window as the program does.
#pragma once

#include "sound/Capture.h"
#include "sound/CaptureProbe.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/Platform.h"
#include "tests/support/SoundServer.h"
#include "widgets/ErrorBox.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kvel::test {

// A thread posts a stamped event to the window every 50 ms; the window's watch takes it off the
// queue and keeps how long it waited. A GUI thread held up for X ms shows as a wait of about X.
class LatencyProbe {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int IntervalMs = 50;

    class Event final : public QEvent {
      public:
        explicit Event(Clock::time_point posted) : QEvent(type()), posted(posted) {}
        static QEvent::Type type() {
            static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
            return t;
        }
        const Clock::time_point posted;
    };

    explicit LatencyProbe(QObject* window) : m_window(window) {}
    ~LatencyProbe() { stop(); }
    LatencyProbe(const LatencyProbe&) = delete;
    LatencyProbe& operator=(const LatencyProbe&) = delete;

    void start() {
        m_running = true;
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            while (m_running) {
                QCoreApplication::postEvent(m_window, new Event(Clock::now()));
                m_wake.wait_for(lock, std::chrono::milliseconds(IntervalMs),
                                [this] { return !m_running; });
            }
        });
    }
    void stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
        }
        m_wake.notify_all();
        m_thread.join();
        QCoreApplication::removePostedEvents(m_window, Event::type());
    }
    void handled(const Event& e) {
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - e.posted).count();
        worstMs = std::max(worstMs, ms);
        ++count;
    }

    double worstMs = 0;
    long count = 0;

  private:
    QObject* m_window;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
};

// Sees every block before the window has it, so what it reads then is what the window showed
// after the block before, and every event the window gets. Installs itself on the window; the
// probe runs only once started.
class WindowWatch : public QObject {
  public:
    explicit WindowWatch(kvel::MainWindow& window)
        : probe(&window), m_window(window), m_view(window), m_capture(&window.capture()) {
        window.installEventFilter(this);
        kvel::CaptureProbe(window.capture())
            .watchBlocks([this](std::uint64_t stream, std::uint64_t number) {
                blocks.push_back({stream, number, m_window.analyser().blockCount(),
                                  m_view.activityGauge()->progress(),
                                  m_view.cycleTimeLabel()->caption()});
            });
    }
    // The window may have gone first.
    ~WindowWatch() override {
        if (m_capture) kvel::CaptureProbe(*m_capture).watchBlocks(nullptr);
    }

    struct Seen {
        std::uint64_t stream; // counted by the capture layer
        std::uint64_t number; // in the stream
        std::int32_t blockCount;
        int gauge;
        QString time;
    };
    std::vector<Seen> blocks; // in order
    int activations = 0;
    LatencyProbe probe;

    // Every block since `from` of one stream, never started anew, and none left out.
    void expectOneStreamFrom(size_t from) const {
        for (size_t k = from + 1; k < blocks.size(); ++k) {
            EXPECT_EQ(blocks[k].stream, blocks[k - 1].stream)
                << "block " << k << " of a new stream";
            EXPECT_EQ(blocks[k].number, blocks[k - 1].number + 1)
                << "block " << k << " out of turn";
        }
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == LatencyProbe::Event::type()) {
            probe.handled(static_cast<const LatencyProbe::Event&>(*e));
            return true;
        }
        if (e->type() == QEvent::WindowActivate) ++activations;
        return false;
    }

  private:
    const kvel::MainWindow& m_window;
    const MainWindowView m_view;
    QPointer<kvel::Capture> m_capture;
};

inline bool toneInCaptureBlock(const kvel::MainWindow& window) {
    return hasTone(window.captureBlock());
}

// The main window with the help window beside it, watched, its error boxes' texts kept.
class WatchedWindow : public ::testing::Test, public MainWindowFixture {
  protected:
    void SetUp() override {
        errorPresenter = [this](const QString& text) { errors << text; };
        openWindow({.withHelp = true});
        watch = std::make_unique<WindowWatch>(*form);
    }
    void TearDown() override {
        watch.reset(); // its probe posts to the window until it goes
        closeWindow();
    }

    // Shows the window as the program does: showing starts capture, and where the platform
    // lets a program ask, the window asks to be made active (with `askActive`).
    void showWindow(bool askActive = true) {
        form->show();
        if (askActive && platformActivates()) form->activateWindow();
        ASSERT_TRUE(pumpUntil(
            [&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000));
    }
    // To the help window and back, as the user does it. A compositor that activates nothing is
    // stood in for by the activation it would send on the way back.
    void goToHelpAndBack() {
        view().helpButton()->click();
        ASSERT_TRUE(pumpUntil(
            [&] {
                return platformActivates()
                           ? QApplication::activeWindow() == help.get()
                           : help->windowHandle() && help->windowHandle()->isExposed();
            },
            5000));
        const int before = watch->activations;
        kvel::test::helpCloseButton(*help)->click();
        if (platformActivates()) {
            form->activateWindow();
        } else {
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(form.get(), &activate);
        }
        ASSERT_TRUE(pumpUntil([&] { return watch->activations > before; }, 2000));
    }
    // Blocks that come in two seconds.
    size_t blocksInTwoSeconds() {
        const size_t seen = watch->blocks.size();
        pumpFor(2000);
        return watch->blocks.size() - seen;
    }

    kvel::ChartSeries& bars() const { return view().spectrumChart()->series(1); }
    std::int32_t blockCount() const { return form->analyser().blockCount(); }
    kvel::Capture& capture() const { return form->capture(); }
    kvel::CaptureProbe probe() const { return kvel::CaptureProbe(form->capture()); }

    std::unique_ptr<WindowWatch> watch;
    QStringList errors;
};

} // namespace kvel::test
