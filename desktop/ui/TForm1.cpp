/*
 * Runs the main window. It builds the form, creates the helper windows and the pages around one
 * receiver session, and routes clicks, hints, links and language changes to them. An action runs
 * either between Enable_All_Panels(false) and (true) or inside runAction, which counts it.
 * actionRunning combines those with the Flash page's busy flag; closing while it is true asks the
 * user, shuts the session down, and closes for real from actionEnded once nothing runs. Order
 * matters at both ends: the Ui is made before the session is attached to it, and the users of the
 * session are destroyed before it is detached. Hints come from tables of object names looked up
 * for the control under the mouse.
 */
#include "ui/TForm1.h"

#include "ui_TForm1.h"

#include "core/Error.h"
#include "session/LocaleTexts.h"
#include "session/ProfileTable.h"
#include "ui/Art.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <utility>

namespace {

// Locale texts the hint line shows while the mouse is over a control.
struct Hint
{
    const char* control;
    int text;
};
// Controls are found by object name, so a control whose name changes silently loses its hint;
// MB_RefreshSB and SB_nfsRefresh share one text.
constexpr Hint hints[] = {
    {"SB_Flash", 7},       {"SB_Multiboot", 8},    {"SB_configure", 9},     {"AboutPanel", 10},
    {"DragDropPanel1", 24}, {"LB_recent", 25},      {"SB_flashBackup", 215}, {"TelnetHereSB", 126},
    {"SBrimuovi", 127},    {"SBrinomina", 128},    {"DragDropPanel2", 129}, {"SBboot", 133},
    {"MB_RefreshSB", 134}, {"SB_nfsRefresh", 134}, {"SB_imageSize", 180},   {"SBbackup", 181},
    {"SBlogo", 233},
};
// Hints of the Configure page's controls, which have no locale texts of
// their own: the hint line shows them and so do their tooltips.
struct OwnHint
{
    const char* control;
    const char* text;
};
// bindHints asserts that each of these names exists in the form, and each text becomes the
// control's tooltip as well as its hint.
constexpr OwnHint ownHints[] = {
    {"DBcombobox", "Choose which of the ten receiver profiles the program works with."},
    {"LBEname", "The name this receiver goes by in the program's lists."},
    {"LBEip", "The receiver's network address, as its own network menu shows it."},
    {"LBElogin", "The login of the receiver's telnet and FTP, usually root."},
    {"LBEpasswd", "The password of the receiver's telnet and FTP."},
    {"CBusb", "The Multiboot page looks for images on a USB stick."},
    {"CBhdd", "The Multiboot page looks for images on a hard disk."},
    {"CBcf", "The Multiboot page looks for images on a CompactFlash card."},
    {"SBsoftReset", "Restarts the receiver through its web interface, as its own menu would."},
    {"SBhardReset", "Restarts the receiver at once from its shell: for a receiver whose picture hangs."},
    {"SB_checkupdate", "Asks the web site whether a newer Brindlewick is out."},
    {"FormatUsbStick", "Erases the receiver's USB stick and makes it ready for multiboot images."},
    {"MountUsbStick", "Mounts the receiver's USB stick on /mnt/usb and tells its free space."},
    {"formatCF", "Erases the receiver's CompactFlash card and makes it ready for multiboot images."},
    {"MountCF", "Mounts the receiver's CompactFlash card on /mnt/cf and tells its free space."},
    {"SB_rimuoviKxPro", "Takes the boot menu out of the receiver's flash: the receiver starts its flash firmware "
                        "directly again. The images on storage stay."},
    {"LinguaComboBox", "The language of the program's texts and help pages."},
};

// Controls of features this version does not have yet: off, with a hint
// saying so. Each leaves this list when its feature is built.
constexpr const char* notBuilt[] = {
    // Multiboot page: storage scan, image list and operations, installation.
    "SBbackup", "TelnetHereSB",
    // Configure page: SmartTelnet, channel settings.
    "SBsmartTelnet",
    "SB_ScegliSettings", "SB_inviaSettings", "CB_Tlist1", "SB_riceviSettings", "CB_Tlist2"};

// Moving over these empties the hint line.
constexpr const char* hintClearers[] = {"TForm1",    "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet5",
                                        "ButtonPanel1", "LBL_butt1", "LBL_butt2", "LBL_butt3"};

// Whether a control acts on the mouse or keyboard, as opposed to one that only shows.
bool takesInput(const QWidget* w)
{
    // A control that accepts drops counts as input even when it is a label, so the drop panels are
    // disabled during an action; other labels and progress bars keep their normal look.
    if (w->acceptDrops())
        return true;
    return !qobject_cast<const QLabel*>(w) && !qobject_cast<const QProgressBar*>(w);
}

} // namespace

TForm1::TForm1(const ProgramPlaces& places, QWidget* parent)
    : QWidget(parent), m_form(std::make_unique<Forms::Ui_TForm1>()), m_context(places),
      m_sites(SiteAddresses::load(places.settingsFolder))
{
    // setupUi comes first: everything below looks the form's widgets up.
    m_form->setupUi(this);
    // Title bar with system menu and close button only, and a fixed-size frame on Windows, to
    // match the fixed size set next.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(692, 497);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the primary screen's available area; for example, a 1920 by 1040 area at the
        // origin places the window at (614, 271).
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }

    m_profileModel = std::make_unique<ProfilePageModel>(settings().profiles());
    m_debugWindow = std::make_unique<DebugWindow>(*this);
    auto* debugKey = new QShortcut(DebugWindow::key(), this);
    // The shortcut shows or hides the debug window from anywhere in the main window.
    connect(debugKey, &QShortcut::activated, m_debugWindow.get(), &DebugWindow::toggle);
    m_waitForm = std::make_unique<TWAITform>(*this);
    m_simpleWaitForm = std::make_unique<TSimpleWaitForm>(locale(), *this);
    m_deviceForm = std::make_unique<TDeviceForm>(*this);
    m_advancedCopy = std::make_unique<TAdvancedCopy>(
        locale(), *this, QDir(m_context.places().settingsFolder).filePath(AdvancedCopyList::fileName()));
    m_problemWindow = std::make_unique<TMemoWindForm>(locale(), *this);
    // m_ui is only made a few lines below, but the lambda reads it only when the signal fires,
    // which happens when the Advanced window closes.
    connect(m_advancedCopy.get(), &TAdvancedCopy::saveFailed, this,
            [this](const QString& text) { m_ui->MyDlg(text, Ui::Kind::Error, Ui::Sound::Error, Ui::Ok); });
    m_ui = std::make_unique<QtUi>(*this, *m_waitForm, *m_simpleWaitForm, *m_deviceForm);
    // The session is attached to the Ui just made; restart, storage and both pages all work with
    // this one session.
    ReceiverSession& session = m_context.attachSession(*m_ui);
    m_restart = std::make_unique<ReceiverRestart>(session, locale());
    m_storage = std::make_unique<StorageMaintenance>(session, locale());
    // The wait window's choice maps index 1 to Part1 and any other index to Disc; no choice gives
    // nullopt.
    m_storage->chooseLayout = [this](const QString& prompt) -> std::optional<StorageMaintenance::Layout> {
        const std::optional<int> index = m_waitForm->chooseFormat(prompt);
        if (!index)
            return std::nullopt;
        return *index == 1 ? StorageMaintenance::Layout::Part1 : StorageMaintenance::Layout::Disc;
    };
    m_flashPage =
        std::make_unique<FlashPage>(*m_form, session, locale(), settings(), *m_waitForm, m_context.stagingFolder());
    m_flashPage->prepareSession = [this] { prepareSession(); };
    m_flashPage->dialogFolder = [this](const QString& lastUsed) { return m_context.places().dialogFolder(lastUsed); };
    connect(m_flashPage.get(), &FlashPage::stopRequested, this, &TForm1::stopAction);
    connect(m_flashPage.get(), &FlashPage::operationEnded, this, &TForm1::actionEnded);
    m_multiboot = std::make_unique<MultibootView>(*m_form, session, locale(), *m_waitForm);
    // Going through the window's runAction means the Multiboot page's actions count for
    // actionRunning, Stop and closing.
    m_multiboot->runAction = [this](const std::function<void()>& action) { runAction(action); };
    m_multiboot->prepareSession = [this] { prepareSession(); };
    m_multiboot->dialogFolder = [this](const QString& lastUsed) { return m_context.places().dialogFolder(lastUsed); };
    m_multiboot->attachAdvancedCopy(*m_advancedCopy);
    m_multiboot->attachProblemWindow(*m_problemWindow);
    // A file dropped on this panel switches to the Multiboot tab and hands the path to the
    // Multiboot view for installation.
    m_flashPage->DragDropPanel2FileDropped = [this](const QString& path) {
        m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
        m_multiboot->DragDropPanel2FileDropped(path);
    };
    // The open button on the Multiboot page is handled by the Flash page, which is passed the
    // button.
    connect(m_form->SB_MBopenImage, &QToolButton::clicked, this,
            [this] { m_flashPage->SB_MBopenImageClick(m_form->SB_MBopenImage); });
    connect(m_waitForm.get(), &TWAITform::stopRequested, this, &TForm1::stopAction);
    connect(m_simpleWaitForm.get(), &TSimpleWaitForm::stopRequested, this, &TForm1::stopAction);
    // The hourglass over the main window, not over Stop.
    m_form->SB_flashStop->setCursor(Qt::ArrowCursor);
    m_flashPage->open = [this](const QUrl& url) { return open(url); };
    // Errors the locale reports appear as ordinary error dialogs over the main window.
    locale().setErrorDialog(
        [this](const QString& text) { m_ui->MyDlg(text, Ui::Kind::Error, Ui::Sound::Error, Ui::Ok); });
    // QDesktopServices::openUrl returns false when the system has nothing to open the address
    // with; open() handles that case.
    m_open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The help window is a child of this window, so Qt deletes it with the window.
    m_helpWindow = new HelpWindow(this);
    m_helpWindow->openElsewhere = [this](const QUrl& url) { open(url); };

    bindPages();
    bindProfiles();
    bindHints();
    bindLinks();
    // The About page is shown first; FormShow selects it again once the texts are loaded.
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet4);
}

TForm1::~TForm1()
{
    // What uses the session goes before it, and the session before the Ui it talks to.
    m_flashPage.reset();
    m_multiboot.reset();
    m_storage.reset();
    m_restart.reset();
    // The session is detached last, once nothing that uses it remains.
    m_context.detachSession();
}

// ---- Start and close ---------------------------------------------------------

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // FormShow runs on the first show only, and its failure is kept in m_startFailed.
    if (!m_shown) {
        m_shown = true;
        m_startFailed = !FormShow();
    }
}

bool TForm1::FormShow()
{
    // On this failure nothing below runs: no settings are loaded and no locale texts are set.
    if (!m_context.scratchReady()) {
        QMessageBox box(QMessageBox::NoIcon, TForm1::applicationTitle(),
                        QStringLiteral("Unable to find system temporary directory!!\n") + m_context.scratchProblem(),
                        QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    session().TEMP_DIR(false);

    setWindowTitle(caption());
    m_form->ST_version->setText(ProgramSettings::version());

    try {
        // A failed settings load is reported and start-up continues, so the window still fills
        // from whatever the settings hold.
        settings().LOAD_INI();
    } catch (const Error& e) {
        m_ui->MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
    }
    fillLanguageList();
    m_profileModel->profilesLoaded();
    showProfileSelectors();
    showProfileEditors();
    m_flashPage->showRecentImages();

    m_form->PBar_percento->setValue(0);
    m_form->Lab_percento->clear();

    // When the locale cannot be loaded, start-up ends before the labels get their texts and before
    // the About page is selected.
    if (!locale().LoadLocale())
        return false;
    INIT_TEXT_LABELS();
    AboutPanelClick();
    return true;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (actionRunning()) {
        // Closing now would cut the action off half-way, its session open.
        event->ignore();
        // After the user has agreed once, further close attempts during the action are ignored
        // without asking again.
        if (m_closeWhenIdle)
            return;
        if (m_ui->MyDlg(closeQuestion(), Ui::Kind::Warning, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes)
            return;
        // With this flag set, actionEnded calls close again once nothing runs, and that call takes
        // the saving path below.
        m_closeWhenIdle = true;
        // Every session the action would still open is refused too.
        session().shutDown();
        // A running update check is cancelled too, since it does not go through the session.
        m_updateCheck.abort();
        return;
    }
    // Cleared so the flag does not outlive the close it was set for.
    m_closeWhenIdle = false;
    try {
        settings().SAVE_INI();
    } catch (const Error& e) {
        // Closing anyway: a read-only folder must not keep the program open.
        m_ui->MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
    }
    m_simpleWaitForm->hide();
    m_waitForm->hide();
    m_debugWindow->hide();
    m_helpWindow->hide();
    event->accept();
}

void TForm1::Enable_All_Panels(bool on)
{
    // A call that matches the current state does nothing, so calls do not nest: after off, off,
    // on, everything is enabled again at the first on.
    if (on != m_panelsOff)
        return;
    m_panelsOff = !on;
    m_form->AboutPanel->setEnabled(on);
    m_form->SB_TAB4->setEnabled(on);
    if (!on) {
        // Control by control, so that Stop among them stays usable; a
        // control that was off already stays off afterwards. What only
        // shows (the steps, the percent, the messages) stays as it is:
        // disabled, Qt would grey it out of reading.
        QList<QWidget*> controls = m_form->ButtonPanel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (int i = 0; i < m_form->PageControl1->count(); ++i)
            controls += m_form->PageControl1->widget(i)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* control : controls) {
            // Controls disabled on their own (WA_ForceDisabled, such as the unbuilt ones) are
            // skipped, so the enabling pass does not turn them back on; Stop is skipped so it
            // stays usable.
            if (control == m_form->SB_flashStop || control->testAttribute(Qt::WA_ForceDisabled) ||
                !takesInput(control))
                continue;
            control->setEnabled(false);
            // Kept as QPointers, so a control deleted during the action is simply skipped when
            // re-enabling.
            m_disabledControls << control;
        }
        setCursor(Qt::WaitCursor);
    } else {
        // std::exchange empties the list before the loop, so the next disabling pass starts from
        // nothing.
        for (const QPointer<QWidget>& control : std::exchange(m_disabledControls, {}))
            if (control)
                control->setEnabled(true);
        unsetCursor();
    }
    // Stop, in the main window and in both wait windows, is usable exactly while the panels are
    // off.
    setStopUsable(!on);
}

void TForm1::setStopUsable(bool usable)
{
    m_form->SB_flashStop->setEnabled(usable);
    m_waitForm->setStopEnabled(usable);
    m_simpleWaitForm->setStopEnabled(usable);
}

bool TForm1::actionRunning() const
{
    // An action counts whether it disabled the panels, runs through runAction, or is the Flash
    // page's own busy work.
    return m_panelsOff || m_ownActions > 0 || m_flashPage->busy();
}

void TForm1::stopAction()
{
    // When nothing runs Stop does nothing; otherwise the session is asked to abort and any update
    // fetch is cancelled.
    if (!actionRunning())
        return;
    m_ui->KxDebug(QStringLiteral("Stop: asked by the user"));
    session().requestAbort();
    m_updateCheck.abort();
}

// End's destructor also runs when the action throws, so the count always drops again and
// actionEnded always runs; with nested calls the count goes 1, 2, 1, 0, and only the last drop can
// let a waiting close through.
void TForm1::runAction(const std::function<void()>& action)
{
    struct End
    {
        TForm1& w;
        ~End()
        {
            w.m_ownActions--;
            w.actionEnded();
        }
    };
    m_ownActions++;
    End end{*this};
    action();
}

void TForm1::actionEnded()
{
    // Only when a close was asked for and no action remains is close called again, which then
    // saves the settings.
    if (m_closeWhenIdle && !actionRunning())
        close();
}

// ---- Pages -------------------------------------------------------------------

void TForm1::bindPages()
{
    // The four page buttons form one exclusive group, so only one of them shows as checked.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(m_form->SB_Flash),
                               static_cast<QAbstractButton*>(m_form->SB_Multiboot),
                               static_cast<QAbstractButton*>(m_form->SB_configure),
                               static_cast<QAbstractButton*>(m_form->SB_TAB4)})
        m_pageButtons.addButton(b);
    m_pageButtons.setExclusive(true);
    m_form->SB_Flash->setIcon(Art::icon(Art::flashIcon));
    m_form->SB_Multiboot->setIcon(Art::icon(Art::multibootIcon));
    m_form->SB_configure->setIcon(Art::icon(Art::configureIcon));
    Art::show(m_form->IMAGE_dlogic, Art::makerLogo);
    Art::show(m_form->Image2, Art::siteLogo);
    Art::show(m_form->NFSImage, Art::nfsPicture);
    m_form->SB_FlashOpenImage->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    m_form->SB_MBopenImage->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    m_form->MB_RefreshSB->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_form->SB_nfsRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

    connect(m_form->SB_Flash, &QToolButton::clicked, this, &TForm1::SB_FlashClick);
    connect(m_form->SB_Multiboot, &QToolButton::clicked, this, &TForm1::SB_MultibootClick);
    connect(m_form->SB_configure, &QToolButton::clicked, this, &TForm1::SB_configureClick);
    connect(m_form->SB_TAB4, &QToolButton::clicked, this, &TForm1::AboutPanelClick);
    connect(m_form->HelpButt_flash, &QToolButton::clicked, this, &TForm1::HelpButt_flashClick);
    connect(m_form->HelpButt_multiboot, &QToolButton::clicked, this, &TForm1::HelpButt_multibootClick);
    connect(m_form->HelpButt_config, &QToolButton::clicked, this, &TForm1::HelpButt_configClick);
    connect(m_form->SB_checkupdate, &QPushButton::clicked, this, &TForm1::SB_checkupdateClick);
    connect(m_form->SBhardReset, &QPushButton::clicked, this, &TForm1::SBhardResetClick);
    connect(m_form->SBsoftReset, &QPushButton::clicked, this, &TForm1::SBsoftResetClick);
    // Each storage button runs its StorageMaintenance member through runAction after applying the
    // current profile; the members' bool results are not used here.
    const std::pair<QPushButton*, bool (StorageMaintenance::*)()> storage[] = {
        {m_form->FormatUsbStick, &StorageMaintenance::FormatUsbStickClick},
        {m_form->MountUsbStick, &StorageMaintenance::MountUsbStickClick},
        {m_form->formatCF, &StorageMaintenance::FormatCFClick},
        {m_form->MountCF, &StorageMaintenance::MountCFClick},
    };
    for (const auto& [button, click] : storage)
        connect(button, &QPushButton::clicked, this, [this, click] {
            runAction([this, click] {
                prepareSession();
                (m_storage.get()->*click)();
            });
        });
    connect(m_form->LinguaComboBox, &QComboBox::activated, this, &TForm1::LinguaComboBoxChange);
    // Clicks on the About panel arrive through eventFilter, which ignores them while the panel is
    // disabled.
    m_form->AboutPanel->installEventFilter(this);
}

void TForm1::SB_FlashClick()
{
    // Each page method checks its own button, so a call from code, such as FormShow's
    // AboutPanelClick, keeps the group in step too.
    m_form->SB_Flash->setChecked(true);
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet1);
    m_flashPage->placeStep2B();
    m_profileModel->fillDBcombobox3();
}

void TForm1::SB_MultibootClick()
{
    // The page is shown first, then the view connects and scans.
    showMultibootPage();
    m_multiboot->SB_MultibootClick();
}

void TForm1::showMultibootPage()
{
    m_form->SB_Multiboot->setChecked(true);
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet2);
    // The Multiboot page always opens on its first inner tab.
    m_form->PageControl2->setCurrentIndex(0);
    m_profileModel->fillDBcombobox2();
}

void TForm1::SB_configureClick()
{
    m_form->SB_configure->setChecked(true);
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet3);
}

void TForm1::AboutPanelClick()
{
    m_form->SB_TAB4->setChecked(true);
    m_form->PageControl1->setCurrentWidget(m_form->TabSheet4);
}

// ---- Profiles ------------------------------------------------------------------

void TForm1::bindProfiles()
{
    ProfilePageModel& model = *m_profileModel;
    connect(&model, &ProfilePageModel::selectorsChanged, this, &TForm1::showProfileSelectors);
    connect(&model, &ProfilePageModel::captionChanged, this, [this] {
        m_form->LBconnparams->setText(m_profileModel->LBconnparams());
        m_form->LBdbFlash->setText(m_profileModel->LBdbFlash());
    });
    connect(&model, &ProfilePageModel::editorsChanged, this, &TForm1::showProfileEditors);
    connect(&model, &ProfilePageModel::storageChanged, this, &TForm1::showProfileEditors);

    connect(m_form->DBcombobox, &QComboBox::activated, &model, &ProfilePageModel::DBcomboboxChange);
    connect(m_form->DBcombobox2, &QComboBox::activated, &model, &ProfilePageModel::DBcombobox2Change);
    // Another receiver: its storage.
    connect(m_form->DBcombobox2, &QComboBox::activated, this, &TForm1::SB_MultibootClick, Qt::QueuedConnection);
    connect(m_form->DBcombobox3, &QComboBox::activated, &model, &ProfilePageModel::DBcombobox3Change);
    // Only what the user types: the model writes the editors back itself.
    connect(m_form->LBEname, &QLineEdit::textEdited, &model, &ProfilePageModel::LBEnameChange);
    connect(m_form->LBEip, &QLineEdit::textEdited, &model, &ProfilePageModel::LBEipChange);
    connect(m_form->LBElogin, &QLineEdit::textEdited, &model, &ProfilePageModel::LBEloginChange);
    connect(m_form->LBEpasswd, &QLineEdit::textEdited, &model, &ProfilePageModel::LBEpasswdChange);
    connect(m_form->TEdit_nfsIP, &QLineEdit::textEdited, &model, &ProfilePageModel::TEdit_nfsIPChange);
    connect(m_form->TEdit_nfsExport, &QLineEdit::textEdited, &model, &ProfilePageModel::TEdit_nfsExportChange);
    connect(m_form->CBusb, &QCheckBox::clicked, &model, &ProfilePageModel::CBusbClick);
    connect(m_form->CBhdd, &QCheckBox::clicked, &model, &ProfilePageModel::CBhddClick);
    connect(m_form->CBcf, &QCheckBox::clicked, &model, &ProfilePageModel::CBcfClick);
    connect(m_form->CB_enableNFS, &QCheckBox::clicked, &model, &ProfilePageModel::CB_enableNFSClick);
}

void TForm1::showProfileSelectors()
{
    const ProfilePageModel& model = *m_profileModel;
    // Each selector is paired with the model's item list and current index.
    const std::pair<QComboBox*, std::pair<const QStringList*, int>> selectors[] = {
        {m_form->DBcombobox, {&model.DBcomboboxItems(), model.DBcomboboxIndex()}},
        {m_form->DBcombobox2, {&model.DBcombobox2Items(), model.DBcombobox2Index()}},
        {m_form->DBcombobox3, {&model.DBcombobox3Items(), model.DBcombobox3Index()}},
    };
    for (const auto& [box, shown] : selectors) {
        // Signals are blocked while the box is refilled and its index set, so none of this reaches
        // the model.
        const QSignalBlocker quiet(box);
        QStringList current;
        for (int i = 0; i < box->count(); ++i)
            current += box->itemText(i);
        // The items are replaced only when they differ from what the box holds; the index is set
        // every time.
        if (current != *shown.first) {
            box->clear();
            box->addItems(*shown.first);
        }
        box->setCurrentIndex(shown.second);
    }
    m_form->LBconnparams->setText(model.LBconnparams());
    m_form->LBdbFlash->setText(model.LBdbFlash());
}

void TForm1::showProfileEditors()
{
    const ProfilePageModel& model = *m_profileModel;
    // Only changed texts, so the cursor stays where the user types.
    auto show = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    show(m_form->LBEname, model.LBEname());
    show(m_form->LBEip, model.LBEip());
    show(m_form->LBElogin, model.LBElogin());
    show(m_form->LBEpasswd, model.LBEpasswd());
    show(m_form->TEdit_nfsIP, model.TEdit_nfsIP());
    show(m_form->TEdit_nfsExport, model.TEdit_nfsExport());
    // setChecked does not emit clicked, so writing the model's values back does not call the model
    // again.
    m_form->CBusb->setChecked(model.CBusb());
    m_form->CBhdd->setChecked(model.CBhdd());
    m_form->CBcf->setChecked(model.CBcf());
    m_form->CB_enableNFS->setChecked(model.CB_enableNFS());
}

// ---- Texts -----------------------------------------------------------------------

void TForm1::fillLanguageList()
{
    // The list is rebuilt with signals blocked, and the selection shows the locale's current
    // choice.
    const QSignalBlocker quiet(m_form->LinguaComboBox);
    m_form->LinguaComboBox->clear();
    m_form->LinguaComboBox->addItems(locale().languages());
    m_form->LinguaComboBox->setCurrentIndex(locale().selectedIndex());
}

void TForm1::selectLanguage(int index)
{
    locale().select(index);
    const QSignalBlocker quiet(m_form->LinguaComboBox);
    // The box shows the index the locale reports after select, not necessarily the one passed in.
    m_form->LinguaComboBox->setCurrentIndex(locale().selectedIndex());
}

bool TForm1::applyLanguage()
{
    // When the locale fails to load, the old labels stay as they are.
    if (!locale().LoadLocale())
        return false;
    INIT_TEXT_LABELS();
    return true;
}

void TForm1::LinguaComboBoxChange(int index)
{
    locale().select(index);
    // applyLanguage's result is not used here.
    applyLanguage();
}

void TForm1::INIT_TEXT_LABELS()
{
    const Locale& l = locale();
    // Each label is paired with a locale text number; LBselectFlash and LBselectDB share the same
    // text.
    const std::pair<QLabel*, int> labels[] = {
        {m_form->LABEL_TESTODI, 1},     {m_form->LABEL_URL, 2},          {m_form->HelpLabel, 3},
        {m_form->LBL_butt1, 4},         {m_form->LBL_butt2, 5},          {m_form->LBL_butt3, 6},
        {m_form->ST_flashTitle, 11},    {m_form->DragDropPanel1, 12},    {m_form->LBL_recent, 13},
        {m_form->LBselectFlash, 337},   {m_form->ST_connTitle, 86},      {m_form->ST_conn1, 87},
        {m_form->ST_conn2, 88},         {m_form->ST_conn3, 89},          {m_form->ST_Conn4, 90},
        {m_form->LabelReset, 100},      {m_form->ST_ConfSettings, 219},  {m_form->LB_scegliCartella, 222},
        {m_form->LBselectDB, 337},      {m_form->LBEnameLabel, 338},     {m_form->LBEipLabel, 339},
        {m_form->LBEloginLabel, 340},   {m_form->LBEpasswdLabel, 341},   {m_form->ST_scandevices, 331},
        {m_form->ST_Aggiornam, 216},    {m_form->ST_MB_TITLE, 50},       {m_form->DragDropPanel2, 53},
        {m_form->MB_step0, 54},         {m_form->MB_step1, 55},          {m_form->MB_step2, 56},
        {m_form->MB_step3, 57},         {m_form->MB_step5, 58},          {m_form->Label3, 60},
        {m_form->Label2, 61},           {m_form->L_PCexport, 242},       {m_form->L_PcIP, 243},
        {m_form->MB_VuzovOroz, 234},
    };
    for (const auto& [label, n] : labels)
        label->setText(l.GetStr(n));

    const std::pair<QAbstractButton*, int> buttons[] = {
        {m_form->SB_flashBackup, 174},  {m_form->StandByCheckBox, 42},   {m_form->SB_inviaSettings, 97},
        {m_form->SBsoftReset, 101},     {m_form->SBhardReset, 102},      {m_form->SB_rimuoviKxPro, 103},
        {m_form->CB_Tlist1, 220},       {m_form->CB_Tlist2, 220},        {m_form->SB_riceviSettings, 221},
        {m_form->CBusb, 332},           {m_form->CBhdd, 333},            {m_form->CBcf, 334},
        {m_form->FormatUsbStick, 71},   {m_form->MountUsbStick, 72},     {m_form->formatCF, 279},
        {m_form->MountCF, 280},         {m_form->SB_checkupdate, 217},   {m_form->SBrimuovi, 62},
        {m_form->SBrinomina, 63},       {m_form->SBboot, 64},            {m_form->TelnetHereSB, 65},
        {m_form->SBbackup, 173},        {m_form->SB_imageSize, 175},     {m_form->SBlogo, 228},
        {m_form->CB_enableNFS, 241},    {m_form->SB_MBreset, 257},
    };
    for (const auto& [button, n] : buttons)
        button->setText(l.GetStr(n));

    m_form->ST_scandevices->setToolTip(l.GetStr(Txt::StorageScanHint));
    // The small picture buttons say what they do (unless they are not built yet).
    const std::pair<QWidget*, int> tips[] = {{m_form->SB_FlashOpenImage, Txt::ChooseImage},
                                             {m_form->SB_MBopenImage, Txt::ChooseImage},
                                             {m_form->MB_RefreshSB, 134},
                                             {m_form->SB_nfsRefresh, 134}};
    for (const auto& [button, n] : tips)
        if (!button->property("notBuilt").toBool())
            button->setToolTip(l.GetStr(n));
    m_form->PageControl2->setTabText(m_form->PageControl2->indexOf(m_form->TabSheet5), l.GetStr(Txt::InstallTab));

    QStringList description;
    // Texts 154 to 172, nineteen in all, become one description, one text per line.
    for (int n = 154; n <= 172; ++n)
        description += l.GetStr(n);
    m_form->DescLabel->setText(description.join(QLatin1Char('\n')));

    m_form->ST_contacts->setText(QStringLiteral("For contacts, ideas and suggestions, or bug reports, please contact "
                                               "support team on the official Forum (english / italian):"));
    // The forum address comes from the site addresses, so the settings file can change what is
    // shown.
    m_form->FORUM_URL_LABEL->setText(m_sites.forum.toString());
    // The texts arrive decoded with the language's code page (LocaleCharset);
    // the fonts find glyphs for any script themselves. The Flash page sets
    // its step labels itself: they are the running action's.
    m_flashPage->relabel();
    // The Multiboot view redoes its Advanced items text in the new language.
    if (m_multiboot)
        m_multiboot->Update_AdvCopyItems();
}

// ---- Hints -----------------------------------------------------------------------

void TForm1::bindHints()
{
    // Mouse tracking makes MouseMove arrive without a pressed button; a scroll area's viewport is
    // watched as well, because that is where its mouse events land.
    auto watch = [this](QWidget* w) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            area->viewport()->setMouseTracking(true);
            area->viewport()->installEventFilter(this);
        }
    };
    for (const Hint& h : hints)
        if (auto* w = findChild<QWidget*>(QLatin1String(h.control)))
            watch(w);
    for (const OwnHint& h : ownHints) {
        QWidget* w = findChild<QWidget*>(QLatin1String(h.control));
        // Every name in ownHints and notBuilt must exist in the form; the assertion checks this in
        // debug builds.
        Q_ASSERT_X(w, "TForm1", h.control);
        w->setToolTip(QLatin1String(h.text));
        watch(w);
    }
    for (const char* name : notBuilt) {
        QWidget* w = findChild<QWidget*>(QLatin1String(name));
        Q_ASSERT_X(w, "TForm1", name);
        w->setEnabled(false);
        w->setToolTip(notBuiltHint());
        // The notBuilt property is what showHint and INIT_TEXT_LABELS test to treat the control as
        // unbuilt.
        w->setProperty("notBuilt", true);
        watch(w);
    }
    // These two lists get their hints from showHint according to what they contain, not from a
    // table.
    for (const char* name : {"LB_img", "LB_inflash"})
        watch(findChild<QWidget*>(QLatin1String(name)));
    for (const char* name : hintClearers)
        watch(name == QLatin1String("TForm1") ? this : findChild<QWidget*>(QLatin1String(name)));
}

// Checks run in order: unbuilt controls, then the two image lists, then both hint tables, and last
// the clearers, which act only over their own background.
void TForm1::showHint(QObject* control, std::optional<QPoint> pos)
{
    // List boxes get their mouse through their viewport.
    QObject* owner = control;
    // For example, a move over LB_img's viewport arrives with the viewport as control, and is
    // looked up as LB_img.
    if (auto* parentArea = qobject_cast<QAbstractScrollArea*>(control->parent());
        parentArea && parentArea->viewport() == control)
        owner = parentArea;
    const QString name = owner->objectName();

    // A disabled control still sees the mouse through this filter.
    if (owner->property("notBuilt").toBool()) {
        m_form->HelpLabel->setText(notBuiltHint());
        return;
    }
    if (name == QLatin1String("LB_img")) {
        // Which of the two texts is shown depends on whether the list holds any items.
        m_form->HelpLabel->setText(locale().GetStr(m_form->LB_img->count() > 0 ? 130 : 131));
        return;
    }
    if (name == QLatin1String("LB_inflash")) {
        // Over an empty flash list the hint line keeps whatever it showed before.
        if (m_form->LB_inflash->count() > 0)
            m_form->HelpLabel->setText(locale().GetStr(Txt::FlashImageHint));
        return;
    }
    for (const Hint& h : hints) {
        if (name == QLatin1String(h.control)) {
            m_form->HelpLabel->setText(locale().GetStr(h.text));
            return;
        }
    }
    for (const OwnHint& h : ownHints) {
        if (name == QLatin1String(h.control)) {
            m_form->HelpLabel->setText(QLatin1String(h.text));
            return;
        }
    }
    // Only over the clearer's own background: a move that a child control
    // passed on to its parent is not one.
    auto* widget = qobject_cast<QWidget*>(control);
    // Enter events come without a position, so only a MouseMove over bare background clears the
    // hint line.
    if (!widget || !pos || widget->childAt(*pos))
        return;
    for (const char* clearer : hintClearers) {
        if (name == QLatin1String(clearer)) {
            m_form->HelpLabel->clear();
            return;
        }
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
        // The two address labels change their look on hover instead of showing a hint.
        if (watched == m_form->LABEL_URL || watched == m_form->FORUM_URL_LABEL)
            setLinkLook(static_cast<QWidget*>(watched), true);
        else if (event->type() == QEvent::MouseMove)
            showHint(watched, static_cast<QMouseEvent*>(event)->position().toPoint());
        else
            showHint(watched, std::nullopt);
        break;
    case QEvent::Leave:
        if (watched == m_form->LABEL_URL || watched == m_form->FORUM_URL_LABEL)
            setLinkLook(static_cast<QWidget*>(watched), false);
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        // The About panel reacts only while enabled, because the filter still sees its events
        // while it is disabled during an action.
        if (watched == m_form->AboutPanel && m_form->AboutPanel->isEnabled())
            AboutPanelClick();
        else if (watched == m_form->LABEL_URL)
            open(QUrl::fromUserInput(locale().GetStr(Txt::HomePage)));
        else if (watched == m_form->FORUM_URL_LABEL)
            open(m_sites.forum);
        else if (watched == m_form->IMAGE_dlogic || watched == m_form->LBL_makerName ||
                 watched == m_form->LBL_makerHome)
            open(m_sites.homePage);
        else if (watched == m_form->Image2)
            open(m_sites.site);
        break;
    default:
        break;
    }
    // The base result is returned, so every event still reaches the watched widget itself.
    return QWidget::eventFilter(watched, event);
}

// ---- Links -----------------------------------------------------------------------

void TForm1::bindLinks()
{
    for (QWidget* w : {static_cast<QWidget*>(m_form->LABEL_URL), static_cast<QWidget*>(m_form->FORUM_URL_LABEL),
                       static_cast<QWidget*>(m_form->IMAGE_dlogic), static_cast<QWidget*>(m_form->LBL_makerName),
                       static_cast<QWidget*>(m_form->LBL_makerHome), static_cast<QWidget*>(m_form->Image2)}) {
        w->setCursor(Qt::PointingHandCursor);
        w->installEventFilter(this);
    }
    // Both address labels start in their not-hovered look.
    setLinkLook(m_form->LABEL_URL, false);
    setLinkLook(m_form->FORUM_URL_LABEL, false);
}

void TForm1::setLinkLook(QWidget* label, bool hovered)
{
    QFont font = label->font();
    font.setUnderline(hovered);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, hovered ? QColor(Qt::blue) : QColor(Qt::black));
    label->setPalette(palette);
}

bool TForm1::open(const QUrl& url)
{
    // The opener is tried first; when it is missing or fails, the address is put on the clipboard
    // and a message names it, with a local file shown with native separators.
    if (m_open && m_open(url))
        return true;
    // Without a browser or file manager nothing happens at all: say so, and
    // leave the address where the user can take it.
    const QString where = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(where);
    m_ui->MyDlg(cantOpenMessage(where), Ui::Kind::Warning, Ui::Sound::Information, Ui::Ok);
    return false;
}

// ---- Help ------------------------------------------------------------------------

void TForm1::HelpButt_flashClick()
{
    openHelp(QStringLiteral("flash.htm"));
}

void TForm1::HelpButt_multibootClick()
{
    openHelp(QStringLiteral("multiboot.htm"));
}

void TForm1::HelpButt_configClick()
{
    openHelp(QStringLiteral("config.htm"));
}

void TForm1::openHelp(const QString& fileName)
{
    // Help pages are looked for in "docs" under the program folder, in one subfolder per language.
    const QDir docs(QDir(m_context.places().programFolder).filePath(QStringLiteral("docs")));
    // Folder names as the locale writes them, whatever the file system's case rules.
    auto folderOf = [&docs](const QString& name) -> QString {
        for (const QString& entry : docs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return docs.filePath(entry);
        // No matching folder gives an empty path, which the caller treats as missing.
        return {};
    };
    // The name comes from a locale file and only ever names a folder of docs.
    const QString language = folderOf(locale().languageFolder());
    QString page = QDir(language).filePath(fileName);
    // A missing language folder or page falls back to English, after the one-time notice.
    if (language.isEmpty() || !QFileInfo(page).isFile()) {
        No_Help_File();
        page = QDir(folderOf(QStringLiteral("english"))).filePath(fileName);
    }
    if (!QFileInfo(page).isFile()) {
        // The message names the English page's path, even when the language folder was the one
        // that was missing.
        m_ui->MyDlg(QStringLiteral("can't open the help page %1: the file is missing")
                        .arg(QDir::toNativeSeparators(docs.filePath(QStringLiteral("english/") + fileName))),
                    Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        return;
    }
    m_helpWindow->showPage(page);
}

void TForm1::No_Help_File()
{
    // The notice appears at most once, as long as the locale's flag stays set.
    if (locale().helpNoticeShown())
        return;
    locale().setHelpNoticeShown(true);
    m_ui->MyDlg(QStringLiteral("Sorry, help file is not available for the selected language.\n"
                               "Showing English help file by default."),
                Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
}

// ---- Update check and restarts ---------------------------------------------------

void TForm1::SB_checkupdateClick()
{
    // The closing is done after runAction returns: called inside it, the action would still count
    // as running and close would ask the user instead of closing.
    bool closeForUpdate = false;
    runAction([&] {
        // The panels are off during the fetch, so Stop is usable and stopAction can abort it.
        Enable_All_Panels(false);
        const UpdateCheck::Result result = m_updateCheck.fetch(m_sites.updateUrl(), ProgramSettings::version());
        Enable_All_Panels(true);
        switch (result.verdict) {
        case UpdateCheck::Result::Verdict::Failed:
            // On failure the locale text is followed by the detail that UpdateCheck returned.
            m_ui->MyDlg(locale().GetStr(Txt::UpdateCheckFailed) + QLatin1Char('\n') + result.text, Ui::Kind::Error, Ui::Sound::Error,
                        Ui::Ok);
            break;
        case UpdateCheck::Result::Verdict::Newer:
            // For a newer version, result.text is shown after the program name as that version's
            // number.
            if (m_ui->MyDlg(QStringLiteral("Brindlewick ") + result.text + QLatin1Char('\n') + locale().GetStr(Txt::NewerVersion) +
                                QLatin1Char('\n') + locale().GetStr(Txt::OpenHomePage),
                            Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) == Ui::Yes) {
                open(m_sites.homePage);
                closeForUpdate = true;
            }
            break;
        case UpdateCheck::Result::Verdict::UpToDate:
            m_ui->MyDlg(locale().GetStr(Txt::LatestVersion), Ui::Kind::Information, Ui::Sound::Information, Ui::Ok);
            break;
        }
    });
    // Through the usual close, so the user's settings are kept.
    if (closeForUpdate && isVisible())
        close();
}

void TForm1::prepareSession()
{
    // The session takes the currently selected profile, so every action talks to the receiver
    // chosen at that moment.
    session().setProfile(settings().profiles().current());
}

void TForm1::SBhardResetClick()
{
    // Both restart buttons run through runAction, so they count as actions, with the current
    // profile applied first.
    runAction([this] {
        prepareSession();
        m_restart->SBhardResetClick();
    });
}

void TForm1::SBsoftResetClick()
{
    runAction([this] {
        prepareSession();
        m_restart->SBsoftResetClick();
    });
}
