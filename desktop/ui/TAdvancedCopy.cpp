/*
 * Builds the Advanced copy dialog in code. It holds a checkable list of paths loaded from the list
 * file, a path edit with an add button, and a context menu whose Delete removes the selected row.
 * Its texts are taken from the locale each time the window is shown, so a language change reaches
 * it the next time it opens. Every way of closing passes through done, which saves the current
 * rows to the list file, reports a write failure through saveFailed and then emits closed.
 */
#include "ui/TAdvancedCopy.h"

#include "core/Error.h"
#include "session/Locale.h"
#include "ui/WindowPlacement.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Locale text numbers passed to GetStr for the caption, the three title lines, the three bottom
// lines, the add button and the menu's Delete.
constexpr int TextCaption = 249, TextTitle1 = 250, TextTitle2 = 251, TextTitle3 = 252, TextBottom1 = 253,
              TextBottom2 = 254, TextBottom3 = 255, TextAdd = 256, TextDelete = 260;

} // namespace

TAdvancedCopy::TAdvancedCopy(const Locale& locale, QWidget& mainWindow, QString listFile)
    : QDialog(&mainWindow), m_locale(locale), m_main(mainWindow), m_listFile(std::move(listFile))
{
    setObjectName(QStringLiteral("TAdvancedCopy"));
    // Modal, so the main window takes no input while the list is being edited.
    setModal(true);
    L_advcopyTitle = new QLabel(this);
    L_advcopyTitle->setObjectName(QStringLiteral("L_advcopyTitle"));
    CheckListBox_adv = new QListWidget(this);
    CheckListBox_adv->setObjectName(QStringLiteral("CheckListBox_adv"));
    // With a custom policy the list emits customContextMenuRequested with a position in its
    // viewport, which showMenu maps to the screen.
    CheckListBox_adv->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CheckListBox_adv, &QWidget::customContextMenuRequested, this, &TAdvancedCopy::showMenu);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Delete1 = PopupMenu1->addAction(QString());
    Delete1->setObjectName(QStringLiteral("Delete1"));
    connect(Delete1, &QAction::triggered, this, &TAdvancedCopy::Delete1Click);
    // The edit starts with a sample path; it is cleared only when the list file loads.
    TEadvCopy = new QLineEdit(QStringLiteral("/var/tuxbox/plugins"), this);
    TEadvCopy->setObjectName(QStringLiteral("TEadvCopy"));
    SB_advcopy_add = new QPushButton(this);
    SB_advcopy_add->setObjectName(QStringLiteral("SB_advcopy_add"));
    // Both buttons have auto-default off, so Return in the path edit only adds the path and does
    // not also press OK and close the dialog.
    SB_advcopy_add->setAutoDefault(false);
    connect(SB_advcopy_add, &QPushButton::clicked, this, &TAdvancedCopy::SB_advcopy_addClick);
    connect(TEadvCopy, &QLineEdit::returnPressed, this, &TAdvancedCopy::SB_advcopy_addClick);
    L_advcopyBottom = new QLabel(this);
    L_advcopyBottom->setObjectName(QStringLiteral("L_advcopyBottom"));
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setAutoDefault(false);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* entry = new QHBoxLayout;
    entry->addWidget(TEadvCopy, 1);
    entry->addWidget(SB_advcopy_add);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(L_advcopyBottom, 1);
    bottom->addWidget(OkButton, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(L_advcopyTitle);
    layout->addWidget(CheckListBox_adv, 1);
    layout->addLayout(entry);
    layout->addLayout(bottom);
    resize(460, 380);

    // When load gives no list, the window starts empty and the sample path stays in the edit.
    if (const std::optional<QList<AdvancedCopyItem>> items = AdvancedCopyList::load(m_listFile)) {
        for (const AdvancedCopyItem& item : *items)
            addItem(item);
        TEadvCopy->clear();
    }
}

QList<AdvancedCopyItem> TAdvancedCopy::items() const
{
    QList<AdvancedCopyItem> items;
    for (int i = 0; i < CheckListBox_adv->count(); ++i) {
        const QListWidgetItem* item = CheckListBox_adv->item(i);
        // One item per row, in list order, holding the row's text and whether it is ticked; done
        // saves exactly this.
        items.append({item->text(), item->checkState() == Qt::Checked});
    }
    return items;
}

void TAdvancedCopy::addItem(const AdvancedCopyItem& item)
{
    auto* row = new QListWidgetItem(item.path, CheckListBox_adv);
    // The user-checkable flag lets the user tick the row; setting a check state is also what makes
    // the box appear.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(item.checked ? Qt::Checked : Qt::Unchecked);
}

void TAdvancedCopy::SB_advcopy_addClick()
{
    // An empty edit adds nothing. Other text is normalized and added ticked, with no check for
    // duplicates, so the same path can appear twice.
    if (TEadvCopy->text().isEmpty())
        return;
    addItem({AdvancedCopyList::normalized(TEadvCopy->text()), true});
    TEadvCopy->clear();
}

void TAdvancedCopy::showMenu(const QPoint& at)
{
    const QListWidgetItem* item = CheckListBox_adv->currentItem();
    // The menu opens only when the current item is also selected, so a right-click after the
    // selection has been cleared shows nothing.
    if (!item || !item->isSelected())
        return;
    // Delete's text is set each time the menu opens, so it follows the current language.
    Delete1->setText(m_locale.GetStr(TextDelete));
    PopupMenu1->popup(CheckListBox_adv->viewport()->mapToGlobal(at));
}

void TAdvancedCopy::Delete1Click()
{
    QListWidgetItem* item = CheckListBox_adv->currentItem();
    // takeItem removes the row from the list and hands it back, so it has to be deleted here.
    if (item && item->isSelected())
        delete CheckListBox_adv->takeItem(CheckListBox_adv->row(item));
}

// accept, reject (Escape included) and the window's close button all end in done, so the list is
// written on every close, not only on OK.
void TAdvancedCopy::done(int result)
{
    try {
        // The file is written before QDialog::done, so it is on disk when exec returns to a
        // caller.
        AdvancedCopyList::save(m_listFile, items());
    } catch (const Error& e) {
        emit saveFailed(e.message());
    }
    QDialog::done(result);
    // closed is emitted after the dialog has finished and after any saveFailed, so a receiver sees
    // the list as it was saved.
    emit closed();
}

void TAdvancedCopy::showEvent(QShowEvent* event)
{
    const QString cr = QStringLiteral("\n");
    setWindowTitle(m_locale.GetStr(TextCaption));
    // Each label gets three locale lines joined with line breaks.
    L_advcopyTitle->setText(m_locale.GetStr(TextTitle1) + cr + m_locale.GetStr(TextTitle2) + cr +
                            m_locale.GetStr(TextTitle3));
    L_advcopyBottom->setText(m_locale.GetStr(TextBottom1) + cr + m_locale.GetStr(TextBottom2) + cr +
                             m_locale.GetStr(TextBottom3));
    SB_advcopy_add->setText(m_locale.GetStr(TextAdd));
    // Centred over the main window each time it is shown, after the new texts have been set.
    centreOver(*this, m_main);
    QDialog::showEvent(event);
}
