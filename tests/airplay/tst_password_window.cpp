// The password and code sheet, offscreen: how the device makes it, its texts, the OK button, what it hands the
// device and the key store.
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/KSTPasswordWindowController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"

#include "FakeNetService.h"
#include "TestDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace {

// Matches the deviceid in the fake TXT record and serves as the key-store account under which the
// device password is kept.
const QString Account = QStringLiteral("AA:BB:CC:DD:EE:FF");

struct Fixture
{
    // Announces the device through a fake TXT record; pin selects code wording, and pw "1" marks
    // the device as password-protected, as opposed to "0". Showing the window gives sheets a
    // visible parent.
    explicit Fixture(bool pin, const QByteArray &pw = "1")
    {
        static_cast<FakeNetService &>(device->netService())
            .reportTXTRecord(
                TestDevice::txtRecord({{"deviceid", Account.toLatin1()}, {"pin", pin ? "1" : "0"}, {"pw", pw}}));
        window.show();
    }

    // A missing entry and an empty value both read as empty from items().value, so both map to
    // nullopt.
    std::optional<QByteArray> stored() const
    {
        const QByteArray value = keys.items().value({QString(KSTAirplayDevice::PasswordKeychainService), Account});
        return value.isEmpty() ? std::nullopt : std::optional(value);
    }

    // Declared before fairplay and device because members are built in declaration order and both
    // take this store by reference.
    KSTMemoryKeyStore keys;
    KSTFairplayController fairplay{keys};
    std::shared_ptr<KSTAirplayDevice> device = std::make_shared<KSTAirplayDevice>(
        std::make_unique<FakeNetService>(QStringLiteral("Living Room")), keys, fairplay);
    QWidget window;
    QList<int> results;

    // Opens the sheet on the window as the player window does, recording each result.
    void open(KSTPasswordWindowController *sheet)
    {
        // The sheet is the connection's context, so the connection ends when the sheet is
        // destroyed.
        QObject::connect(sheet, &QDialog::finished, sheet, [this](int result) { results << result; });
        sheet->open();
    }
};

} // namespace

class TestPasswordWindow : public QObject
{
    Q_OBJECT

private slots:
    void theDeviceMakesItsSheet();
    void instructionTexts_data();
    void instructionTexts();
    void OKIsEnabledWhileTheFieldHoldsACharacter();
    void OKHandsTheTextToTheDevice_data();
    void OKHandsTheTextToTheDevice();
    void cancelLeavesTheDeviceUnchanged();
    void opensWindowModalWithoutWaiting();
};

// Without a stored password and with no failed attempt, the remember box is hidden. After
// setPassword, a failed sheet shows the box and the "incorrect" wording.
void TestPasswordWindow::theDeviceMakesItsSheet()
{
    Fixture f(false);
    auto *sheet = qobject_cast<KSTPasswordWindowController *>(f.device->newCredentialsSheet(false, &f.window));
    QVERIFY(sheet);
    QCOMPARE(sheet->parentWidget(), &f.window);
    QCOMPARE(sheet->device(), f.device);
    QVERIFY(!sheet->isVisible()); // the window's sheet queue opens it in its turn
    QVERIFY(sheet->rememberPasswordField()->isHidden());
    QVERIFY(!sheet->failedAttempt());
    delete sheet;

    // A device that holds a password had it refused.
    f.device->setPassword(QStringLiteral("1234"));
    sheet = qobject_cast<KSTPasswordWindowController *>(f.device->newCredentialsSheet(true, &f.window));
    QVERIFY(sheet);
    QVERIFY(!sheet->rememberPasswordField()->isHidden());
    QVERIFY(sheet->failedAttempt());
    QCOMPARE(sheet->instructionLabel()->text(),
             QStringLiteral("The password entered for the device “Living Room” was incorrect. Please try again."));
    delete sheet;
}

void TestPasswordWindow::instructionTexts_data()
{
    QTest::addColumn<bool>("pin");
    QTest::addColumn<bool>("failedAttempt");
    QTest::addColumn<QString>("text");
    // pin picks the "code" wording and failedAttempt the "try again" wording. The four rows cover
    // each combination.
    QTest::newRow("code") << true << false << "The device “Living Room” is protected by an onscreen code.";
    QTest::newRow("code again") << true << true
                                << "The code entered for the device “Living Room” is incorrect. Please try again.";
    QTest::newRow("password") << false << false << "The device “Living Room” requires a password.";
    QTest::newRow("password again") << false << true
                                    << "The password entered for the device “Living Room” was incorrect. Please try "
                                       "again.";
}

void TestPasswordWindow::instructionTexts()
{
    QFETCH(bool, pin);
    QFETCH(bool, failedAttempt);
    QFETCH(QString, text);
    Fixture f(pin);
    KSTPasswordWindowController sheet(f.device, failedAttempt);
    QCOMPARE(sheet.instructionLabel()->text(), text);
    QCOMPARE(sheet.passwordField()->echoMode(), QLineEdit::Password);
}

void TestPasswordWindow::OKIsEnabledWhileTheFieldHoldsACharacter()
{
    Fixture f(false);
    KSTPasswordWindowController sheet(f.device, false);
    QVERIFY(!sheet.OKButton()->isEnabled());
    QTest::keyClick(sheet.passwordField(), Qt::Key_A);
    QVERIFY(sheet.OKButton()->isEnabled());
    QTest::keyClick(sheet.passwordField(), Qt::Key_Backspace);
    QVERIFY(!sheet.OKButton()->isEnabled());
    // A single space enables OK, so the text is not trimmed before the check.
    sheet.passwordField()->setText(QStringLiteral(" "));
    QVERIFY(sheet.OKButton()->isEnabled());
}

void TestPasswordWindow::OKHandsTheTextToTheDevice_data()
{
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QByteArray>("pw");
    QTest::addColumn<bool>("rememberChecked");
    QTest::addColumn<bool>("rememberShown");
    QTest::addColumn<bool>("stored");
    // The stored column is the expected outcome: a code is never stored, a password-protected
    // device stores only with the box checked (hidden or not), and a device with pw "0" stores
    // nothing.
    QTest::newRow("code, box on") << true << QByteArray("1") << true << true << false;
    QTest::newRow("code, box on but hidden") << true << QByteArray("1") << true << false << false;
    QTest::newRow("password, box on") << false << QByteArray("1") << true << true << true;
    QTest::newRow("password, box off") << false << QByteArray("1") << false << true << false;
    QTest::newRow("password, box on but hidden") << false << QByteArray("1") << true << false << true;
    QTest::newRow("not password-protected, box on") << false << QByteArray("0") << true << true << false;
}

void TestPasswordWindow::OKHandsTheTextToTheDevice()
{
    QFETCH(bool, pin);
    QFETCH(QByteArray, pw);
    QFETCH(bool, rememberChecked);
    QFETCH(bool, rememberShown);
    QFETCH(bool, stored);
    Fixture f(pin, pw);
    // Seeding an older value means rows expecting nullopt show the entry cleared, not merely left
    // unwritten.
    f.keys.set(QString(KSTAirplayDevice::PasswordKeychainService), Account, "remembered before");
    // Parented to the window, which owns and frees it. It is opened through the fixture so the
    // result is recorded.
    auto *sheet = new KSTPasswordWindowController(f.device, false, &f.window);
    sheet->rememberPasswordField()->setChecked(rememberChecked);
    sheet->rememberPasswordField()->setVisible(rememberShown);
    f.open(sheet);
    QTest::keyClicks(sheet->passwordField(), QStringLiteral("1234"));
    QTest::mouseClick(sheet->OKButton(), Qt::LeftButton);

    // 1 is QDialog::Accepted, recorded once.
    QCOMPARE(f.results, QList{1});
    QVERIFY(!sheet->isVisible());
    QCOMPARE(f.device->password(), QStringLiteral("1234"));
    QCOMPARE(f.stored(), stored ? std::optional<QByteArray>("1234") : std::nullopt);
}

// Escape rejects the sheet with result 0. The typed text and the checked box leave both the device
// password and the stored value as they were.
void TestPasswordWindow::cancelLeavesTheDeviceUnchanged()
{
    Fixture f(false);
    f.keys.set(QString(KSTAirplayDevice::PasswordKeychainService), Account, "old");
    f.device->setPassword(QStringLiteral("old"));
    auto *sheet = new KSTPasswordWindowController(f.device, true, &f.window);
    sheet->rememberPasswordField()->setChecked(true);
    f.open(sheet);
    QTest::keyClicks(sheet->passwordField(), QStringLiteral("new"));
    QTest::keyClick(sheet, Qt::Key_Escape);

    QCOMPARE(f.results, QList{0});
    QVERIFY(!sheet->isVisible());
    QCOMPARE(f.device->password(), QStringLiteral("old"));
    QCOMPARE(f.stored(), QByteArray("old"));
}

// open() returns at once instead of running a nested loop, and the sheet is window-modal on its
// parent. Return with an empty field neither accepts nor closes it.
void TestPasswordWindow::opensWindowModalWithoutWaiting()
{
    Fixture f(true);
    auto *sheet = new KSTPasswordWindowController(f.device, false, &f.window);
    f.open(sheet);
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->parentWidget(), &f.window);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->isWindow());
    QVERIFY(f.results.isEmpty());
    QTest::keyClick(sheet->passwordField(), Qt::Key_Return); // OK is disabled while the field is empty
    QVERIFY(f.results.isEmpty());
    QVERIFY(sheet->isVisible());
}

QTEST_MAIN(TestPasswordWindow)
#include "tst_password_window.moc"
