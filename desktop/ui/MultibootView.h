#pragma once

#include "multiboot/ImageOperations.h"
#include "multiboot/MultibootPage.h"
#include "multiboot/MultibootScan.h"

#include <QObject>

#include <array>
#include <functional>

class Locale;
class QLabel;
class QListWidget;
class ReceiverSession;
class TAdvancedCopy;
class TMemoWindForm;
class TWAITform;

namespace Forms {
class Ui_TForm1;
}

// The Multiboot page: the storage scan shown per device (a lamp, free space
// and image count), the flash firmware and the images with their running and
// default marks, and the image buttons; also the Configure page's boot menu
// removal and the NFS switch. Every action opens its own session.
class MultibootView : public QObject
{
    Q_OBJECT

public:
    MultibootView(Forms::Ui_TForm1& form, ReceiverSession& session, const Locale& locale, TWAITform& waitForm,
                  QObject* parent = nullptr);

    // How the window runs an action (its busy count), and gives the session
    // the profile chosen now; where the logo dialog opens.
    std::function<void(const std::function<void()>&)> runAction;
    std::function<void()> prepareSession;
    std::function<QString(const QString& lastUsed)> dialogFolder;

    // Opening or refreshing the page: connect and scan.
    void SB_MultibootClick();
    void SBbootClick();
    void SBrinominaClick();
    void SBrimuoviClick();
    void SB_imageSizeClick();
    void SBlogoClick();
    void SB_rimuoviKxProClick();
    void CB_enableNFSMouseUp();

    // VuzovOroz: its switch (on at start, not kept), and the Advanced window
    // whose ticked items the button counts.
    void attachAdvancedCopy(TAdvancedCopy& window);
    void CB_vuzovOrozClick();
    void SB_AdvVuzovOrozClick();
    void Update_AdvCopyItems();

    // Installing an image file dropped on the panel or chosen with the open
    // button; the restart button beside the steps.
    void attachProblemWindow(TMemoWindForm& window) { m_problemWindow = &window; }
    void DragDropPanel2FileDropped(const QString& path);
    void SB_MBresetClick();

    // The page reset, and the widgets from the page's model.
    void Refresh_Multiboot();
    void showPage();

    MultibootPage& page() { return m_page; }
    bool busy() const { return m_busy; }
    // The list an item was clicked in last.
    QListWidget* activeList() const { return m_activeList; }
    // The buttons an image selection enables.
    void selectionChanged(QListWidget* list);

private:
    struct DeviceRow
    {
        QLabel* led = nullptr;
        QLabel* label = nullptr;
        QLabel* haveImage = nullptr;
    };
    // Runs one operation in a session of its own; false when none could be opened.
    bool inSession(const std::function<void()>& operation);
    void setImageButtons(bool on);
    int selectedImage() const;

    Forms::Ui_TForm1& m_form;
    ReceiverSession& m_session;
    const Locale& m_locale;
    TWAITform& m_waitForm;
    MultibootPage m_page;
    MultibootScan m_scan;
    ImageOperations m_images;
    std::array<DeviceRow, MultibootPage::DeviceCount> m_rows;
    QListWidget* m_activeList = nullptr;
    bool m_busy = false;
    bool m_removing = false;
    QString m_lastLogoFolder;
    TAdvancedCopy* m_advancedCopy = nullptr;
    TMemoWindForm* m_problemWindow = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
