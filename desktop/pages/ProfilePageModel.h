#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProfileTable;

// What the profile selectors and editors of the Flash, Multiboot and
// Configure pages show, kept in step with the profile table. Widgets show
// these values and report the user's changes to the handlers; a handler only
// stores what its control shows, so writing a value back into a control and
// getting the same value reported again changes nothing.
class ProfilePageModel : public QObject
{
    Q_OBJECT

public:
    explicit ProfilePageModel(ProfileTable& table, QObject* parent = nullptr);

    // Takes the names of the table (after it was loaded) into the Configure
    // page selector and shows the current profile everywhere.
    void profilesLoaded();
    // Shows CurrentProfile in every selector and editor.
    void SyncDBcomboboxes();
    // The Flash (3) and Multiboot (2) selectors take a copy of the Configure
    // page selector's items each time their page is opened.
    void fillDBcombobox3();
    void fillDBcombobox2();

    // Selectors: Configure, Multiboot, Flash page.
    const QStringList& DBcomboboxItems() const { return m_items[0]; }
    const QStringList& DBcombobox2Items() const { return m_items[1]; }
    const QStringList& DBcombobox3Items() const { return m_items[2]; }
    int DBcomboboxIndex() const { return m_index[0]; }
    int DBcombobox2Index() const { return m_index[1]; }
    int DBcombobox3Index() const { return m_index[2]; }

    // Connection caption of the Configure (LBconnparams) and Flash
    // (LBdbFlash) pages; never shows the password.
    const QString& LBconnparams() const { return m_connCaption; }
    const QString& LBdbFlash() const { return m_connCaption; }

    const QString& LBEname() const { return m_LBEname; }
    const QString& LBEip() const { return m_LBEip; }
    const QString& LBElogin() const { return m_LBElogin; }
    // The widget masks it.
    const QString& LBEpasswd() const { return m_LBEpasswd; }
    const QString& TEdit_nfsIP() const { return m_TEdit_nfsIP; }
    const QString& TEdit_nfsExport() const { return m_TEdit_nfsExport; }
    bool CBusb() const { return m_CBusb; }
    bool CBhdd() const { return m_CBhdd; }
    bool CBcf() const { return m_CBcf; }
    bool CB_enableNFS() const { return m_CB_enableNFS; }

    // The user's changes.
    void DBcomboboxChange(int index);
    void DBcombobox2Change(int index);
    void DBcombobox3Change(int index);
    void LBEnameChange(const QString& text);
    void LBEipChange(const QString& text);
    void LBEloginChange(const QString& text);
    void LBEpasswdChange(const QString& text);
    void TEdit_nfsIPChange(const QString& text);
    void TEdit_nfsExportChange(const QString& text);
    void CBusbClick(bool checked);
    void CBhddClick(bool checked);
    void CBcfClick(bool checked);
    void CB_enableNFSClick(bool checked);

signals:
    void selectorsChanged();
    void captionChanged();
    void editorsChanged();
    void storageChanged();
    // A profile was chosen on the Multiboot page, which then reopens for it.
    void multibootProfileChosen(int profile);

private:
    bool choose(int index);
    void setSelector(int selector, const QStringList& items, int index);
    void setEditors(const QString& name, const QString& ip, const QString& login, const QString& password,
                    const QString& nfsIP, const QString& nfsExport);
    void setStorage(bool usb, bool hdd, bool cf, bool nfs);
    void storageClick(bool& box, QChar letter, bool checked);

    ProfileTable& m_table;
    QStringList m_items[3];
    int m_index[3] = {-1, -1, -1};
    QString m_connCaption;
    QString m_LBEname, m_LBEip, m_LBElogin, m_LBEpasswd, m_TEdit_nfsIP, m_TEdit_nfsExport;
    bool m_CBusb = false, m_CBhdd = false, m_CBcf = false, m_CB_enableNFS = false;
};
