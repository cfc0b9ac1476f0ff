// The program's start: module initialisations (the analysis tables are ready at load), the
// application, the forms in their order, the event loop, and the finalisations.
#include "sound/SystemBeep.h"
#include "widgets/ErrorBox.h"
#include "window/CommandLine.h"
#include "window/HelpWindow.h"
#include "window/MainWindow.h"

#include <QApplication>

#include <cstdio>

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
    case kvel::StartAction::Refuse:
        std::fprintf(stderr, "%s\n", request.message.c_str());
        return 2;
    case kvel::StartAction::OpenWindow:
        break;
    }

    // The tone sounds through the sound server.
    kvel::SystemBeep beep;

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kvel"));
        QApplication::setApplicationDisplayName(QStringLiteral("Kvel"));

        auto* mainWindow = new MainWindow(QApplication::arguments(), &beep);
        HelpWindow* help = nullptr;
        // Runs when the event loop has ended, or from an immediate termination inside a handler:
        // the windows go in the reverse order of their creation while the application exists.
        auto finalise = [&] {
            delete help;
            delete mainWindow;
            help = nullptr;
            mainWindow = nullptr;
        };
        mainWindow->setFinalisation(finalise);
        kvel::runGuarded([&] { mainWindow->FormCreate(mainWindow); });
        help = new HelpWindow();
        mainWindow->setHelpWindow(help);
        // Showing the window starts capture. Under X it also asks to be the active window, which
        // nothing else makes it without a window manager; a Wayland client cannot ask that.
        mainWindow->show();
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            mainWindow->activateWindow();

        exitCode = QApplication::exec();

        mainWindow->setFinalisation(nullptr);
        finalise();
    }
    return exitCode;
}
