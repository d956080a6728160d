/*
 * Mirrors the ProfileTable's current profile into three profile selectors, the connection caption,
 * the text editors and the storage checkboxes, and emits a change signal only when a shown value
 * really differs. Edits and selector changes go through the table first; SyncDBcomboboxes then
 * copies the table back into every shown field. Selectors 1 and 2 hold the items copied from
 * selector 0 by fillDBcombobox2 and fillDBcombobox3.
 */
#include "pages/ProfilePageModel.h"

#include "session/ProfileTable.h"

ProfilePageModel::ProfilePageModel(ProfileTable& table, QObject* parent) : QObject(parent), m_table(table)
{
    profilesLoaded();
}

void ProfilePageModel::profilesLoaded()
{
    QStringList names;
    for (int i = 0; i < ProfileTable::Count; ++i)
        names += m_table.profile(i).Name;
    // Selector 0 keeps its index; SyncDBcomboboxes then moves it to the current profile.
    setSelector(0, names, m_index[0]);
    SyncDBcomboboxes();
}

void ProfilePageModel::setSelector(int selector, const QStringList& items, int index)
{
    // An index past the list is shown as no choice. For example, an empty list gives -1.
    if (index >= items.size())
        index = -1;
    if (m_items[selector] == items && m_index[selector] == index)
        return;
    m_items[selector] = items;
    m_index[selector] = index;
    emit selectorsChanged();
}

void ProfilePageModel::SyncDBcomboboxes()
{
    const int current = m_table.CurrentProfile();
    // Each selector keeps its own items but points at the current profile, so all three always
    // show the same choice.
    for (int s = 0; s < 3; ++s)
        setSelector(s, m_items[s], current);

    const ReceiverProfile& p = m_table.current();
    // The password is never part of the caption.
    const QString caption = p.Host + QStringLiteral(" - ") + p.Login + QStringLiteral(":[hidden]");
    if (caption != m_connCaption) {
        m_connCaption = caption;
        emit captionChanged();
    }
    setEditors(p.Name, p.Host, p.Login, p.Password, p.NfsServer, p.NfsExport);
    const QString& flags = p.StorageFlags;
    // Each storage letter in the profile's flags ticks one box: U for USB, H for hard disk, C for
    // CF and N for NFS.
    setStorage(flags.contains(QLatin1Char('U')), flags.contains(QLatin1Char('H')), flags.contains(QLatin1Char('C')),
               flags.contains(QLatin1Char('N')));
}

void ProfilePageModel::setEditors(const QString& name, const QString& ip, const QString& login, const QString& password,
                                  const QString& nfsIP, const QString& nfsExport)
{
    if (m_LBEname == name && m_LBEip == ip && m_LBElogin == login && m_LBEpasswd == password &&
        m_TEdit_nfsIP == nfsIP && m_TEdit_nfsExport == nfsExport)
        return;
    m_LBEname = name;
    m_LBEip = ip;
    m_LBElogin = login;
    m_LBEpasswd = password;
    m_TEdit_nfsIP = nfsIP;
    m_TEdit_nfsExport = nfsExport;
    emit editorsChanged();
}

void ProfilePageModel::setStorage(bool usb, bool hdd, bool cf, bool nfs)
{
    if (m_CBusb == usb && m_CBhdd == hdd && m_CBcf == cf && m_CB_enableNFS == nfs)
        return;
    m_CBusb = usb;
    m_CBhdd = hdd;
    m_CBcf = cf;
    m_CB_enableNFS = nfs;
    emit storageChanged();
}

void ProfilePageModel::fillDBcombobox3()
{
    setSelector(2, m_items[0], m_table.CurrentProfile());
}

void ProfilePageModel::fillDBcombobox2()
{
    setSelector(1, m_items[0], m_table.CurrentProfile());
}

bool ProfilePageModel::choose(int index)
{
    // An index the table refuses leaves every shown value as it is.
    if (!m_table.setCurrentProfile(index))
        return false;
    SyncDBcomboboxes();
    return true;
}

void ProfilePageModel::DBcomboboxChange(int index)
{
    choose(index);
}

void ProfilePageModel::DBcombobox2Change(int index)
{
    // Only a choice the table accepted is announced to the multiboot side.
    if (choose(index))
        emit multibootProfileChosen(index);
}

void ProfilePageModel::DBcombobox3Change(int index)
{
    choose(index);
}

void ProfilePageModel::LBEnameChange(const QString& text)
{
    m_table.current().Name = text;
    QStringList items = m_items[0];
    const int current = m_table.CurrentProfile();
    // Only selector 0's entry is renamed. Selectors 1 and 2 keep the old name until they are
    // filled again.
    if (current < items.size())
        items[current] = text;
    setSelector(0, items, m_index[0]);
    SyncDBcomboboxes();
}

void ProfilePageModel::LBEipChange(const QString& text)
{
    m_table.current().Host = text;
    SyncDBcomboboxes();
}

void ProfilePageModel::LBEloginChange(const QString& text)
{
    m_table.current().Login = text;
    SyncDBcomboboxes();
}

void ProfilePageModel::LBEpasswdChange(const QString& text)
{
    m_table.current().Password = text;
    SyncDBcomboboxes();
}

void ProfilePageModel::TEdit_nfsIPChange(const QString& text)
{
    m_table.current().NfsServer = text;
    // The NFS fields update only their own field, without a full resync.
    if (m_TEdit_nfsIP != text) {
        m_TEdit_nfsIP = text;
        emit editorsChanged();
    }
}

void ProfilePageModel::TEdit_nfsExportChange(const QString& text)
{
    m_table.current().NfsExport = text;
    if (m_TEdit_nfsExport != text) {
        m_TEdit_nfsExport = text;
        emit editorsChanged();
    }
}

void ProfilePageModel::storageClick(bool& box, QChar letter, bool checked)
{
    // The table's flags change first, and the box only mirrors them. An unchanged box emits
    // nothing.
    m_table.UpdateDBdevices(letter, checked);
    if (box != checked) {
        box = checked;
        emit storageChanged();
    }
}

void ProfilePageModel::CBusbClick(bool checked)
{
    storageClick(m_CBusb, QLatin1Char('U'), checked);
}

void ProfilePageModel::CBhddClick(bool checked)
{
    storageClick(m_CBhdd, QLatin1Char('H'), checked);
}

void ProfilePageModel::CBcfClick(bool checked)
{
    storageClick(m_CBcf, QLatin1Char('C'), checked);
}

void ProfilePageModel::CB_enableNFSClick(bool checked)
{
    storageClick(m_CB_enableNFS, QLatin1Char('N'), checked);
}
