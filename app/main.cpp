// Pranvik: a simulator of one round wheeled robot in a flat world, driven from
// its window or by a control program over TCP port 1040.

#include "Application.h"
#include "Forms.h"
#include "Glyphs.h"
#include "Guarded.h"
#include "MainForm.h"

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pranvik"));
    QApplication::setWindowIcon(ProgramIcon());

    Guarded([&] {
        CreateForms(TMainForm::DefaultPort);
        MainForm->show();
        app.exec();
    });
    DestroyForms();
    return 0;
}
