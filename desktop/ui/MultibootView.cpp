/*
 * Drives the Multiboot tab: it builds a status row per device, paints both image lists through a
 * delegate reading the shared MultibootPage, and wires the page's buttons to actions on the
 * receiver. m_scan and m_images work on that same m_page; the scan reports changes through its
 * changed callback, which redraws with showPage. Most actions go through inSession, which prepares
 * and opens a session, shows Error messages and always redraws afterwards. m_activeList remembers
 * which list holds the selection, so selectedImage yields an LB_img row or -1, and m_busy keeps a
 * refresh and an installation from starting while one of them runs.
 */
#include "ui/MultibootView.h"

#include "core/Error.h"
#include "core/SessionEnded.h"
#include "session/Locale.h"
#include "session/ReceiverRestart.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"
#include "install/ImageInstall.h"
#include "ui/FileDrop.h"
#include "ui/TAdvancedCopy.h"
#include "ui/TMemoWindForm.h"
#include "ui/TWAITform.h"
#include "ui_TForm1.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QProgressBar>
#include <QTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Keys handed to m_locale.GetStr for the page's texts.
constexpr int TextAdvCopy = 249, TextNameTitle = 118, TextRestartAsk = 139, TextConnecting = 149, TextScanning = 66, TextConfirmDelete = 84, TextPreparingDelete = 240,
              TextDeleting = 85, TextRename = 119, TextNameLabel = 120, TextMeasuring = 179, TextDefault = 136,
              TextDefault2 = 137, TextRestartNow = 138, TextLogoTitle = 229, TextStopNfs = 244;

// Black and any value the switch doesn't list give black.
QString lampColour(MultibootPage::Lamp lamp)
{
    switch (lamp) {
    case MultibootPage::Lamp::Red:
        return QStringLiteral("#d01818");
    case MultibootPage::Lamp::Yellow:
        return QStringLiteral("#e8c000");
    case MultibootPage::Lamp::Green:
        return QStringLiteral("#20d020");
    case MultibootPage::Lamp::Black:
        break;
    }
    return QStringLiteral("#000000");
}

// The small red arrow of the running image.
void drawRunningMark(QPainter& p, const QRect& at)
{
    // A right-pointing triangle inside the 13 px box: from (2,2) to (11,6.5) and back to (2,11).
    QPainterPath arrow;
    arrow.moveTo(at.left() + 2, at.top() + 2);
    arrow.lineTo(at.left() + 11, at.top() + 6.5);
    arrow.lineTo(at.left() + 2, at.top() + 11);
    arrow.closeSubpath();
    p.fillPath(arrow, QColor(220, 30, 30));
}

// The green "R" beside a yellow triangle of the default boot image.
void drawDefaultMark(QPainter& p, const QRect& at)
{
    QPainterPath triangle;
    // A 5 px wide triangle along the box's left edge; the letter then fills a 9 px wide box just
    // right of it.
    triangle.moveTo(at.left(), at.bottom());
    triangle.lineTo(at.left() + 5, at.top() + 3);
    triangle.lineTo(at.left() + 5, at.bottom());
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(240, 200, 0));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(QColor(0, 150, 0));
    p.drawText(QRect(at.left() + 5, at.top(), 9, 13), Qt::AlignCenter, QStringLiteral("R"));
}

// The lists' items: the marks of the running and the default entry, and the
// name with blanks for "-" and "_".
class MarkedItems : public QStyledItemDelegate
{
public:
    // flashList chooses how a row maps to an entry number in paint.
    MarkedItems(const MultibootPage& page, bool flashList, QObject* parent)
        : QStyledItemDelegate(parent), m_page(page), m_flash(flashList)
    {
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        // The style draws the background and selection with the text cleared, so only the custom
        // bold text below appears.
        initStyleOption(&o, index);
        const QString text = o.text;
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        // Entry numbers follow RunningImageIndex and DefaultImageIndex: the flash list's row is
        // entry 0, and LB_img row 2 is entry 3.
        const int entry = m_flash ? 0 : index.row() + 1;
        // The default mark changes font and pen; restoring them keeps that out of the name drawn
        // below.
        p->save();
        const QRect r = o.rect;
        // A flash row is marked when the index is 0; an image row only when the index equals its
        // row plus one and is positive.
        if (m_page.RunningImageIndex == entry && (m_flash || m_page.RunningImageIndex > 0))
            drawRunningMark(*p, QRect(r.left(), r.top() + 2, 13, 13));
        if (m_page.DefaultImageIndex == entry && (m_flash || m_page.DefaultImageIndex > 0))
            drawDefaultMark(*p, QRect(r.right() - 13, r.top() + 2, 13, 13));
        p->restore();
        QString shown = text;
        // Only the drawing changes; the item keeps the real name that fill compares and the
        // dialogs show.
        shown.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
        p->setPen(o.state & QStyle::State_Selected ? o.palette.highlightedText().color() : o.palette.text().color());
        QFont f = o.font;
        f.setBold(true);
        p->setFont(f);
        // The 15 px insets on both sides leave room for the 13 px marks.
        p->drawText(r.adjusted(15, 0, -15, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Rows are fixed at 16 px, enough for a 13 px mark placed 2 px below the row's top.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 16);
    }

private:
    const MultibootPage& m_page;
    bool m_flash;
};

} // namespace

// m_scan and m_images are given m_page, so their results land in the same model the delegates and
// showPage read.
MultibootView::MultibootView(Forms::Ui_TForm1& form, ReceiverSession& session, const Locale& locale,
                             TWAITform& waitForm, QObject* parent)
    : QObject(parent), m_form(form), m_session(session), m_locale(locale), m_waitForm(waitForm),
      m_scan(session, locale, m_page), m_images(session, locale, m_scan, m_page)
{
    // A row per device, between the flash entry and the image buttons.
    for (int d = 0; d < MultibootPage::DeviceCount; ++d) {
        const QString name = MultibootPage::suffix(MultibootPage::Device(d)).trimmed();
        // Rows sit 19 px apart from y=124: device 0 at 124, device 1 at 143, device 2 at 162.
        const int y = 124 + d * 19;
        DeviceRow& row = m_rows[size_t(d)];
        row.led = new QLabel(form.TabSheet2);
        row.led->setObjectName(name + QStringLiteral("led"));
        row.led->setGeometry(12, y + 3, 12, 12);
        row.label = new QLabel(form.TabSheet2);
        row.label->setObjectName(name + QStringLiteral("label"));
        row.label->setGeometry(30, y, 158, 18);
        row.haveImage = new QLabel(QStringLiteral("\u25c0"), form.TabSheet2);
        row.haveImage->setObjectName(name + QStringLiteral("haveimage"));
        row.haveImage->setGeometry(190, y, 12, 18);
        // The marker stays hidden until an image on that device is selected.
        row.haveImage->hide();
    }
    form.LB_img->setItemDelegate(new MarkedItems(m_page, false, form.LB_img));
    form.LB_inflash->setItemDelegate(new MarkedItems(m_page, true, form.LB_inflash));
    for (QListWidget* list : {form.LB_img, form.LB_inflash})
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
            // Changes that leave no current row or an empty selection, such as those from clear(),
            // are ignored.
            if (list->currentRow() >= 0 && !list->selectedItems().isEmpty())
                selectionChanged(list);
        });
    connect(form.MB_RefreshSB, &QAbstractButton::clicked, this, &MultibootView::SB_MultibootClick);
    connect(form.SB_nfsRefresh, &QAbstractButton::clicked, this, &MultibootView::SB_MultibootClick);
    connect(form.SBboot, &QAbstractButton::clicked, this, &MultibootView::SBbootClick);
    connect(form.SBrinomina, &QAbstractButton::clicked, this, &MultibootView::SBrinominaClick);
    connect(form.SBrimuovi, &QAbstractButton::clicked, this, &MultibootView::SBrimuoviClick);
    connect(form.SB_imageSize, &QAbstractButton::clicked, this, &MultibootView::SB_imageSizeClick);
    connect(form.SBlogo, &QAbstractButton::clicked, this, &MultibootView::SBlogoClick);
    connect(form.SB_rimuoviKxPro, &QAbstractButton::clicked, this, &MultibootView::SB_rimuoviKxProClick);
    // After the profile took the click (its "N" letter).
    connect(form.CB_enableNFS, &QAbstractButton::clicked, this, &MultibootView::CB_enableNFSMouseUp,
            Qt::QueuedConnection);
    // Every change the scan reports redraws the page.
    m_scan.changed = [this] { showPage(); };
    connect(form.CB_vuzovOroz, &QAbstractButton::toggled, this, &MultibootView::CB_vuzovOrozClick);
    connect(form.SB_AdvVuzovOroz, &QAbstractButton::clicked, this, &MultibootView::SB_AdvVuzovOrozClick);
    connect(form.SB_MBreset, &QAbstractButton::clicked, this, &MultibootView::SB_MBresetClick);
    form.DragDropPanel2->setAcceptDrops(true);
    // Drags and drops onto the panel are handled in eventFilter.
    form.DragDropPanel2->installEventFilter(this);
    // The page starts empty, with no devices scanned.
    Refresh_Multiboot();
}

void MultibootView::setImageButtons(bool on)
{
    for (QWidget* b : {static_cast<QWidget*>(m_form.SBrimuovi), static_cast<QWidget*>(m_form.SB_imageSize),
                       static_cast<QWidget*>(m_form.SBlogo), static_cast<QWidget*>(m_form.SBboot),
                       static_cast<QWidget*>(m_form.SBrinomina)})
        b->setEnabled(on);
}

void MultibootView::Refresh_Multiboot()
{
    m_page.reset();
    // Forgetting the active list makes the image buttons act on nothing until a row is selected
    // again.
    m_activeList = nullptr;
    showPage();
}

void MultibootView::showPage()
{
    for (int d = 0; d < MultibootPage::DeviceCount; ++d) {
        const MultibootPage::DeviceState& s = m_page.devices[size_t(d)];
        DeviceRow& row = m_rows[size_t(d)];
        // A 6 px radius on the 12x12 label draws the lamp as a coloured circle.
        row.led->setStyleSheet(QStringLiteral("background: %1; border: 1px solid #606060; border-radius: 6px;")
                                   .arg(lampColour(s.lamp)));
        // The first line of the label (the free space) beside the device's name; all of it when pointed at.
        row.label->setText(MultibootPage::suffix(MultibootPage::Device(d)).trimmed() + QStringLiteral("  ") +
                           s.label.section(QLatin1Char('\n'), 0, 0));
        // Pointing at the label shows the whole label plus the count text, or the count text alone
        // when the label is empty.
        row.label->setToolTip(s.label.isEmpty() ? s.countText : s.label + QLatin1Char('\n') + s.countText);
        row.label->setAccessibleDescription(s.countText);
    }
    auto fill = [](QListWidget* list, const QStringList& items) {
        // Identical lists are only repainted, so selection and scroll position survive a redraw
        // while the marks still follow new indices.
        if (list->count() == items.size()) {
            bool same = true;
            for (int i = 0; i < items.size() && same; ++i)
                same = list->item(i)->text() == items[i];
            if (same) {
                list->viewport()->update();
                return;
            }
        }
        list->clear();
        list->addItems(items);
    };
    fill(m_form.LB_img, m_page.LB_img);
    fill(m_form.LB_inflash, m_page.LB_inflash);
    // A new scan's lists have nothing selected: nothing to act on.
    if (m_form.LB_img->selectedItems().isEmpty() && m_form.LB_inflash->selectedItems().isEmpty()) {
        setImageButtons(false);
        for (DeviceRow& row : m_rows)
            row.haveImage->hide();
    }
}

void MultibootView::selectionChanged(QListWidget* list)
{
    QListWidget* other = list == m_form.LB_img ? m_form.LB_inflash : m_form.LB_img;
    {
        // Blocking signals keeps the other list's clearing from re-entering selectionChanged and
        // overwriting m_activeList.
        const QSignalBlocker quiet(other);
        other->clearSelection();
        other->setCurrentRow(-1);
    }
    m_activeList = list;
    for (DeviceRow& row : m_rows)
        row.haveImage->hide();
    if (list == m_form.LB_inflash) {
        setImageButtons(false);
        // The flash entry only allows Boot, and only while some image, not the flash, is the
        // default.
        m_form.SBboot->setEnabled(m_page.DefaultImageIndex > 0);
        return;
    }
    const int i = list->currentRow();
    // deviceOf maps the row to its device, whose row then shows the marker.
    m_rows[size_t(m_page.deviceOf(i))].haveImage->show();
    setImageButtons(true);
    // Row i is entry i+1, so Boot is off when that image is already the default.
    m_form.SBboot->setEnabled(i + 1 != m_page.DefaultImageIndex);
}

int MultibootView::selectedImage() const
{
    // -1 means either the flash list or nothing; SBbootClick tells them apart through
    // m_activeList.
    return m_activeList == m_form.LB_img ? m_form.LB_img->currentRow() : -1;
}

bool MultibootView::inSession(const std::function<void()>& operation)
{
    // Returns whether the session opened, not whether the operation succeeded.
    bool opened = false;
    runAction([&] {
        if (prepareSession)
            prepareSession();
        SessionScope scope(m_session);
        // If the session cannot open, the operation is skipped entirely.
        if (!(opened = scope.open()))
            return;
        try {
            operation();
        } catch (const SessionEnded&) {
        } catch (const Error& e) {
            m_session.ui().closeSimpleWait();
            m_session.ui().MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        }
    });
    // Redrawn on every path, so partial changes show even after a failure.
    showPage();
    return opened;
}

void MultibootView::SB_MultibootClick()
{
    // Both refresh buttons share this slot; m_busy also makes drops ignored while the scan runs.
    if (m_busy)
        return;
    m_busy = true;
    Ui& ui = m_session.ui();
    ui.showSimpleWait(m_locale.GetStr(TextConnecting) + QStringLiteral(" (") + m_session.profile().Host +
                      QLatin1Char(')'));
    // Clearing first means a failed connection leaves an empty page rather than stale results.
    Refresh_Multiboot();
    inSession([&] {
        // Once the session is open, the connecting message is swapped for the scanning one.
        ui.closeSimpleWait();
        ui.showSimpleWait(m_locale.GetStr(TextScanning));
        m_scan.CHECK_DEVICES();
    });
    // Also closes the connecting message when the session never opened.
    ui.closeSimpleWait();
    m_busy = false;
}

void MultibootView::SBbootClick()
{
    const int image = selectedImage();
    // With the flash list active, image stays -1 and Boot makes the flash entry the default.
    if (m_activeList == nullptr)
        return;
    inSession([&] {
        m_images.makeDefault(image);
        showPage();
        // -1 names the flash entry; value() gives an empty name for a row out of range.
        const QString name = image < 0 ? m_page.LB_inflash.value(0) : m_page.LB_img.value(image);
        Ui& ui = m_session.ui();
        if (ui.MyDlg(QLatin1Char('"') + name + QStringLiteral("\" ") + m_locale.GetStr(TextDefault) +
                         QLatin1Char('\n') + m_locale.GetStr(TextDefault2) + QStringLiteral("\n\n") +
                         m_locale.GetStr(TextRestartNow),
                     Ui::Kind::Confirmation, Ui::Sound::Ok, Ui::Yes | Ui::No) == Ui::Yes) {
            ReceiverRestart restart(m_session, m_locale);
            restart.RIAVVIASOFT(true);
        }
    });
}

void MultibootView::SBrinominaClick()
{
    const int image = selectedImage();
    if (image < 0)
        return;
    QString name = m_page.LB_img.value(image);
    // The dialog reopens with the last typed name until rename accepts it or the user cancels.
    while (true) {
        const std::optional<QString> typed =
            m_waitForm.askName(m_locale.GetStr(TextRename), m_locale.GetStr(TextNameLabel), name);
        if (!typed)
            return;
        name = *typed;
        // A taken or unusable name (the user was told) brings the dialog back.
        bool again = false;
        // If the session fails to open, again stays false and the loop ends.
        inSession([&] { again = !m_images.rename(image, name); });
        if (!again)
            return;
    }
}

void MultibootView::SBrimuoviClick()
{
    const int image = selectedImage();
    if (image < 0)
        return;
    Ui& ui = m_session.ui();
    if (ui.MyDlg(m_locale.GetStr(TextConfirmDelete) + QStringLiteral(" \"") + m_page.LB_img.value(image) +
                     QStringLiteral("\"?"),
                 Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) != Ui::Yes)
        return;
    // Removing the running image (entry image+1) skips both wait messages and leaves the buttons
    // as they are.
    if (m_page.RunningImageIndex == image + 1) {
        inSession([&] { m_images.remove(image); });
        return;
    }
    ui.showSimpleWait(m_locale.GetStr(TextPreparingDelete));
    inSession([&] {
        ui.showSimpleWait(m_locale.GetStr(TextDeleting));
        m_images.remove(image);
    });
    ui.closeSimpleWait();
    // The removed row is no longer selected, so the image buttons go off.
    setImageButtons(false);
}

void MultibootView::SB_imageSizeClick()
{
    const int image = selectedImage();
    if (image < 0)
        return;
    Ui& ui = m_session.ui();
    const QString name = m_page.LB_img.value(image);
    // kb stays 0 when the measurement never ran, and the dialog then shows 0 Kb.
    qint64 kb = 0;
    ui.showSimpleWait(m_locale.GetStr(TextMeasuring));
    inSession([&] { kb = m_images.GetImageSize(image); });
    ui.closeSimpleWait();
    ui.MyDlg(name + QLatin1Char('\n') + QString::number(kb) + QStringLiteral(" Kb"), Ui::Kind::Information,
             Ui::Sound::Ok, Ui::Ok);
}

void MultibootView::SBlogoClick()
{
    const int image = selectedImage();
    if (image < 0)
        return;
    // dialogFolder, when set, picks the starting folder from the last logo folder; otherwise that
    // folder is used as is.
    const QString file = m_session.ui().openFileDialog(
        m_locale.GetStr(TextLogoTitle), dialogFolder ? dialogFolder(m_lastLogoFolder) : m_lastLogoFolder,
        QStringLiteral("All files (*)"));
    if (file.isEmpty())
        return;
    // The chosen file's folder becomes the start of the next logo dialog.
    m_lastLogoFolder = QFileInfo(file).absolutePath();
    inSession([&] { m_images.setLogo(image, file); });
}

void MultibootView::SB_rimuoviKxProClick()
{
    // A guard of its own, separate from m_busy, against starting the removal twice.
    if (m_removing)
        return;
    m_removing = true;
    // Unlike inSession, no SessionScope is opened here and no Error is caught.
    runAction([this] {
        if (prepareSession)
            prepareSession();
        m_scan.SB_rimuoviKxProClick();
    });
    m_removing = false;
}

void MultibootView::CB_enableNFSMouseUp()
{
    Ui& ui = m_session.ui();
    const QString ip = m_form.TEdit_nfsIP->text().trimmed(), path = m_form.TEdit_nfsExport->text().trimmed();
    // The box already shows its new state: checked means the user is turning NFS on.
    if (m_form.CB_enableNFS->isChecked()) {
        if (!MultibootScan::nfsShareUsable(ui, m_locale, ip, path, m_session.profile().Host)) {
            // An unusable share undoes the tick and nothing is scanned.
            m_form.CB_enableNFS->setChecked(false);
            return;
        }
        inSession([&] { m_scan.CHECK_DEVICES(); });
        return;
    }
    if (ui.MyDlg(m_locale.GetStr(TextStopNfs), Ui::Kind::Confirmation, Ui::Sound::Information, Ui::Yes | Ui::No) !=
        Ui::Yes) {
        // Declining to stop NFS ticks the box again.
        m_form.CB_enableNFS->setChecked(true);
        return;
    }
    inSession([&] {
        // Unmounts the share, saves the config with the current default image and rescans so the
        // device rows reflect it.
        m_session.RunCommand(QStringLiteral("umount /mnt/nfs"));
        m_scan.saveConfig(m_scan.config.cfg.DefaultImage);
        m_scan.CHECK_DEVICES();
    });
}

// ---- VuzovOroz --------------------------------------------------------------------

void MultibootView::attachAdvancedCopy(TAdvancedCopy& window)
{
    m_advancedCopy = &window;
    // Closing the copy window refreshes the button's count of chosen items.
    connect(&window, &TAdvancedCopy::closed, this, &MultibootView::Update_AdvCopyItems);
    // Brings the button's enabled state in line with the checkbox before the first toggle.
    CB_vuzovOrozClick();
    Update_AdvCopyItems();
}

void MultibootView::CB_vuzovOrozClick()
{
    m_form.SB_AdvVuzovOroz->setEnabled(m_form.CB_vuzovOroz->isChecked());
}

void MultibootView::SB_AdvVuzovOrozClick()
{
    if (m_advancedCopy)
        m_advancedCopy->exec();
}

void MultibootView::Update_AdvCopyItems()
{
    if (!m_advancedCopy)
        return;
    const QList<AdvancedCopyItem> items = m_advancedCopy->items();
    const auto checked = std::count_if(items.begin(), items.end(), [](const AdvancedCopyItem& i) { return i.checked; });
    // For example, 2 of 5 items checked reads "<text> (2/5)".
    m_form.SB_AdvVuzovOroz->setText(
        QStringLiteral("%1 (%2/%3)").arg(m_locale.GetStr(TextAdvCopy)).arg(checked).arg(items.size()));
}

// ---- Installing --------------------------------------------------------------------

namespace {

// The step icons: running, done, failed.
void drawStepIcon(QLabel* label, ImageInstall::Icon icon)
{
    // Indexed by the Icon value; entry 0 empties the label.
    static const std::pair<const char*, const char*> looks[] = {
        {"", ""}, {"\u25b6", "#d98c00"}, {"\u2714", "#2e8b57"}, {"\u2718", "#c0392b"}};
    const auto& [glyph, colour] = looks[int(icon)];
    label->setText(QString::fromUtf8(glyph));
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(colour)));
}

} // namespace

void MultibootView::DragDropPanel2FileDropped(const QString& path)
{
    if (m_busy)
        return;
    // While the installation runs, refresh clicks and further drops are ignored.
    m_busy = true;
    // The install's step numbers 0 to 3 pick these labels.
    QLabel* const icons[] = {m_form.MB_img0, m_form.MB_img1, m_form.MB_img2, m_form.MB_img3};
    QLabel* const steps[] = {m_form.MB_step0, m_form.MB_step1, m_form.MB_step2, m_form.MB_step3};
    ImageInstall install(m_session, m_locale, m_scan, m_page);
    install.setImageBitmap = [&](int step, ImageInstall::Icon icon) {
        drawStepIcon(icons[step], icon);
        QFont font = steps[step]->font();
        // Only the running step is bold; done or failed steps go back to normal.
        font.setBold(icon == ImageInstall::Icon::Running);
        steps[step]->setFont(font);
        // A new start of step 1 clears the size from an earlier transfer.
        if (step == 1)
            m_form.LBL_MB_transf->clear();
    };
    install.MB_SetPercento = [this](int percent) {
        m_form.MB_PBar_percento->setValue(percent);
        m_form.MB_LB_percento->setText(QStringLiteral("%1 %").arg(percent));
        // Lets the progress bar repaint while the installation blocks the event loop.
        QCoreApplication::processEvents();
    };
    install.showTransferKb = [this](qint64 kb) {
        m_form.LBL_MB_transf->setText(QStringLiteral("(%1 Kb)").arg(kb));
    };
    install.showHint = [this](const QString& text) { m_form.HelpLabel->setText(text); };
    install.DialogNomeImmagine = [this](const QString& proposal) {
        return m_waitForm.askName(m_locale.GetStr(TextNameTitle), m_locale.GetStr(TextNameLabel), proposal);
    };
    install.problemWindow = [this](const QString& name, const QStringList& lines, bool retryAllowed) {
        // Without a problem window, every problem aborts.
        return m_problemWindow ? m_problemWindow->ask(name, lines, retryAllowed) : ImageInstall::Choice::Abort;
    };
    install.vuzovOrozTurnedOff = [this] { m_form.CB_vuzovOroz->setChecked(false); };
    // The options are read once, before the installation starts.
    install.vuzovOroz = m_form.CB_vuzovOroz->isChecked();
    install.advancedItems = m_advancedCopy ? m_advancedCopy->items() : QList<AdvancedCopyItem>();
    install.makeDefault = m_form.MB_chkbox5->isChecked();
    runAction([&] {
        if (prepareSession)
            prepareSession();
        // No SessionScope is opened here; a SessionEnded ends quietly and an Error is shown in a
        // dialog.
        try {
            install.DragDropPanel2FileDropped(path);
        } catch (const SessionEnded&) {
        } catch (const Error& e) {
            m_session.ui().MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
        }
    });
    // The installation may have changed m_page, so the lists are redrawn.
    showPage();
    m_busy = false;
}

void MultibootView::SB_MBresetClick()
{
    // Nothing is restarted unless the user answers Yes.
    if (m_session.ui().MyDlg(m_locale.GetStr(TextRestartAsk), Ui::Kind::Confirmation, Ui::Sound::Information,
                             Ui::Yes | Ui::No) != Ui::Yes)
        return;
    runAction([&] {
        if (prepareSession)
            prepareSession();
        ReceiverRestart(m_session, m_locale).RIAVVIASOFT(false);
    });
}

bool MultibootView::eventFilter(QObject* watched, QEvent* event)
{
    // handleFileDrop gets m_busy, the drop's first local file and the installation as the action;
    // when it handles the event, returning true ends its processing here.
    if (watched == m_form.DragDropPanel2 &&
        handleFileDrop(
            *this, event, m_busy, [](const QMimeData* mime, QObject*) { return firstLocalFile(mime); },
            [this](const QString& path) { DragDropPanel2FileDropped(path); }))
        return true;
    return QObject::eventFilter(watched, event);
}
