/*
 * Binds the flash page's widgets to a FlashPageModel and to the backup and image-writing helpers
 * that update it. Each changed signal from the model runs show, which copies step texts, icons,
 * boldness, labels and the progress bar into the form. The open button, the backup button and
 * drops on the panel all go through runOperation, which lets one operation run at a time while
 * waits pump events and turns a thrown Error into a dialog. The recent list draws its paths from
 * the settings' RecentImages, whose order matches the list box rows; its context menu removes an
 * entry or opens its folder.
 */
#include "ui/FlashPage.h"

#include "ui/FileDrop.h"

#include "ui_TForm1.h"

#include "core/Error.h"
#include "session/Locale.h"
#include "session/LocaleTexts.h"
#include "session/ProgramSettings.h"
#include "session/ReceiverSession.h"
#include "ui/TWAITform.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

using Icon = FlashPageModel::Icon;

// The page's step rows, in the model's step order.
struct StepWidgets
{
    QLabel* icon;
    QLabel* label;
};

// The widget numbers skip 1. Index i holds the step_0, 2, 3, 4, 5, 6 widgets in turn, and show
// pairs it with FlashPageModel::Steps[i].
std::array<StepWidgets, 6> stepWidgets(Forms::Ui_TForm1& f)
{
    return {{{f.IM_step0, f.LBL_step_0},
             {f.IM_step2, f.LBL_step_2},
             {f.IM_step3, f.LBL_step_3},
             {f.IM_step4, f.LBL_step_4},
             {f.IM_step5, f.LBL_step_5},
             {f.IM_step6, f.LBL_step_6}}};
}

// Only the WindowText role changes; the widget's other palette colours stay as they were.
void setTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

} // namespace

FlashPage::FlashPage(Forms::Ui_TForm1& form, ReceiverSession& session, const Locale& locale, ProgramSettings& settings,
                     TWAITform& waitForm, const QString& stagingFolder, QObject* parent)
    : QObject(parent), m_form(form), m_session(session), m_locale(locale), m_settings(settings), m_waitForm(waitForm),
      m_container(stagingFolder), m_backup(session, locale, m_container),
      m_writing(session, locale, settings.recentImages(), m_model)
{
    setTextColour(m_form.LB_flash, Qt::blue);

    // A backup's wait form starts with its progress bar at 0 and its second label cleared, then
    // shows the caption.
    m_backup.showWaitForm = [this](const QString& caption) {
        m_waitForm.setGA(0);
        m_waitForm.setLBL1({});
        m_waitForm.showGA(true);
        m_waitForm.showWait(caption);
    };
    m_backup.closeWaitForm = [this] { m_waitForm.hide(); };
    m_backup.page = &m_model;
    // When the writer needs a restore, it calls the backup helper through this hook.
    m_writing.Flash_Restore = [this](const QString& path) { m_backup.Flash_Restore(path); };

    // Both helpers read the stand-by choice. It is copied now and on every toggle, so neither
    // keeps an old value.
    auto standBy = [this](bool on) {
        m_writing.StandByCheckBox = on;
        m_backup.StandByCheckBox = on;
    };
    standBy(m_form.StandByCheckBox->isChecked());
    connect(m_form.StandByCheckBox, &QCheckBox::toggled, this, standBy);

    // The button passes itself as sender, which SB_MBopenImageClick uses to tell it apart from
    // SB_MBopenImage.
    connect(m_form.SB_FlashOpenImage, &QToolButton::clicked, this,
            [this] { SB_MBopenImageClick(m_form.SB_FlashOpenImage); });
    connect(m_form.SB_flashBackup, &QPushButton::clicked, this, &FlashPage::SB_flashBackupClick);
    connect(m_form.SB_flashStop, &QPushButton::clicked, this, &FlashPage::stopRequested);

    m_form.DragDropPanel1->setAcceptDrops(true);
    // The filter routes the panel's drag and drop events through handleFileDrop (see eventFilter).
    m_form.DragDropPanel1->installEventFilter(this);

    QListWidget* list = m_form.LB_recent;
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Dragging an entry onto the panel writes that image again; droppedPath recognises the list as
    // the source and uses its selected row.
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    list->setDefaultDropAction(Qt::CopyAction);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &FlashPage::LB_recentMenu);
    Popup_Recent = new QMenu(list);
    Popup_Recent->setObjectName(QStringLiteral("Popup_Recent"));
    // The actions start without text and are found later by object name; relabel gives them their
    // texts in the current language.
    QAction* remove = Popup_Recent->addAction(QString());
    remove->setObjectName(QStringLiteral("Cancella1"));
    connect(remove, &QAction::triggered, this, &FlashPage::Cancella1Click);
    QAction* folder = Popup_Recent->addAction(QString());
    folder->setObjectName(QStringLiteral("Aprilacartelladiorigine1"));
    connect(folder, &QAction::triggered, this, &FlashPage::Aprilacartelladiorigine1Click);

    connect(&m_model, &FlashPageModel::changed, this, &FlashPage::show);
}

FlashPage::~FlashPage() = default;

// Draws a 16x16 badge. None is fully transparent; otherwise a disc carries a white mark: a blue
// disc with an arrow for Running, a green one with a tick for Done, a red one with a cross
// otherwise.
QPixmap FlashPage::stepPixmap(Icon icon)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    if (icon == Icon::None)
        return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = icon == Icon::Running ? QColor(0x1e, 0x64, 0xc8)
                        : icon == Icon::Done  ? QColor(0x1e, 0x96, 0x32)
                                              : QColor(0xd2, 0x1e, 0x1e);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // One pixel below the top edge, as the page always drew them.
    p.drawEllipse(QRectF(0.5, 1.5, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    switch (icon) {
    case Icon::Running: {
        QPainterPath arrow;
        arrow.moveTo(5.5, 5);
        arrow.lineTo(11, 8.5);
        arrow.lineTo(5.5, 12);
        arrow.closeSubpath();
        // The arrow is only filled, with no pen, so a stroke does not make it larger.
        p.setPen(Qt::NoPen);
        p.drawPath(arrow);
        break;
    }
    case Icon::Done:
        // The tick is stroked; NoBrush keeps the polyline from being filled as a polygon.
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{4.0, 8.5}, {6.8, 11.3}, {11.5, 5.5}}));
        break;
    case Icon::Failed:
        p.drawLine(QPointF(5, 5.5), QPointF(10.5, 11.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5, 11.5));
        break;
    case Icon::None:
        break;
    }
    return pixmap;
}

// ---- The model on the page --------------------------------------------------------

void FlashPage::show()
{
    // Runs on every model change and from relabel, so texts and icons are read fresh each time.
    const auto rows = stepWidgets(m_form);
    // The write's steps, or the rows of the action that runs instead.
    static constexpr int writeTexts[] = {Txt::StepConnect, Txt::StepSend,  Txt::StepCleanUp,
                                         Txt::StepErase,   Txt::StepWrite, Txt::StepRestart};
    // An empty rowTexts means the write's own localized step names apply. Otherwise value returns
    // an empty string past the end, and that row's icon is hidden below.
    const QStringList& own = m_model.rowTexts();
    bool step2Restyled = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString text = own.isEmpty() ? m_locale.GetStr(writeTexts[i]) : own.value(qsizetype(i));
        // A text is set only when it differs. step2Restyled notes a change of the second row's
        // text or font, since that label's width decides where LBL_step_2B sits.
        if (rows[i].label->text() != text) {
            rows[i].label->setText(text);
            step2Restyled |= i == 1;
        }
        rows[i].icon->setVisible(!text.isEmpty());
        const FlashPageModel::Step step = FlashPageModel::Steps[i];
        rows[i].icon->setPixmap(stepPixmap(m_model.icon(step)));
        QFont font = rows[i].label->font();
        // Boldness comes from the model per step; the font is replaced only when it differs, which
        // keeps the label from being re-laid out on every change.
        if (font.bold() != m_model.bold(step)) {
            font.setBold(m_model.bold(step));
            rows[i].label->setFont(font);
            step2Restyled |= step == FlashPageModel::Step::Send;
        }
    }
    if (step2Restyled)
        placeStep2B();

    m_form.LB_flash->setText(m_model.LB_flash());
    m_form.LB_flash->setVisible(m_model.flashVisible());
    m_form.LBL_step_0B->setText(m_model.LBL_step_0B());
    // The label is red while the model reports step 0B as failed, and dark green otherwise.
    setTextColour(m_form.LBL_step_0B, m_model.step0BFailed() ? QColor(Qt::red) : QColor(Qt::darkGreen));
    m_form.LBL_step_2B->setText(m_model.LBL_step_2B());
    m_form.PBar_percento->setValue(m_model.PBar_percento());
    m_form.Lab_percento->setText(m_model.Lab_percento());
}

void FlashPage::placeStep2B()
{
    QLabel* step = m_form.LBL_step_2;
    // The label is resized to its text's pixel width, and the follow-on label is placed 4 px after
    // it. For example, a 120 px text at x 40 puts LBL_step_2B at x 164.
    step->resize(step->fontMetrics().horizontalAdvance(step->text()), step->height());
    m_form.LBL_step_2B->move(step->x() + step->width() + 4, m_form.LBL_step_2B->y());
}

void FlashPage::relabel()
{
    // The lookup goes by the object names given in the constructor; a renamed action there would
    // make findChild return null here.
    Popup_Recent->findChild<QAction*>(QStringLiteral("Cancella1"))->setText(m_locale.GetStr(Txt::RemoveFromList));
    Popup_Recent->findChild<QAction*>(QStringLiteral("Aprilacartelladiorigine1"))
        ->setText(m_locale.GetStr(Txt::OpenContainingFolder));
    // placeStep2B runs even when show changed nothing, so the follow-on label also follows a width
    // change that comes with the new language.
    show();
    placeStep2B();
}

// ---- Operations -----------------------------------------------------------------------

void FlashPage::runOperation(const std::function<void()>& operation)
{
    // Events are pumped while an operation waits: a second drop must not start another.
    if (m_busy)
        return;
    // Set before prepareSession, so a drop that arrives while the session is being prepared is
    // refused as well.
    m_busy = true;
    if (prepareSession)
        prepareSession();
    try {
        operation();
    } catch (const Error& e) {
        // An Error from the operation is shown as an error dialog; afterwards the page becomes
        // idle just as after success.
        m_session.ui().MyDlg(e.message(), Ui::Kind::Error, Ui::Sound::Error, Ui::Ok);
    }
    m_busy = false;
    // An operation may change the recent list, so the list box is synced again afterwards.
    showRecentImages();
    emit operationEnded();
}

void FlashPage::DragDropPanel1FileDropped(const QString& path)
{
    // Capturing path by reference holds because runOperation calls the lambda before it returns.
    runOperation([&] { m_writing.DragDropPanel1FileDropped(path); });
}

void FlashPage::SB_MBopenImageClick(QObject* sender)
{
    // When dialogFolder is set, it may replace the remembered start folder before the dialog
    // opens.
    const QString file = m_session.ui().openFileDialog(
        m_locale.GetStr(Txt::ChooseImage),
        dialogFolder ? dialogFolder(m_settings.ImageDialogDir) : m_settings.ImageDialogDir,
        QStringLiteral("Dreambox Images & backups (*.img *.nfi *.kx2 *.kxz *.jbk)"));
    if (file.isEmpty())
        return;
    // The chosen file's folder becomes the next start folder, whatever the operation later does.
    m_settings.ImageDialogDir = QFileInfo(file).absolutePath();
    // A click on SB_MBopenImage hands its file to DragDropPanel2FileDropped, when that is set,
    // instead of to the flash write.
    if (sender == m_form.SB_MBopenImage) {
        if (DragDropPanel2FileDropped)
            DragDropPanel2FileDropped(file);
        return;
    }
    DragDropPanel1FileDropped(file);
}

void FlashPage::SB_flashBackupClick()
{
    runOperation([this] {
        // start is the folder offered to the user. The backup helper changes BackupDialogDir only
        // when another one is picked.
        const QString start = dialogFolder ? dialogFolder(m_settings.BackupDialogDir) : m_settings.BackupDialogDir;
        m_backup.BackupDialogDir = start;
        m_backup.SB_flashBackupClick();
        // Only a folder the user chose is remembered.
        if (m_backup.BackupDialogDir != start)
            m_settings.BackupDialogDir = m_backup.BackupDialogDir;
    });
}

// ---- Drops ----------------------------------------------------------------------------

QString FlashPage::droppedPath(const QMimeData* mime, QObject* source) const
{
    // The list box shows file names only, so a drag from it takes the full path at the selected
    // row's index. Row 2, for example, gives paths()[2]; no selection gives an empty path, and the
    // drag is refused.
    if (source && source == m_form.LB_recent) {
        const QList<QListWidgetItem*> selected = m_form.LB_recent->selectedItems();
        const int row = selected.isEmpty() ? -1 : m_form.LB_recent->row(selected.first());
        const QStringList& paths = m_settings.recentImages().paths();
        return row >= 0 && row < paths.size() ? paths[row] : QString();
    }
    return firstLocalFile(mime);
}

bool FlashPage::eventFilter(QObject* watched, QEvent* event)
{
    // Only the flash panel's events are taken over. handleFileDrop returns false for other event
    // types, and those go on to the base filter.
    if (watched == m_form.DragDropPanel1 &&
        handleFileDrop(
            *this, event, m_busy, [this](const QMimeData* mime, QObject* source) { return droppedPath(mime, source); },
            [this](const QString& path) { DragDropPanel1FileDropped(path); }))
        return true;
    return QObject::eventFilter(watched, event);
}

// ---- The recent list -------------------------------------------------------------------

void FlashPage::showRecentImages()
{
    QListWidget* list = m_form.LB_recent;
    // The list is rebuilt only when the names differ, because clear() would drop the user's
    // selection even when nothing changed.
    const QStringList names = m_settings.recentImages().fileNames();
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown += list->item(i)->text();
    if (shown != names) {
        list->clear();
        list->addItems(names);
    }
    // An empty list is disabled, so it offers neither drags nor its menu.
    list->setEnabled(list->count() > 0);
}

void FlashPage::LB_recentMenu(const QPoint& pos)
{
    QListWidget* list = m_form.LB_recent;
    // The menu opens only over a list with a selected entry.
    if (list->count() == 0 || list->selectedItems().isEmpty())
        return;
    Popup_Recent->popup(list->viewport()->mapToGlobal(pos));
}

void FlashPage::Cancella1Click()
{
    const QList<QListWidgetItem*> selected = m_form.LB_recent->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_form.LB_recent->row(selected.first());
    // A row beyond the settings list is not removed; the list box is synced again either way.
    if (row < m_settings.recentImages().size())
        m_settings.recentImages().removeAt(row);
    showRecentImages();
}

void FlashPage::Aprilacartelladiorigine1Click()
{
    const QList<QListWidgetItem*> selected = m_form.LB_recent->selectedItems();
    // open is an optional hook; without it the action does nothing.
    if (selected.isEmpty() || !open)
        return;
    const int row = m_form.LB_recent->row(selected.first());
    const QStringList& paths = m_settings.recentImages().paths();
    if (row >= paths.size())
        return;
    // Either separator: the list may come from the Windows version's settings.
    const QString& path = paths[row];
    // A path without a separator gives cut -1 and opens nothing. For "D:\img\a.nfi", cut is 6, and
    // "D:\img\" is opened as a local-file URL.
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (cut < 0)
        return;
    open(QUrl::fromLocalFile(path.left(cut + 1)));
}
