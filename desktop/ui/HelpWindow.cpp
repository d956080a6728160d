/*
 * Builds a separate top-level help window around a QTextBrowser, with back, forward and close
 * buttons whose enabled state follows the browser's history. Link clicks never navigate by
 * themselves: follow resolves each one against the current page, loads local files in the browser
 * and hands any other address to the openElsewhere callback. showPage loads a file and, only when
 * the window is not yet visible, centres it over its parent while keeping its top-left corner on
 * the screen. The window title follows the loaded page's title through sourceChanged.
 */
#include "ui/HelpWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Qt::Window keeps it a window of its own even with a parent; the parent serves for placement and
// ownership.
HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    resize(720, 600);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    // Links are ours to follow: a help page must not leave for the web unasked.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    // With setOpenLinks(false) the browser only emits anchorClicked, so follow alone decides where
    // a click leads.
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpWindow::follow);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpWindow::updateTitle);

    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("HelpBack"));
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_back->setToolTip(QStringLiteral("Back to the page before"));
    m_forward = new QToolButton(this);
    m_forward->setObjectName(QStringLiteral("HelpForward"));
    m_forward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    m_forward->setToolTip(QStringLiteral("Forward again"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("HelpClose"));
    connect(m_back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QWidget::setEnabled);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // No history exists before the first page, so both arrows start disabled until
    // backwardAvailable or forwardAvailable turns them on.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addStretch();
    bar->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_browser);
}

void HelpWindow::showPage(const QString& file)
{
    m_browser->setSource(QUrl::fromLocalFile(file));
    // Placement happens only on the first show, so a window already open keeps wherever the user
    // moved it.
    if (!isVisible()) {
        if (const QWidget* main = parentWidget()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(main->frameGeometry().center());
            if (const QScreen* screen = main->screen()) {
                const QRect area = screen->availableGeometry();
                // Only left and top are pulled onto the screen: a 720 px frame centred at x=300
                // starts at -60 and moves to the area's left edge.
                frame.moveTopLeft(QPoint(std::max(frame.left(), area.left()), std::max(frame.top(), area.top())));
            }
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

QUrl HelpWindow::source() const
{
    return m_browser->source();
}

QString HelpWindow::pageTitle() const
{
    return m_browser->documentTitle();
}

void HelpWindow::follow(const QUrl& link)
{
    // Resolving against the current page turns relative file names and bare "#section" anchors
    // into full URLs.
    const QUrl target = m_browser->source().resolved(link);
    if (target.isLocalFile()) {
        m_browser->setSource(target);
        return;
    }
    // Without openElsewhere set, a non-local link does nothing.
    if (openElsewhere)
        openElsewhere(target);
}

void HelpWindow::updateTitle()
{
    const QString title = m_browser->documentTitle();
    // A page without a title gets a fixed program title instead.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Brindlewick PRO help") : title);
}
