// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start: module initialisations (the analysis tables are ready at load), the
// application, the forms in their order, the event loop, and the finalisations.
#include "sound/SoundInputs.h"
#include "sound/SystemBeep.h"
#include "widgets/DisplayEnd.h"
#include "widgets/ErrorBox.h"
#include "window/CommandLine.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    // Answered before the application exists: no display, no sound server.
    const kvel::StartRequest request = kvel::readCommandLine(argc, argv);
    switch (request.action) {
    case kvel::StartAction::ShowHelp:
        std::fputs(kvel::helpText().c_str(), stdout);
        return 0;
    case kvel::StartAction::ShowVersion:
        std::fputs(kvel::versionText().c_str(), stdout);
        return 0;
    case kvel::StartAction::ListSources: {
        const kvel::SoundInputList inputs = kvel::listSoundInputs();
        if (!inputs.reached) {
            std::fprintf(stderr, "%s\n", kvel::noServerText().c_str());
            return kvel::kNoServerStatus;
        }
        std::fputs(kvel::listSourcesText(inputs).c_str(), stdout);
        return 0;
    }
    case kvel::StartAction::Refuse:
        std::fprintf(stderr, "%s\n", request.message.c_str());
        return kvel::kUsageStatus;
    case kvel::StartAction::OpenWindow:
        break;
    }
    // A name nobody knows is refused before any window; without a server nobody can tell yet,
    // and the window waits for one as it does for the default input.
    if (!request.source.empty() &&
        kvel::checkSoundInput(request.source) == kvel::InputCheck::Unknown) {
        std::fprintf(stderr, "%s\n", kvel::unknownSourceText(request.source).c_str());
        return kvel::kUsageStatus;
    }
    // Qt sees the command line without --source.
    std::vector<char*> rest;
    for (const std::string& arg : request.rest)
        rest.push_back(const_cast<char*>(arg.c_str()));
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    // The tone sounds through the sound server, on a thread of its own: the window does not wait
    // for it.
    kvel::SystemBeep beep;

    int exitCode = 0;
    {
        QApplication app(restCount, rest.data());
        QApplication::setApplicationName(QStringLiteral("Kvel"));
        QApplication::setApplicationDisplayName(QStringLiteral("Kvel"));
        const kvel::FrameGuard frames;

        auto* mainWindow = new kvel::MainWindow(QApplication::arguments(), &beep);
        mainWindow->setCaptureSource(request.source);
        kvel::HelpWindow* help = nullptr;
        // Runs when the event loop has ended, or from an immediate termination inside a handler:
        // the windows go in the reverse order of their creation while the application exists,
        // and a tone still playing stops.
        auto finalise = [&] {
            beep.stop();
            delete help;
            delete mainWindow;
            help = nullptr;
            mainWindow = nullptr;
        };
        mainWindow->setFinalisation(finalise);
        kvel::runGuarded([&] { mainWindow->onCreated(); });
        help = new kvel::HelpWindow();
        mainWindow->setHelpWindow(help);
        // Showing the window starts capture. Under X it also asks to be the active window, which
        // nothing else makes it without a window manager; a Wayland client cannot ask that.
        mainWindow->show();
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            mainWindow->activateWindow();

        exitCode = QApplication::exec();

        mainWindow->setFinalisation(nullptr);
        finalise();
        kvel::settleDisplayConnection();
    }
    return exitCode;
}
