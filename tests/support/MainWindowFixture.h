// SPDX-License-Identifier: GPL-3.0-or-later
// A real main window on the offscreen platform, made anew and started as the program starts it.
#pragma once

#include "sound/Tone.h"
#include "tests/support/MainWindowView.h"
#include "text/Fields.h"
#include "widgets/ErrorBox.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <span>

// The offscreen platform says, for every raise of the help window and every error box, that it
// cannot do what a desktop does; thousands of those lines would bury the figures.
inline void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    qt_message_output(type, context, message);
}

struct WindowOpening {
    // onCreated runs as a handler does, what it throws going to the error box.
    bool guarded = false;
    // With the help window that "?" shows.
    bool withHelp = false;
    // What the start-up tone sounds on; nothing by default.
    kvel::ToneHardware* tone = nullptr;
};

struct MainWindowFixture {
    std::unique_ptr<kvel::HelpWindow> help;
    std::unique_ptr<kvel::MainWindow> form;
    // Where the windows opened next show their error boxes' texts; the modal box when empty.
    kvel::ErrorPresenter errorPresenter;

    void openWindow(WindowOpening how = {}) {
        if (how.withHelp) help = std::make_unique<kvel::HelpWindow>();
        form = std::make_unique<kvel::MainWindow>(QStringList{"kvel", "tq"}, how.tone);
        form->setErrorPresenter(errorPresenter);
        if (help) {
            help->setErrorPresenter(errorPresenter);
            form->setHelpWindow(help.get());
        }
        if (how.guarded) {
            form->runGuarded([this] { form->onCreated(); });
        } else {
            form->onCreated();
        }
    }
    // The window's controls, by their objectNames.
    kvel::test::MainWindowView view() const { return kvel::test::MainWindowView(*form); }
    void closeWindow() {
        form.reset();
        help.reset();
    }
    // The activation the window system sends, as one that activates nothing is stood in for.
    void sendActivation() {
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(form.get(), &activate);
    }
    // One block through the cycle, as the capture hands it over.
    void processBlock(std::span<const std::int16_t, kvel::kBlockSamples> block) {
        form->processBlock(block);
    }
};
