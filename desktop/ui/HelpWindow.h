#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QTextBrowser;
class QToolButton;

// The help pages, shown by the program itself: a machine without a web
// browser still has its help. Links between the pages and to their
// sections stay in the window; any other address goes to openElsewhere.
class HelpWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the page file (an anchor may follow it in a URL) and brings the window up.
    void showPage(const QString& file);
    QUrl source() const;
    QString pageTitle() const;
    QTextBrowser& browser() { return *m_browser; }

    std::function<void(const QUrl&)> openElsewhere;

private:
    void follow(const QUrl& link);
    void updateTitle();

    QTextBrowser* m_browser;
    QToolButton* m_back;
    QToolButton* m_forward;
};
