/*
 * Finds the language files in a folder, keeps a selection among them, and reads the selected one
 * into a fixed table of EntryCount texts. InitLocale must run first: it fills two parallel lists,
 * language names and file names, and selects the first. select moves the index, and LoadLocale
 * reads that file through parse, which splits lines, takes the character set from the last entry
 * and decodes every entry. A failed load goes to the error dialog hook and leaves the previous
 * table and charset in place.
 */
#include "session/Locale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

// The table starts as EntryCount empty strings, so GetStr can be called before any load.
Locale::Locale(QString folder) : m_folder(std::move(folder)), m_entries(EntryCount) {}

QString Locale::defaultFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Locale"));
}

QString Locale::notFoundMessage()
{
    return QStringLiteral("Locale text file not found!! Unable to run!\n\n"
                          "Have you correctly decompressed all the Brindlewick PRO archive?\n"
                          "You must have the \"Locale\" folder into the same Brindlewick's program directory.");
}

void Locale::InitLocale()
{
    m_languages.clear();
    m_files.clear();
    m_selected = -1;
    const QDir dir(m_folder);
    // A missing folder returns with nothing listed and nothing selected, so a later LoadLocale
    // fails and shows the message.
    if (!dir.exists())
        return;
    // Sorted, so that the language index kept in the settings names the same
    // language on every start.
    const QStringList files = dir.entryList({QStringLiteral("*") + fileSuffix()}, QDir::Files | QDir::Readable,
                                            QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        // The language name is the file name up to its first dot: "English.locale.kxpro.txt" gives
        // "English". Both lists grow together, so one index names a language and its file.
        m_languages += file.section(QLatin1Char('.'), 0, 0);
        m_files += file;
    }
    // With no files this leaves -1.
    select(0);
}

bool Locale::select(int index)
{
    // With three languages, select(3) or select(-2) both leave -1 and return false.
    m_selected = index >= 0 && index < m_languages.size() ? index : -1;
    return m_selected >= 0;
}

bool Locale::LoadLocale()
{
    // Cleared before the checks, so even a failed load clears it.
    m_helpNoticeShown = false;
    if (m_selected < 0) {
        fail();
        return false;
    }
    // The file that was listed, so a language name can't point elsewhere.
    QFile file(QDir(m_folder).filePath(m_files[m_selected]));
    if (!file.open(QIODevice::ReadOnly)) {
        fail();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A read error after a good open also fails, and the table is not touched.
    if (file.error() != QFileDevice::NoError) {
        fail();
        return false;
    }
    Table table = parse(bytes);
    m_entries = std::move(table.entries);
    m_charset = table.charset;
    return true;
}

// Without a dialog set, a failure shows only in the return value.
void Locale::fail()
{
    if (m_errorDialog)
        m_errorDialog(notFoundMessage());
}

QString Locale::GetStr(int n) const
{
    return n >= 0 && n < EntryCount ? m_entries[n] : QString();
}

Locale::Table Locale::parse(const QByteArray& bytes)
{
    QByteArrayView text(bytes);
    // A file saved as UTF-8 with its mark is read as UTF-8 whatever entry
    // 342 says.
    const bool utf8 = text.startsWith("\xEF\xBB\xBF");
    if (utf8)
        text = text.sliced(3);

    std::vector<QByteArray> raw;
    raw.reserve(EntryCount);
    qsizetype start = 0;
    // Lines starting with '#' are not counted, so entry numbers count only the other lines;
    // reading stops after EntryCount entries and the rest of the file is ignored.
    while (start < text.size() && int(raw.size()) < EntryCount) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        // With no line feed left, end is text.size() and start goes past it, which ends the loop.
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith('#'))
            raw.emplace_back(line.toByteArray());
    }
    // A short file leaves the missing entries empty, entry 342 included.
    raw.resize(EntryCount);

    Table table;
    const QByteArray& charsetEntry = raw[EntryCount - 1];
    QString charsetText;
    if (utf8) {
        // The suffix gives even an empty entry a first character: an empty entry yields '_' (95),
        // which codePage maps to the default.
        charsetText = QString::fromUtf8(charsetEntry) + QStringLiteral("_CHARSET");
        const char32_t first = charsetText.toUcs4().first();
        // A first character above 0xFF can't be a charset byte; it reads as 1.
        table.charset = first <= 0xFF ? quint8(first) : quint8(1);
    } else {
        // The first byte is taken as it stands: a byte 0xCC is 204, which codePage maps to
        // windows-1251.
        table.charset = quint8((charsetEntry + "_CHARSET").at(0));
    }

    const QByteArray codec = utf8 ? QByteArray("UTF-8") : codePage(table.charset);
    table.entries.reserve(EntryCount);
    for (const QByteArray& entry : raw) {
        // A fresh stateless decoder per entry, so nothing from one entry carries into the next.
        QStringDecoder decoder(codec.constData(), QStringConverter::Flag::Stateless);
        // A codec that this Qt build lacks falls back to Latin-1.
        QString value = decoder.isValid() ? QString(decoder.decode(entry)) : QString::fromLatin1(entry);
        if (value.size() > LineLimit) {
            // Never leave half of a surrogate pair behind.
            value.truncate(value.at(LineLimit - 1).isHighSurrogate() ? LineLimit - 1 : LineLimit);
        }
        table.entries.push_back(std::move(value));
    }
    return table;
}

QByteArray Locale::codePage(quint8 charset)
{
    // Any value not listed here, 0 included, gives windows-1252.
    switch (charset) {
    case 77:
        return "macintosh";
    case 128:
        return "Shift_JIS";
    case 129:
        return "windows-949";
    case 134:
        return "GBK";
    case 136:
        return "Big5";
    case 161:
        return "windows-1253";
    case 162:
        return "windows-1254";
    case 163:
        return "windows-1258";
    case 177:
        return "windows-1255";
    case 178:
        return "windows-1256";
    case 186:
        return "windows-1257";
    case 204:
        return "windows-1251";
    case 222:
        return "windows-874";
    case 238:
        return "windows-1250";
    default:
        return "windows-1252";
    }
}
