#pragma once

#include "session/ProfileTable.h"
#include "session/RecentImages.h"

#include <QString>

class Locale;

// The program's own settings: the receiver profiles (kxconnections.ini) and
// the remembered choices (brindlewick.ini), both in the settings folder.
// Loaded once at start-up, written back when the main window closes.
class ProgramSettings
{
public:
    // Format version of brindlewick.ini, also the program's version.
    static QString version() { return QStringLiteral("6.3"); }
    static QString fileName() { return QStringLiteral("brindlewick.ini"); }

    // folder holds the two files; programFolder is where the default channel
    // settings folder lies.
    ProgramSettings(Locale& locale, QString folder = defaultFolder(), QString programFolder = defaultProgramFolder());

    // The program folder when it is writable, else the user's configuration
    // folder.
    static QString defaultFolder();
    static QString defaultProgramFolder();

    const QString& folder() const { return m_folder; }

    // Resets everything to the defaults, fills the language list and reads
    // both files where they exist. When a file exists but can't be read, or
    // the profiles file only in part, the rest is still loaded and Error is
    // thrown at the end, one paragraph per file saying what is wrong.
    void LOAD_INI();
    // Rewrites both files completely. A profiles file that could not be read
    // in full is first kept as "kxconnections.ini.damaged" (or .damaged.N),
    // so its profiles can still be recovered; when that fails it is left as
    // it is and not replaced. Throws Error naming every file that could not
    // be written.
    void SAVE_INI();
    static QString damagedSuffix() { return QStringLiteral(".damaged"); }

    ProfileTable& profiles() { return m_profiles; }
    const ProfileTable& profiles() const { return m_profiles; }
    RecentImages& recentImages() { return m_recentImages; }
    const RecentImages& recentImages() const { return m_recentImages; }

    // Version line of the brindlewick.ini last read, empty without one. Not
    // the current version: the language is asked for at start-up.
    const QString& versionText() const { return m_versionText; }
    // Whether the profiles file could not be read in full (until the next save).
    bool connectionsDamaged() const { return m_connectionsDamaged; }

    // Channel settings folder chosen by the user, without trailing separator;
    // empty when none is.
    QString SettingsDir;
    // Folder the channel settings are sent from, with trailing separator.
    QString SettingsPath;
    bool DefaultSettingsPath = true;
    QString ImageDialogDir;
    QString BackupDialogDir;
    QString SettingsDialogDir;
    // Receiver paths of the terminal's two custom drop targets.
    QString CustomPath1;
    QString CustomPath2;

private:
    void resetToDefaults();
    // Moves the damaged profiles file aside; throws Error when it can't.
    void keepDamagedConnections(const QString& path) const;
    void loadBrindlewickIni(const QString& path);
    QByteArray brindlewickIniText() const;
    void saveBrindlewickIni(const QString& path) const;

    Locale& m_locale;
    QString m_folder;
    QString m_programFolder;
    ProfileTable m_profiles;
    RecentImages m_recentImages;
    QString m_versionText;
    bool m_connectionsDamaged = false;
};
