/*
 * Fills the places from each component's default folder and the system's folders, and picks where
 * file dialogs open, falling back step by step to a folder that exists.
 */
#include "app/ProgramPlaces.h"

#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

ProgramPlaces ProgramPlaces::forThisProgram()
{
    ProgramPlaces places;
    places.programFolder = ProgramSettings::defaultProgramFolder();
    places.settingsFolder = ProgramSettings::defaultFolder();
    places.localeFolder = Locale::defaultFolder();
    places.payloadFolder = PayloadStore::defaultFolder();
    const QString temp = QDir::tempPath();
    // A temporary path that isn't an existing folder is stored empty, which ProgramContext then
    // reports as the system having no temporary folder.
    places.tempPath = QFileInfo(temp).isDir() ? temp : QString();
    places.documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (places.documentsFolder.isEmpty())
        places.documentsFolder = QDir::homePath();
    return places;
}

QString ProgramPlaces::dialogFolder(const QString& lastUsed) const
{
    if (!lastUsed.isEmpty() && QFileInfo(lastUsed).isDir())
        return lastUsed;
    const QFileInfo program(programFolder);
    // The program folder is chosen only when it is named, exists and is writable; otherwise the
    // documents folder is used, which forThisProgram fills with the home folder when the system
    // names none.
    if (!programFolder.isEmpty() && program.isDir() && program.isWritable())
        return programFolder;
    return documentsFolder;
}
