#pragma once

#include "flash/FlashLayout.h"

#include <QList>
#include <QString>

#include <functional>

class BackupContainer;
class FlashPageModel;
class InfoCardViewer;
class Locale;
class QIODevice;
class ReceiverSession;

// Backing the receiver's two flash partitions up into a .kx2 file on the PC
// and writing such a backup back, with pairdump and pairflash on the receiver
// and the go-ahead handshake between their two phases.
class FlashBackup
{
public:
    static constexpr qint64 DataSize = 1835008;
    static constexpr qint64 RootSize = 6291456;

    FlashBackup(ReceiverSession& session, const Locale& locale, BackupContainer& container);

    // The Flash page's backup button: asks for the file, then backs up.
    bool SB_flashBackupClick();
    // Backs the flash up into target; false (after telling the user) when it failed.
    bool backup(const QString& target);
    // Writes the backup at path back into the flash; false when it did not finish.
    bool Flash_Restore(const QString& path);

    // Checked: the receiver's user interface stops before a restore.
    bool StandByCheckBox = true;
    // The folder the save dialog opens in.
    QString BackupDialogDir;
    // Phase waits give up after this long without a word from the receiver.
    int idleLimitMs = 180000;
    // The progress window TWAITform: shown with a caption, closed.
    std::function<void(const QString& caption)> showWaitForm;
    std::function<void()> closeWaitForm;
    // The Flash page's step list, which shows this action's own steps; none: not shown.
    FlashPageModel* page = nullptr;
    // Shows a backup's info card while its image is read; none: not shown.
    InfoCardViewer* cardViewer = nullptr;

    const QString& failure() const { return m_failure; }

private:
    bool readContainer(QIODevice& file, const QString& name);
    // The receiver's partitions, as its /proc/mtd lists them.
    FlashLayout flashLayout();
    bool waitPhase(const std::function<bool()>& done);
    void transfer(bool put, const QString& local, const QString& remote, qint64 size);
    // The wait window's label; a text that names one of the action's steps
    // also moves the page's step list on to it.
    void label(int text);
    void startSteps(const QList<int>& texts, int caption);
    void endSteps(bool ok);
    void fail(const QString& text);
    void closeWindow();

    ReceiverSession& m_session;
    const Locale& m_locale;
    BackupContainer& m_container;
    QString m_failure;
    QList<int> m_steps;
    int m_step = -1;
    // pairdump runs in the foreground of the shell.
    bool m_dumpRunning = false;
};
