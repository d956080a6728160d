#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class FlashPageModel;
class Locale;
class RecentImages;
class ReceiverSession;
class SessionScope;

// Writing a firmware image from the PC into the receiver's flash: the file
// is classified by its header, checked, uploaded and verified, written by
// imgflash on the receiver with its progress followed, and the receiver
// restarts. Flash backups are handed on to the restore.
class FlashWriting
{
public:
    enum class Kind { CramfsImage, FlashBackup, MultibootBackup, NfiImage, NotAnImage };
    enum class Outcome { Written, HandedOn, Refused, Declined, NotConnected, Failed };

    static constexpr qint64 MaxImageSize = 6291456;

    FlashWriting(ReceiverSession& session, const Locale& locale, RecentImages& recent, FlashPageModel& page);

    // The kind of a file from its first 32 bytes (fewer for a short file) and its name.
    static Kind classify(const QByteArray& head, const QString& path);
    // The file-name part of path, its blanks (and only those) as %20.
    static QString messageFileName(const QString& path);
    // The receiver's command that shows the TV message through its web interface.
    static QString tvMessageCommand(const QString& login, const QString& password, const QString& host,
                                    const QString& text45, const QString& name, const QString& text46);

    // Throws Error while a flash writer from an earlier attempt still runs:
    // two at once would both write the flash, and one is not stopped halfway.
    static void refuseWhileWriting(ReceiverSession& session);

    // The whole operation for a file the user chose.
    Outcome DragDropPanel1FileDropped(const QString& path);

    // Checked: the receiver's user interface stops before writing; else a TV message is shown.
    bool StandByCheckBox = true;
    // Where flash backups go (the restore), and the Multiboot page's reset.
    std::function<void(const QString& path)> Flash_Restore;
    std::function<void()> Refresh_Multiboot;
    // Waits for the writer give up after this long without a line from it.
    int idleLimitMs = 180000;

    // Why the last operation failed or was refused, in one sentence.
    const QString& failure() const { return m_failure; }

private:
    Outcome write(SessionScope& scope, const QString& path, const QString& name, qint64 size);
    // What a stop or a lost connection left on the receiver, in one sentence.
    QString stateAfterStop() const;

public:
    // What a user does when an action that stopped enigma ended before the
    // receiver restarted: its picture stays off until then.
    static QString interfaceStoppedAdvice()
    {
        return QStringLiteral("Its user interface was stopped for this and stays off until the receiver restarts: "
                              "use Soft restart on the Configure page, or switch the receiver off and on");
    }

private:
    void uploadAndCheck(const QString& path, qint64 size);
    bool waitForWriter(bool writing);
    void fail(const QString& text);

    ReceiverSession& m_session;
    const Locale& m_locale;
    RecentImages& m_recent;
    FlashPageModel& m_page;
    QString m_failure;
    bool m_writerStarted = false;
    // enigma was stopped for the write.
    bool m_interfaceStopped = false;
};
