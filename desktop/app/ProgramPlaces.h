#pragma once

#include <QString>

// Where the program finds its files: the program folder (help pages under
// docs/), the settings files, the locale files, user-supplied payloads and
// the system's temporary folder. Tests point these at a scratch folder.
class ProgramPlaces
{
public:
    QString programFolder;
    QString settingsFolder;
    QString localeFolder;
    QString payloadFolder;
    // The system's temporary folder, where each run makes its private
    // scratch folder. Empty when the system has none; the program then
    // can't start.
    QString tempPath;
    // The user's documents folder (the home folder when the system names none).
    QString documentsFolder;

    // Where a file dialog opens: the folder used last when it still is one,
    // else the program folder when the user can write there, else the
    // documents folder.
    QString dialogFolder(const QString& lastUsed) const;

    // The places of the running program.
    static ProgramPlaces forThisProgram();
};
