#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The texts the program shows, one locale file per language in the Locale
// folder beside the program ("<language>.locale.kxpro.txt"). Texts are found
// by number with GetStr; entry 0 names the language's help folder.
class Locale
{
public:
    static constexpr int EntryCount = 343;
    // Longer lines are cut here; the rest of the line is dropped.
    static constexpr int LineLimit = 512;

    explicit Locale(QString folder = defaultFolder());

    static QString defaultFolder();
    static QString fileSuffix() { return QStringLiteral(".locale.kxpro.txt"); }
    // Told to the user when the selected language can't be read.
    static QString notFoundMessage();

    const QString& folder() const { return m_folder; }

    // Lists the languages of the locale folder by name and selects the first.
    void InitLocale();
    const QStringList& languages() const { return m_languages; }
    int selectedIndex() const { return m_selected; }
    // An index that names no language leaves none selected; returns whether
    // one is selected now.
    bool select(int index);

    // Reads the selected language's file into the table. On failure the
    // error dialog is shown, the table keeps what it held, and false comes back.
    bool LoadLocale();
    void setErrorDialog(std::function<void(const QString& text)> show) { m_errorDialog = std::move(show); }

    // Text n, empty for numbers the table doesn't have.
    QString GetStr(int n) const;
    QString languageFolder() const { return GetStr(0); }

    // Windows font character set taken from entry 342: the code of the first
    // character of the entry followed by "_CHARSET". The file's 8-bit text is
    // decoded with the code page that belongs to it.
    quint8 LocaleCharset() const { return m_charset; }
    // Code page of a font character set; unknown ones read as Windows-1252.
    static QByteArray codePage(quint8 charset);

    // Whether the "no help file in this language" notice was shown since the
    // last load; every load clears it so a new language gets the notice again.
    bool helpNoticeShown() const { return m_helpNoticeShown; }
    void setHelpNoticeShown(bool shown) { m_helpNoticeShown = shown; }

private:
    struct Table
    {
        std::vector<QString> entries;
        quint8 charset = 0;
    };
    static Table parse(const QByteArray& bytes);
    void fail();

    QString m_folder;
    QStringList m_languages;
    QStringList m_files;
    int m_selected = -1;
    std::vector<QString> m_entries;
    quint8 m_charset = 0;
    bool m_helpNoticeShown = false;
    std::function<void(const QString&)> m_errorDialog;
};
