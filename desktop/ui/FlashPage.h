#pragma once

#include "flash/BackupContainer.h"
#include "flash/FlashBackup.h"
#include "flash/FlashPageModel.h"
#include "flash/FlashWriting.h"

#include <QObject>
#include <QPixmap>
#include <QUrl>

#include <functional>

class Locale;
class ProgramSettings;
class QMenu;
class QMimeData;
class ReceiverSession;
class TWAITform;

namespace Forms {
class Ui_TForm1;
}

// The Flash page: its widgets bound to one FlashPageModel, the drop panel,
// the image dialog, the recent list with its menu, the backup button and
// the Stop button, driving the flash writing, backup and restore on the
// window's session.
class FlashPage : public QObject
{
    Q_OBJECT

public:
    // stagingFolder: where backups are staged (ProgramContext::stagingFolder).
    FlashPage(Forms::Ui_TForm1& form, ReceiverSession& session, const Locale& locale, ProgramSettings& settings,
              TWAITform& waitForm, const QString& stagingFolder, QObject* parent = nullptr);
    ~FlashPage() override;

    // The 16x16 picture of a step state (none: empty).
    static QPixmap stepPixmap(FlashPageModel::Icon icon);

    // Before each operation: the session gets the profile chosen now.
    std::function<void()> prepareSession;
    // Where the file dialogs open, given the folder used last.
    std::function<QString(const QString& lastUsed)> dialogFolder;
    // How a folder is opened; the system's file manager unless replaced.
    std::function<bool(const QUrl&)> open;

    void DragDropPanel1FileDropped(const QString& path);
    // The shared image dialog; sender decides who gets the file.
    void SB_MBopenImageClick(QObject* sender);
    // The Multiboot page's installation, for files chosen there.
    std::function<void(const QString& path)> DragDropPanel2FileDropped;
    void SB_flashBackupClick();
    void Cancella1Click();
    void Aprilacartelladiorigine1Click();

    // LB_recent from the settings' recent images.
    void showRecentImages();
    // Texts of the page's own menu, after a language change.
    void relabel();
    // LBL_step_2B 4 px right of LBL_step_2, whatever its font.
    void placeStep2B();

    FlashPageModel& model() { return m_model; }
    FlashWriting& writing() { return m_writing; }
    FlashBackup& backup() { return m_backup; }
    const BackupContainer& container() const { return m_container; }
    bool busy() const { return m_busy; }

signals:
    // Stop was clicked: the window stops whatever runs.
    void stopRequested();
    // An operation of the page has returned, on every path.
    void operationEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void runOperation(const std::function<void()>& operation);
    void LB_recentMenu(const QPoint& pos);
    // The path a drag brings, empty when it is not one the panel takes.
    QString droppedPath(const QMimeData* mime, QObject* source) const;

    Forms::Ui_TForm1& m_form;
    ReceiverSession& m_session;
    const Locale& m_locale;
    ProgramSettings& m_settings;
    TWAITform& m_waitForm;
    FlashPageModel m_model;
    BackupContainer m_container;
    FlashBackup m_backup;
    FlashWriting m_writing;
    QMenu* Popup_Recent;
    bool m_busy = false;
};
