#pragma once

#include "install/AdvancedCopyList.h"

#include <QDialog>

class Locale;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

// The Advanced VuzovOroz window: the extra files and folders of the running
// firmware that every new image gets, each ticked or not. The list is read
// from its file when the window is made and written back whenever it closes.
class TAdvancedCopy : public QDialog
{
    Q_OBJECT

public:
    TAdvancedCopy(const Locale& locale, QWidget& mainWindow, QString listFile);

    QList<AdvancedCopyItem> items() const;
    // Adds what the path edit holds (a "/" put in front) as a ticked item.
    void SB_advcopy_addClick();
    // The pop-up menu's Delete: removes the selected item.
    void Delete1Click();

    QLabel* L_advcopyTitle;
    QListWidget* CheckListBox_adv;
    QLineEdit* TEadvCopy;
    QPushButton* SB_advcopy_add;
    QLabel* L_advcopyBottom;
    QPushButton* OkButton;
    QMenu* PopupMenu1;
    QAction* Delete1;

signals:
    // After the list was written back (or could not be: saveFailed first).
    void closed();
    void saveFailed(const QString& message);

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addItem(const AdvancedCopyItem& item);
    void showMenu(const QPoint& at);

    const Locale& m_locale;
    QWidget& m_main;
    QString m_listFile;
};
