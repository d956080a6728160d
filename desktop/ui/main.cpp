/*
 * Starts the Qt application and builds and shows the main window, exiting with status 1 if its
 * start failed. Otherwise it asks for the language when the settings need it, then runs the event
 * loop.
 */
#include "app/ProgramPlaces.h"
#include "ui/ProgramStyle.h"
#include "ui/TForm1.h"
#include "ui/TStartForm.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyProgramStyle(app);

    TForm1 main(ProgramPlaces::forThisProgram());
    main.show();
    if (main.startFailed())
        return 1;
    TStartForm start(main);
    start.askIfNeeded();
    return app.exec();
}
