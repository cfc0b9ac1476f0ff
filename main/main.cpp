// The program's start: module initialisations (the analysis tables are ready at load), the
// application, the forms in their order, the event loop, and the finalisations.
#include "help/Help.h"
#include "main/Unit1.h"
#include "main/Unit2.h"
#include "platform/ErrorBox.h"
#include "platform/SystemBeep.h"
#include "util/_CRT.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The tone routines sound through the sound server from the first tone on.
    kvel::SystemBeep beep;
    SetToneHardware(&beep);

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kvel"));
        QApplication::setApplicationDisplayName(QStringLiteral("Kvel"));

        Form1 = new TForm1();
        kvel::runGuarded([] { Form1->FormCreate(Form1); });
        DataModule2 = new TDataModule2();
        Form_Help = new TForm_Help();
        Form1->show();

        exitCode = QApplication::exec();

        delete Form_Help;
        delete DataModule2;
        delete Form1;
        Form_Help = nullptr;
        DataModule2 = nullptr;
        Form1 = nullptr;
    }
    SetToneHardware(nullptr);
    return exitCode;
}
