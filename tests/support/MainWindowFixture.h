// A real main window on the offscreen platform, started as the program starts it, with the
// shared analysis and cycle state brought back to its start-up values first.
#pragma once

#include "analysis/Tables.h"
#include "analysis/Spectrum.h"
#include "window/BlockCycle.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"
#include "widgets/ErrorBox.h"
#include "sound/Tone.h"
#include "text/Fields.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <memory>

// The offscreen platform says, for every raise of the help window and every error box, that it
// cannot do what a desktop does; thousands of those lines would bury the figures.
inline void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    qt_message_output(type, context, message);
}

// The program's state as at start-up, for a window made anew in each test.
inline void resetProgramState() {
    SampleRate = 16000;
    FreqStep = 10;
    FrameLength = 1600;
    BuildWindow(FrameLength);
    SpectrumGain = 50.0;
    LevelFactor = 1.0;
    PeakLevel = 0.0;
    std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0);
    std::fill(std::begin(Spectrum), std::end(Spectrum), 0.0L);
    std::fill(std::begin(CaptureBlock), std::end(CaptureBlock), 0);
    FrameFill = 0;
    BlockPos = 0;
    PlotFreq = 1;
    BlockCount = 0;
    SetToneHardware(nullptr);
}

struct WindowOpening {
    // FormCreate runs as a handler does, what it throws going to the error box.
    bool guarded = false;
    // The help window is made first, as the program makes it.
    bool withHelp = false;
};

struct MainWindowFixture {
    std::unique_ptr<HelpWindow> help;
    std::unique_ptr<MainWindow> form;

    void openWindow(WindowOpening how = {}) {
        resetProgramState();
        if (how.withHelp) {
            help = std::make_unique<HelpWindow>();
            Form_Help = help.get();
        }
        form = std::make_unique<MainWindow>(QStringList{"kvel", "tq"});
        Form1 = form.get();
        if (how.guarded) {
            kvel::runGuarded([this] { form->FormCreate(form.get()); });
        } else {
            form->FormCreate(form.get());
        }
    }
    void closeWindow() {
        Form1 = nullptr;
        form.reset();
        Form_Help = nullptr;
        help.reset();
        SoundEnabled = true;
    }
};
