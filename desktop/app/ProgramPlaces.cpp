#include "app/ProgramPlaces.h"

#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>

ProgramPlaces ProgramPlaces::forThisProgram()
{
    ProgramPlaces places;
    places.programFolder = ProgramSettings::defaultProgramFolder();
    places.settingsFolder = ProgramSettings::defaultFolder();
    places.localeFolder = Locale::defaultFolder();
    places.payloadFolder = PayloadStore::defaultFolder();
    const QString temp = QDir::tempPath();
    places.tempPath = QFileInfo(temp).isDir() ? temp : QString();
    return places;
}
