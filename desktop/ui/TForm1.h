#pragma once

#include "app/ProgramContext.h"
#include "multiboot/StorageMaintenance.h"
#include "pages/ProfilePageModel.h"
#include "session/ReceiverRestart.h"
#include "session/ReceiverSession.h"
#include "ui/DebugWindow.h"
#include "ui/FlashPage.h"
#include "ui/HelpWindow.h"
#include "ui/MultibootView.h"
#include "ui/QtUi.h"
#include "ui/SiteAddresses.h"
#include "ui/TAdvancedCopy.h"
#include "ui/TDeviceForm.h"
#include "ui/TMemoWindForm.h"
#include "ui/TSimpleWaitForm.h"
#include "ui/TWAITform.h"
#include "ui/UpdateCheck.h"

#include <QButtonGroup>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Forms {
class Ui_TForm1;
}

// The main window: its four pages (Flash, Multiboot, Configure, About) behind
// the page buttons, the hint line, help, links, the update check and the
// profile editors. It owns the program's context: settings, texts, the
// run's scratch folder and the session.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    static QString applicationTitle() { return QStringLiteral("Brindlewick PRO"); }
    static QString caption() { return applicationTitle() + QStringLiteral(" - ") + ProgramSettings::version(); }

    explicit TForm1(const ProgramPlaces& places, QWidget* parent = nullptr);
    ~TForm1() override;

    // The first showing: settings, texts, labels. False when the program
    // can't run (no scratch folder, no locale); it has told the user why.
    bool FormShow();
    bool startFailed() const { return m_startFailed; }

    // Off while a session runs: every control of the pages is disabled but
    // Stop, which (like those of the wait windows) is usable only then.
    void Enable_All_Panels(bool on);

    // Something runs that Stop can end: a session, a page's operation, an
    // update check.
    bool actionRunning() const;
    // Stop: the running action ends at its next wait or transfer step and
    // closes its session, as Ctrl-C does on the command line.
    void stopAction();
    // The question asked when the window is closed while an action runs.
    static QString closeQuestion()
    {
        return QStringLiteral("An action is still running on the receiver. Stop it and close?");
    }

    // What a control of a feature not built yet says, as its tooltip and on the hint line.
    static QString notBuiltHint() { return QStringLiteral("Not built yet in this version of Brindlewick."); }

    void SB_FlashClick();
    // Shows the Multiboot page and scans the receiver's storage.
    void SB_MultibootClick();
    // Only shows it, as the scan left it.
    void showMultibootPage();
    void SB_configureClick();
    void AboutPanelClick();

    // Selects a language in the list without loading it (the start window).
    void selectLanguage(int index);
    // Loads the selected language and relabels the window.
    bool applyLanguage();
    void LinguaComboBoxChange(int index);
    void INIT_TEXT_LABELS();

    void HelpButt_flashClick();
    void HelpButt_multibootClick();
    void HelpButt_configClick();
    void No_Help_File();

    void SB_checkupdateClick();
    void SBhardResetClick();
    void SBsoftResetClick();

    // What the user is told when an address or folder can't be opened; the
    // address is on the clipboard then.
    static QString cantOpenMessage(const QString& where)
    {
        return QStringLiteral("can't open %1: no program on this computer opens it. The address is on the "
                              "clipboard: paste it where you can open it.")
            .arg(where);
    }

    // How addresses and documents are opened; the system's handler unless replaced.
    void setOpener(std::function<bool(const QUrl&)> open) { m_open = std::move(open); }
    void setSiteAddresses(const SiteAddresses& addresses) { m_sites = addresses; }

    ProgramContext& context() { return m_context; }
    Locale& locale() { return m_context.locale(); }
    ProgramSettings& settings() { return m_context.settings(); }
    ProfilePageModel& profileModel() { return *m_profileModel; }
    ReceiverSession& session() { return m_context.session(); }
    QtUi& qtUi() { return *m_ui; }
    TWAITform& waitForm() { return *m_waitForm; }
    TSimpleWaitForm& simpleWaitForm() { return *m_simpleWaitForm; }
    TDeviceForm& deviceForm() { return *m_deviceForm; }
    TAdvancedCopy& advancedCopy() { return *m_advancedCopy; }
    TMemoWindForm& problemWindow() { return *m_problemWindow; }
    FlashPage& flashPage() { return *m_flashPage; }
    StorageMaintenance& storage() { return *m_storage; }
    MultibootView& multiboot() { return *m_multiboot; }
    DebugWindow& debugWindow() { return *m_debugWindow; }
    HelpWindow& helpWindow() { return *m_helpWindow; }
    quint8 LocaleCharset() const { return m_context.locale().LocaleCharset(); }

protected:
    void showEvent(QShowEvent* event) override;
    // Saves the settings, then lets the window close. While an action runs
    // it asks first; Yes stops the action and closes once it has ended.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindPages();
    void bindProfiles();
    void bindHints();
    void bindLinks();
    void showProfileSelectors();
    void showProfileEditors();
    void fillLanguageList();
    void openHelp(const QString& fileName);
    bool open(const QUrl& url);
    // pos: where the mouse is in control, when known.
    void showHint(QObject* control, std::optional<QPoint> pos);
    void setLinkLook(QWidget* label, bool hovered);
    void prepareSession();
    // Runs one of the window's own actions (restarts, update check).
    void runAction(const std::function<void()>& action);
    // Every action's end: a close asked meanwhile happens now.
    void actionEnded();
    void setStopUsable(bool usable);

    std::unique_ptr<Forms::Ui_TForm1> m_form;
    ProgramContext m_context;
    SiteAddresses m_sites;
    std::unique_ptr<ProfilePageModel> m_profileModel;
    std::unique_ptr<DebugWindow> m_debugWindow;
    // A child window: goes with the main window.
    HelpWindow* m_helpWindow = nullptr;
    std::unique_ptr<TWAITform> m_waitForm;
    std::unique_ptr<TSimpleWaitForm> m_simpleWaitForm;
    std::unique_ptr<TDeviceForm> m_deviceForm;
    std::unique_ptr<TAdvancedCopy> m_advancedCopy;
    std::unique_ptr<TMemoWindForm> m_problemWindow;
    std::unique_ptr<QtUi> m_ui;
    std::unique_ptr<ReceiverRestart> m_restart;
    std::unique_ptr<StorageMaintenance> m_storage;
    std::unique_ptr<MultibootView> m_multiboot;
    std::unique_ptr<FlashPage> m_flashPage;
    UpdateCheck m_updateCheck;
    QButtonGroup m_pageButtons;
    std::function<bool(const QUrl&)> m_open;
    bool m_shown = false;
    bool m_startFailed = false;
    bool m_panelsOff = false;
    // Controls Enable_All_Panels(false) disabled, to enable again.
    QList<QPointer<QWidget>> m_disabledControls;
    int m_ownActions = 0;
    bool m_closeWhenIdle = false;
};
