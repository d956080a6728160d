#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class InfoCardViewer;
class Locale;
class QIODevice;
class Ui;

// The .kx2 backup file: a 52-byte header (magic, name, size) and tagged
// chunks, each holding a ZIP archive: "KX01" the info card (optional),
// "KXFF" the image archive, then "KXND". The archives are staged in
// SystemTempPath under fixed names on both ways.
class BackupContainer
{
public:
    static constexpr int MagicSize = 16;
    static constexpr int NameSize = 32;
    static constexpr int HeaderSize = 52;
    static inline const QByteArray MagicFBK2 = QByteArrayLiteral("BRINDLEWICK FBK2");
    static inline const QByteArray MagicFBKP = QByteArrayLiteral("BRINDLEWICK FBKP");
    static QString imageStageName() { return QStringLiteral("kxzimage.tmp"); }
    static QString infoStageName() { return QStringLiteral("kxzinfo.tmp"); }

    struct Header
    {
        QByteArray magic; // 16 bytes
        QString name;     // up to the first zero byte of the field
        qint32 size = 0;
    };

    // systemTempPath: where the parts are staged under their fixed names; a
    // folder of this program run's own (see ProgramContext), never the
    // shared system temporary folder itself.
    BackupContainer(Ui& ui, const Locale& locale, QString systemTempPath);

    const QString& SystemTempPath() const { return m_systemTempPath; }
    QString stagedPath(const QString& name) const;

    void setInfoCardViewer(InfoCardViewer* viewer) { m_viewer = viewer; }

    // Header of the next container, set by the caller before BuildKX2file.
    QByteArray BackupMagic = QByteArray(MagicSize, '\0');
    QByteArray BackupName = QByteArray(NameSize, '\0');
    qint32 BackupSize = 0;
    // BackupName from a text: zero-filled, the name's first 32 bytes copied in.
    void setBackupName(const QString& name);

    // The name field as readers take it: at most 32 bytes, up to the first zero.
    static QString nameFromField(const QByteArray& field);
    // The header at the file's current position; nothing when the file is
    // shorter than a header. Leaves the file at the first chunk.
    static std::optional<Header> readHeader(QIODevice& file);

    // Writes the container to path from the header fields and the staged
    // archives, then deletes the staged archives. The file is written beside
    // path and takes its place only when complete; an older file at path
    // stays until then. Throws Error; "kxzimage.tmp" must be staged.
    void BuildKX2file(const QString& path);

    // Reads the chunks of file, positioned at the first chunk, into the
    // staged archives and shows the info card if there is one. True when the
    // end tag was reached. False after a message to the user when a tag is
    // unknown (a newer program's backup) or the file ends early; then no
    // "kxzimage.tmp" is left.
    bool ReadKX2file(QIODevice& file, const QString& displayName);
    // Why the last ReadKX2file returned false.
    const QString& readFailure() const { return m_readFailure; }

private:
    void writeChunk(class QSaveFile& out, const QByteArray& tag, const QString& stagedFile);
    bool copyChunk(QIODevice& file, const QByteArray& tag, qint64 length, const QString& target);
    void unpackInfoCard(const QString& displayName);
    bool failRead(const QString& message);
    void removeStaged(const QStringList& names) const;

    Ui& m_ui;
    const Locale& m_locale;
    QString m_systemTempPath;
    InfoCardViewer* m_viewer = nullptr;
    QString m_readFailure;
};
