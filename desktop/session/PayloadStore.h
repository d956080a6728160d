#pragma once

#include <QByteArray>
#include <QString>

// The receiver programs, scripts and data that actions upload, each found by
// its payload name ("IMGFLASH", "FPKICK", ...): first as a file of exactly
// that name in the user's payloads folder beside the program, then among the
// program's built-in copies. Third-party payloads (kernel modules, for
// example) are only ever found in the folder.
class PayloadStore
{
public:
    explicit PayloadStore(QString folder = defaultFolder());

    // The payloads folder beside the running program.
    static QString defaultFolder();

    const QString& folder() const { return m_folder; }
    bool contains(const QString& name) const;
    // Throws Error naming the file to supply when the payload is missing.
    QByteArray read(const QString& name) const;
    // Writes the payload to path byte for byte; throws Error on failure.
    void writeTo(const QString& name, const QString& path) const;

private:
    QString folderFile(const QString& name) const;
    static QString builtInFile(const QString& name);

    QString m_folder;
};
