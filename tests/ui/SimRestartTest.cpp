#include "UiFixture.h"

#include "support/SimBox.h"
#include "support/TestPaths.h"
#include "ui/ProgramStyle.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <memory>

// The Configure page's restart buttons against a simulated receiver: the
// profile typed into the editors is the one the restart reaches.
class SimRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void restartFromTheConfigurePage_data();
    void restartFromTheConfigurePage();
};

void SimRestartTest::restartFromTheConfigurePage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("done");
    QTest::newRow("soft") << "SBsoftReset" << "EN 140\nEN 141";
    QTest::newRow("hard") << "SBhardReset" << "EN 124";
}

void SimRestartTest::restartFromTheConfigurePage()
{
    QFETCH(QString, button);
    QFETCH(QString, done);
    std::unique_ptr<SimBox> box;
    try {
        box = std::make_unique<SimBox>(SimBoxOptions{.args = {"--reboot-delay", "1"}});
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    UiFixture f;
    f.writeIni(QStringLiteral("6.3"), 0);
    // The box runs the host build of the restart helper.
    QVERIFY(QFile::copy(QStringLiteral(RECEIVER_HOST_DIR "/fpkick"), f.path(QStringLiteral("payloads/FPKICK"))));
    TForm1 w(f.places());
    w.show();
    typeReceiverAddress(w, QString::fromStdString(box->addr()));

    const int bootsBefore = box->boots();
    ModalDriver driver;
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(driver.messages(), QStringList({QStringLiteral("EN 139"), done}));
    if (button == QLatin1String("SBsoftReset")) {
        QVERIFY2(box->webLog().find("admin command=reboot") != std::string::npos, box->webLog().c_str());
    }
    // Either way the box goes down and boots again (the supervisor logs it a moment later).
    try {
        box->waitRestarted(bootsBefore);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("PageControl1"))->isEnabled());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyProgramStyle(app);
    SimRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SimRestartTest.moc"
