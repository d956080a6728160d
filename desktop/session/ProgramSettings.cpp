/*
 * Loads and saves the program's settings as two files in one folder: the connections file with the
 * ten profiles, and a line file whose values sit at fixed positions (language, remembered folders,
 * custom paths, recent images). LOAD_INI resets to defaults, lists the languages, then reads both
 * files, gathering every problem into one Error thrown at the end, so that one bad file doesn't
 * keep the other from loading. A connections file that could not be read in full is flagged, and
 * SAVE_INI renames it aside under a free name before writing a new one. Both files are written
 * through QSaveFile.
 */
#include "session/ProgramSettings.h"

#include "core/Error.h"
#include "core/ReceiverText.h"
#include "session/ConnectionsFile.h"
#include "session/Locale.h"

#include <QCoreApplication>
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {

QString existingFolder(const QString& path)
{
    // A remembered folder that is gone reads as empty.
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

// A value with a line break in it would shift every later line of the file.
// What the file can't hold (a line break; a character its 8-bit text
// lacks) is not written: the setting keeps its default at the next start.
bool fitsOnALine(const QString& value)
{
    // Only characters up to 0xFF pass, since the file is written with toLatin1.
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) &&
           std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() > 0xff; });
}

QString oneLine(const QString& value)
{
    return fitsOnALine(value) ? value : QString();
}

} // namespace

ProgramSettings::ProgramSettings(Locale& locale, QString folder, QString programFolder)
    : m_locale(locale), m_folder(std::move(folder)), m_programFolder(std::move(programFolder))
{
    // Members hold defaults before any load.
    resetToDefaults();
}

QString ProgramSettings::defaultProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString ProgramSettings::defaultFolder()
{
    const QString programFolder = defaultProgramFolder();
    // Settings stay beside the program when that folder is writable, otherwise they go to the
    // per-user configuration location.
    if (QFileInfo(programFolder).isWritable())
        return programFolder;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

void ProgramSettings::resetToDefaults()
{
    m_profiles = ProfileTable();
    m_recentImages.clear();
    m_versionText.clear();
    m_connectionsDamaged = false;
    SettingsDir.clear();
    SettingsDialogDir.clear();
    ImageDialogDir.clear();
    BackupDialogDir.clear();
    DefaultSettingsPath = true;
    // With the program in /opt/app this is "/opt/app/settings/", ending in the native separator.
    SettingsPath = QDir(m_programFolder).filePath(QStringLiteral("settings")) + QDir::separator();
    CustomPath1.clear();
    CustomPath2.clear();
}

void ProgramSettings::LOAD_INI()
{
    resetToDefaults();
    // Selects language 0, which the line file may then change.
    m_locale.InitLocale();

    QStringList problems;
    const QString connections = QDir(m_folder).filePath(ConnectionsFile::fileName());
    // A missing file is no problem: profiles keep their defaults and nothing is flagged.
    if (QFileInfo::exists(connections)) {
        const QString kept = QStringLiteral("Profiles it could not give have their defaults; the file is kept as %1 "
                                            "when the settings are next saved.")
                                 .arg(ConnectionsFile::fileName() + damagedSuffix());
        try {
            QString problem;
            // Both a partial read (false plus a reason) and a thrown Error flag the file, so the
            // next save keeps it aside.
            m_connectionsDamaged = !ConnectionsFile::load(connections, m_profiles, &problem);
            if (m_connectionsDamaged)
                problems += QStringLiteral("can't read all of %1: %2.\n%3")
                                .arg(QDir::toNativeSeparators(connections), problem, kept);
        } catch (const Error& e) {
            m_connectionsDamaged = true;
            problems += e.message() + '\n' + kept;
        }
    }
    const QString ini = QDir(m_folder).filePath(fileName());
    if (QFileInfo::exists(ini)) {
        try {
            loadBrindlewickIni(ini);
        } catch (const Error& e) {
            problems += e.message();
        }
    }
    if (!problems.isEmpty())
        throw Error(problems.join(QLatin1Char('\n')));
}

void ProgramSettings::loadBrindlewickIni(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("can't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QList<QByteArray> lines = file.readAll().split('\n');
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("can't read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // The file ends in CRLF, so split leaves one empty element; dropping it stops the
    // recent-images loop from reading one line too many.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    qsizetype next = 0;
    // Lines past the end read as empty, so a cut-off file leaves defaults.
    auto readLine = [&]() -> QString {
        if (next >= lines.size())
            return {};
        QByteArray line = lines[next++];
        if (line.endsWith('\r'))
            line.chop(1);
        return fromReceiverText(line);
    };

    next = 3;
    m_versionText = readLine();
    // A file of another version is ignored from here: language 0 and every default stay,
    // SettingsPath and DefaultSettingsPath included.
    if (m_versionText != version())
        return;

    bool isNumber = false;
    // With three languages, "2" selects the third, while "7" or "x" selects the first.
    const int language = readLine().toInt(&isNumber);
    // A language whose file is gone falls back to the first one rather than
    // leaving none, which would stop the program at every start.
    if (!isNumber || !m_locale.select(language))
        m_locale.select(0);

    // The same order as brindlewickIniText writes them.
    SettingsDir = existingFolder(readLine());
    ImageDialogDir = existingFolder(readLine());
    BackupDialogDir = existingFolder(readLine());
    SettingsDialogDir = existingFolder(readLine());
    // Also when SettingsDir came out empty: sending is then disabled.
    SettingsPath = SettingsDir + QDir::separator();
    DefaultSettingsPath = false;
    CustomPath1 = readLine();
    CustomPath2 = readLine();

    const int count = readLine().toInt(&isNumber);
    // Oldest first in the file, so adding each at the top restores the order.
    for (int i = 0; isNumber && i < count && next < lines.size(); ++i) {
        const QString image = readLine();
        if (!image.isEmpty())
            m_recentImages.add(image);
    }
}

QByteArray ProgramSettings::brindlewickIniText() const
{
    QStringList lines = {
        QStringLiteral("# THIS FILE IS GENERATED AUTOMATICALLY"),
        QStringLiteral("# PLEASE DON'T EDIT IT!!!"),
        QString(),
        version(),
        QString::number(m_locale.selectedIndex()),
        oneLine(SettingsDir),
        oneLine(ImageDialogDir),
        oneLine(BackupDialogDir),
        oneLine(SettingsDialogDir),
        oneLine(CustomPath1),
        oneLine(CustomPath2),
    };
    QStringList images;
    // Prepending reverses the list, which the load undoes by adding each at the top; images left
    // out are not counted.
    for (const QString& image : m_recentImages.paths())
        if (fitsOnALine(image))
            images.prepend(image);
    lines += QString::number(images.size());
    lines += images;
    lines += QString();
    lines += QStringLiteral("## EOF");

    QByteArray text;
    // toLatin1 loses nothing here: every path went through fitsOnALine, and the other lines are
    // ASCII.
    for (const QString& line : lines)
        text += line.toLatin1() + "\r\n";
    return text;
}

void ProgramSettings::saveBrindlewickIni(const QString& path) const
{
    const QByteArray text = brindlewickIniText();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Error(QStringLiteral("can't write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void ProgramSettings::keepDamagedConnections(const QString& path) const
{
    const QFileInfo file(path);
    // A dangling link does not exist for exists() but still takes the name, so it is moved aside
    // too.
    if (!file.exists() && !file.isSymLink())
        return;
    // Never over an older damaged copy: that one may hold other profiles.
    QString kept = path + damagedSuffix();
    // Tries path plus the suffix, then the same with ".1", ".2" and so on until a name is free.
    for (int n = 1; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = path + damagedSuffix() + '.' + QString::number(n);
    // When the rename fails, the throw skips the connections save and the flag stays set, while
    // the line file is still written.
    if (!QDir().rename(path, kept))
        throw Error(QStringLiteral("can't write %1: can't keep the damaged file as %2 first, so it was left as it "
                                   "is")
                        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(kept)));
}

void ProgramSettings::SAVE_INI()
{
    QStringList problems;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        throw Error(QStringLiteral("can't write the settings: can't create the folder %1")
                        .arg(QDir::toNativeSeparators(m_folder)));
    }
    try {
        const QString connections = QDir(m_folder).filePath(ConnectionsFile::fileName());
        if (m_connectionsDamaged)
            keepDamagedConnections(connections);
        ConnectionsFile::save(connections, m_profiles);
        // Cleared only after a successful save, so a failed save keeps the file aside again next
        // time.
        m_connectionsDamaged = false;
    } catch (const Error& e) {
        problems += e.message();
    }
    try {
        saveBrindlewickIni(QDir(m_folder).filePath(fileName()));
    } catch (const Error& e) {
        problems += e.message();
    }
    if (!problems.isEmpty())
        throw Error(problems.join(QLatin1Char('\n')));
}
