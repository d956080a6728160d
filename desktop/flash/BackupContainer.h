#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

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
    explicit BackupContainer(QString systemTempPath);

    const QString& SystemTempPath() const { return m_systemTempPath; }
    QString stagedPath(const QString& name) const;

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

    struct ReadResult
    {
        enum class Outcome {
            Complete,  // the end tag was reached
            NewerPart, // a tag this program does not know: a newer program's backup
            Damaged,   // the file ends early or a length is impossible
            LocalError // the staged file could not be written
        };
        Outcome outcome = Outcome::Complete;
        // What went wrong, as one sentence ("can't ..."); empty when complete.
        QString reason;
        bool complete() const { return outcome == Outcome::Complete; }
    };
    // Reads the chunks of file, positioned at the first chunk, into the
    // staged archives. When an info card comes first, its entries are
    // unpacked into SystemTempPath and cardReady is called with that folder
    // before the image chunk is read. Unless complete, no "kxzimage.tmp" is
    // left. Nothing is said to the user: the caller does that.
    ReadResult ReadKX2file(QIODevice& file, const std::function<void(const QString& folder)>& cardReady = {});

private:
    void writeChunk(class QSaveFile& out, const QByteArray& tag, const QString& stagedFile);
    std::optional<ReadResult> copyChunk(QIODevice& file, const QByteArray& tag, qint64 length, const QString& target);
    bool unpackInfoCard();
    ReadResult failRead(ReadResult::Outcome outcome, const QString& reason);
    void removeStaged(const QStringList& names) const;

    QString m_systemTempPath;
};
