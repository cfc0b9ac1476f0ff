// The program's start: module initialisations (the analysis tables are ready at load), the
// application, the forms in their order, the event loop, and the finalisations.
#include "window/HelpWindow.h"
#include "window/MainWindow.h"
#include "widgets/ErrorBox.h"
#include "sound/SystemBeep.h"
#include "sound/Tone.h"

#include <QApplication>

namespace {

kvel::SystemBeep beep;

// Runs when the event loop has ended, or from an immediate termination inside a handler: the
// forms go in the reverse order of their creation while the application still exists.
void finalise() {
    delete Form_Help;
    delete Form1;
    Form_Help = nullptr;
    Form1 = nullptr;
    SetToneHardware(nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    // The tone routines sound through the sound server from the first tone on.
    SetToneHardware(&beep);

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kvel"));
        QApplication::setApplicationDisplayName(QStringLiteral("Kvel"));
        SetFinalisation(finalise);

        Form1 = new MainWindow();
        kvel::runGuarded([] { Form1->FormCreate(Form1); });
        Form_Help = new HelpWindow();
        // Shown, the main window becomes the active one, and that starts capture; asked for here
        // because without a window manager (a bare X server) nothing else makes it active.
        Form1->show();
        Form1->activateWindow();

        exitCode = QApplication::exec();

        SetFinalisation(nullptr);
        finalise();
    }
    return exitCode;
}
