/*
 * Builds a modal dialog with a read-only, unwrapped text pane and three buttons, and returns which
 * button ended it. The constructor makes the widgets once. At each call, ask() fills in the title,
 * the button texts from the Locale, the two heading lines and the caller's lines, enables Retry
 * only when allowed, then runs exec(). Each button's click stores its ImageInstall::Choice in
 * m_choice and accepts. The header's reject() does nothing and the window flags leave out a close
 * button, so the buttons are the way out.
 */
#include "ui/TMemoWindForm.h"

#include "session/Locale.h"
#include "ui/WindowPlacement.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int TextHead1 = 265, TextHead2 = 266, TextRetry = 276, TextIgnore = 277, TextAbort = 278;

} // namespace

TMemoWindForm::TMemoWindForm(const Locale& locale, QWidget& mainWindow)
    : QDialog(&mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_locale(locale),
      m_main(mainWindow)
{
    setObjectName(QStringLiteral("TMemoWindForm"));
    setModal(true);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
    const auto button = [this](const char* name, ImageInstall::Choice choice) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        // With autoDefault off, a button that has the focus doesn't become the one Enter presses.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, choice] {
            m_choice = choice;
            accept();
        });
        return b;
    };
    BitBtn3 = button("BitBtn3", ImageInstall::Choice::Retry);
    BitBtn1 = button("BitBtn1", ImageInstall::Choice::Ignore);
    BitBtn2 = button("BitBtn2", ImageInstall::Choice::Abort);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // The buttons sit right-aligned after the stretch, in the order Retry, Ignore, Abort.
    for (QPushButton* b : {BitBtn3, BitBtn1, BitBtn2})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    // Stretch factor 1 gives the text pane all the extra height.
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);
    resize(560, 360);
}

ImageInstall::Choice TMemoWindForm::ask(const QString& imageName, const QStringList& lines, bool retryAllowed)
{
    setWindowTitle(imageName);
    BitBtn3->setText(m_locale.GetStr(TextRetry));
    BitBtn1->setText(m_locale.GetStr(TextIgnore));
    BitBtn2->setText(m_locale.GetStr(TextAbort));
    BitBtn3->setEnabled(retryAllowed);
    // Joining {h1, h2, ""} gives "h1\nh2\n", and the added line feed makes one blank line between
    // the headings and the first of lines.
    Memo1->setPlainText(QStringList{m_locale.GetStr(TextHead1), m_locale.GetStr(TextHead2), QString()}.join(u'\n') +
                        u'\n' + lines.join(u'\n'));
    // Reset at each call, so an answer from an earlier call can't come back from this one.
    m_choice = ImageInstall::Choice::Abort;
    exec();
    return m_choice;
}

void TMemoWindForm::showEvent(QShowEvent* event)
{
    // By showEvent the size is final, so the centring uses the real width and height.
    centreOver(*this, m_main);
    QDialog::showEvent(event);
}
