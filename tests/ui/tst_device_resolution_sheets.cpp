// The device resolution controller's sheets as real widgets on a real window (offscreen): the progress sheet
// and its Stop button, and the failure alert with OK and Help, driven by the controller, a movie player and a
// test device whose resolution fails.

#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTRemoteDeviceResolutionController.h"
#include "ui/KSTDeviceResolutionSheets.h"
#include "ui/common/KSTProgressDialogController.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace PlayerTestSupport;
using namespace std::chrono_literals;

// Drives the device resolution sheets through a real controller, player and test device. openUrl
// is registered as the handler for https URLs, so the Help button's link is recorded in
// m_openedUrls instead of being opened.
class TestDeviceResolutionSheets : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this slot by name with the opened QUrl, so its name and signature
    // must match the string passed to setUrlHandler.
    void openUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    void initTestCase();
    void progressSheet();
    void failureAlert();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Kept for the whole run. failureAlert compares the entire list, so any https URL opened by an
    // earlier test would make that comparison fail.
    QList<QUrl> m_openedUrls;
};

void TestDeviceResolutionSheets::initTestCase()
{
    QVERIFY(m_folder.isValid());
    isolateSettings(m_folder);
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("sheets.ini")));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

void TestDeviceResolutionSheets::progressSheet()
{
    QWidget window;
    window.resize(640, 400);
    window.show();
    // The sheets are window-modal on this window, so it must be shown and exposed before the
    // controller opens anything on it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KSTMoviePlayer player(*m_defaults);
    auto *sheets = new KSTDeviceResolutionSheets(&window);
    KSTRemoteDeviceResolutionController controller(player, std::unique_ptr<KSTDeviceResolutionPresenter>(sheets),
                                                   QUrl(QStringLiteral("https://kestro.example")), 0ms, 0ms);
    const auto device = TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA"));
    player.setRemoteDevice(device);
    // Starting playback while a remote device is set makes the controller start resolving it. The
    // progress sheet appears asynchronously, hence the QTRY below.
    player.setPlaying(true);

    QTRY_VERIFY(sheets->isProgressSheetShown());
    QDialog *sheet = sheets->progressDialog().window();
    QCOMPARE(sheet->parentWidget(), &window);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheets->progressDialog().activityLabel()->text(), QStringLiteral("Connecting to “Living Room”…"));
    // The progress sheet shares its dialog with a Help button, which stays hidden while
    // connecting.
    QVERIFY(sheets->progressDialog().helpButton()->isHidden());

    // The checks below use no QTRY. The click alone must stop playback and hide the sheet, without
    // waiting on the event loop.
    QTest::mouseClick(sheets->progressDialog().stopButton(), Qt::LeftButton);
    QVERIFY(!player.isPlaying());
    QVERIFY(!sheet->isVisible());
    QVERIFY(!sheets->isProgressSheetShown());
}

void TestDeviceResolutionSheets::failureAlert()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    KSTMoviePlayer player(*m_defaults);
    auto *sheets = new KSTDeviceResolutionSheets(&window);
    KSTRemoteDeviceResolutionController controller(player, std::unique_ptr<KSTDeviceResolutionPresenter>(sheets),
                                                   QUrl(QStringLiteral("https://kestro.example")), 0ms, 0ms);
    const auto device = TestDevice::create(QStringLiteral("Living Room"), QByteArray("AA"));
    player.setRemoteDevice(device);
    player.setPlaying(true);
    QTRY_VERIFY(sheets->isProgressSheetShown());
    // The test device's service reports a failure code. Playback must stop, the progress sheet
    // must go and exactly one alert must appear before this call returns.
    device->fakeService().reportFailure(-65537);

    QVERIFY(!player.isPlaying());
    QVERIFY(!sheets->isProgressSheetShown());
    // The alert is found among the window's children, so it must be parented to the window.
    const QList<QMessageBox *> alerts = window.findChildren<QMessageBox *>();
    QCOMPARE(alerts.size(), 1);
    QMessageBox *alert = alerts.first();
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Could not connect to “Living Room”"));
    QCOMPARE(alert->informativeText(), QStringLiteral("Please try again later."));
    QCOMPARE(alert->buttons().size(), 2);
    QVERIFY(alert->button(QMessageBox::Ok));
    QVERIFY(alert->button(QMessageBox::Help));

    alert->button(QMessageBox::Help)->click();
    QCOMPARE(m_openedUrls, QList<QUrl>({QUrl(QStringLiteral("https://kestro.example/help/device-resolution-failed"))}));
    // Help may leave the alert open. In that case OK dismisses it.
    if (QMessageBox *open = window.findChild<QMessageBox *>(); open && open->isVisible())
        open->button(QMessageBox::Ok)->click();
    // Waits until no message box is left under the window. Hiding the alert is not enough; it must
    // be destroyed.
    QTRY_VERIFY(window.findChildren<QMessageBox *>().isEmpty());
}

QTEST_MAIN(TestDeviceResolutionSheets)
#include "tst_device_resolution_sheets.moc"
