/*
 * Tests a real player window's device popover through PopoverRig, which wraps WindowRig and feeds
 * receivers from a FakeDiscoveryManager. Each test row gets its own settings file from init. The
 * timing test drives the popover manager through a space-separated script of steps, then checks
 * the device and playlist popovers' visibility and state. The other tests check where the popover
 * sits over the devices button, the picker's size as the device list changes, the picker's row
 * marks and choosing, and the Device menu's items.
 */
#include "FakeDiscoveryManager.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/common/KSTPopover.h"
#include "ui/common/KSTProgressSpinner.h"
#include "ui/devices/KSTRemoteDevicesMenu.h"
#include "ui/devices/KSTRemoteDevicesTableModel.h"
#include "ui/devices/KSTRemoteDevicesViewController.h"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QToolButton>

#include <cmath>

using namespace PlayerTestSupport;
using Manager = KSTPlayerWindowPopoverManager;
using Type = Manager::PopoverType;
using State = Manager::PopoverState;
using Accessory = KSTRemoteDevicesTableModel::Accessory;

namespace {

// The window's delays, shortened.
constexpr std::chrono::milliseconds ShowDelay{60};
// Handed to the manager by setCloseAfterChoiceDelay; "settle" waits five times the larger of the
// two delays, 5 × 60 = 300 ms.
constexpr std::chrono::milliseconds CloseDelay{60};

// The name serves as both the device's name and its id bytes, so a later check of
// selectedDeviceIDs reads "Kitchen" back; password marks the device as protected, which the picker
// shows with a lock.
std::shared_ptr<TestDevice> device(const QString &name, bool password = false)
{
    auto made = TestDevice::create(name, name.toUtf8());
    auto attributes = std::make_shared<TestDeviceAttributes>();
    attributes->id = name.toUtf8();
    attributes->password = password;
    made->setAttributes(attributes);
    return made;
}

// A shown player window whose receivers come from a fake AirPlay browser.
struct PopoverRig
{
    // WindowRig's constructor has already made a controller without the fake browser; it is
    // replaced once airplayManager is set, so the shown window takes its receivers from airplay.
    explicit PopoverRig(KSTUserDefaults &defaults)
        : rig(defaults)
    {
        rig.environment.airplayManager = &airplay;
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        rig.controller->showWindow();
        // Set after showWindow, because the manager is looked up in the live window through
        // partOf.
        manager().setCloseAfterChoiceDelay(CloseDelay);
    }

    // Looked up anew on every call; partOf ends the run with qFatal if the window holds no
    // manager.
    Manager &manager() const { return partOf<KSTPlayerWindowPopoverManager>(*rig.controller); }
    KSTPopover *devicePopover() const { return manager().popoverForType(Type::Device); }
    KSTRemoteDevicesViewController *picker() const { return manager().remoteDevicesViewController(); }
    KSTRemoteDevicesController &remoteDevices() const { return partOf<KSTRemoteDevicesController>(*rig.controller); }
    // state() is what the manager records for the device popover; shown() is whether it is on
    // screen now, and the two can differ while a show is pending.
    State state() const { return manager().stateForPopoverWithType(Type::Device); }
    bool shown() const { return manager().isPopoverVisibleWithType(Type::Device); }
    // Lists the devices and waits for the automatic choice.
    bool list(const KSTRemoteDeviceSet &devices)
    {
        airplay.setDevices(devices);
        // An empty set returns at once since there is nothing to choose; otherwise this waits,
        // within qWaitFor's default timeout, until some device is selected.
        return QTest::qWaitFor([this, &devices] { return devices.empty() || remoteDevices().selectedDevice(); });
    }

    // Members are destroyed in reverse order of declaration, so rig and its window go before
    // airplay.
    FakeDiscoveryManager airplay; // outlives the window
    WindowRig rig;
};

} // namespace

// The device popover's timing, the device picker and the Device menu of a real player window.
class TestDevicePopovers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Replaced in init for every test row, so no row sees another's settings.
    std::unique_ptr<KSTUserDefaults> m_defaults;

private slots:
    void initTestCase() { isolateSettings(m_folder); }

    void init()
    {
        // The file is named by the test function and data tag, e.g. "settings-timing-toggle closes
        // a shown popover.ini".
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("settings-%1-%2.ini")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()))));
    }

    // Steps: play (ask for the device popover after the delay), pause (cancel it), toggle (the device button),
    // playlist (the playlist popover), list (a receiver appears and is chosen automatically), outside (the popup
    // closes as on a click outside), menu / endmenu (another popup opens / closes), shown (wait for the delayed
    // popover), closed (wait for it to close), absent (it is not shown now), settle (wait several delays).
    void timing_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("playlistShown");

        // In this row's script, "absent" checks straight after the request, before the 60 ms delay
        // has passed, and "shown" then waits for the delayed popover.
        QTest::newRow("no receiver: shown after the delay") << "play absent shown" << State::ShownAfterDelay << false;
        QTest::newRow("a receiver chosen before: nothing") << "list play settle absent" << State::Closed << false;
        QTest::newRow("pause within the delay: nothing") << "play pause settle absent" << State::Closed << false;
        QTest::newRow("toggle while pending: shown now") << "play toggle settle" << State::Shown << false;
        QTest::newRow("playlist popover cancels the pending one") << "play playlist settle" << State::Closed << true;
        QTest::newRow("playlist popover closes the device popover") << "toggle playlist" << State::Closed << true;
        // The popover opened by the delay closes on its own after an automatic choice, within
        // CloseDelay.
        QTest::newRow("automatic choice closes it later") << "play shown list closed" << State::Closed << false;
        QTest::newRow("a user-opened popover stays after a choice") << "toggle list settle" << State::Shown << false;
        QTest::newRow("closed outside reads closed") << "play shown outside" << State::Closed << false;
        // The row expects a hand-made reopening after an automatic choice to survive the pending
        // close: after "settle" the state is still Shown, not Closed.
        QTest::newRow("re-opened by hand before the close stays")
            << "play shown list outside toggle settle" << State::Shown << false;
        QTest::newRow("toggle closes a shown popover") << "toggle toggle" << State::Closed << false;
        QTest::newRow("waits while a menu is open")
            << "menu play settle absent endmenu shown" << State::ShownAfterDelay << false;
    }

    void timing()
    {
        QFETCH(QString, steps);
        QFETCH(State, state);
        QFETCH(bool, playlistShown);
        PopoverRig rig(*m_defaults);
        Manager &manager = rig.manager();
        QMenu menu;
        menu.addAction(QStringLiteral("Item"));

        // Steps run in script order; an unknown word fails the row and names the step.
        for (const QString &step : steps.split(u' ')) {
            if (step == u"play")
                manager.showPopoverAfterDelay(Type::Device, ShowDelay);
            else if (step == u"pause")
                manager.cancelPresentationForPopoverWithType(Type::Device);
            else if (step == u"toggle")
                manager.togglePopoverWithType(Type::Device);
            else if (step == u"playlist")
                manager.togglePopoverWithType(Type::Playlist);
            else if (step == u"list")
                QVERIFY(rig.list({device(QStringLiteral("Living Room"))}));
            else if (step == u"outside")
                rig.devicePopover()->close();
            else if (step == u"menu")
                menu.popup(rig.rig.controller->window()->geometry().center());
            else if (step == u"endmenu")
                menu.close();
            else if (step == u"shown")
                QTRY_VERIFY(rig.shown());
            else if (step == u"closed")
                QTRY_VERIFY(!rig.shown());
            else if (step == u"absent")
                QVERIFY(!rig.shown());
            else if (step == u"settle")
                QTest::qWait(int(5 * std::max(ShowDelay, CloseDelay).count()));
            else
                QFAIL(qPrintable(step));
        }
        // Whatever the script, visibility must match the state: every state but Closed means the
        // popover is on screen.
        QCOMPARE(rig.state(), state);
        QCOMPARE(rig.shown(), state != State::Closed);
        QCOMPARE(manager.isPopoverVisibleWithType(Type::Playlist), playlistShown);
        QCOMPARE(manager.stateForPopoverWithType(Type::Playlist), playlistShown ? State::Shown : State::Closed);
        // For the type value 5 the manager must give no popover and report Closed.
        QVERIFY(!manager.popoverForType(Type(5)));
        QCOMPARE(manager.stateForPopoverWithType(Type(5)), State::Closed);
    }

    // The window's own Play asks for the popover with its delay; the popover opens above the device button.
    void playAndTheDeviceButton()
    {
        PopoverRig rig(*m_defaults);
        QToolButton *button = partOf<KSTPlayerViewController>(*rig.rig.controller).devicesButton();
        rig.manager().showPopoverAfterDelay(Type::Device, ShowDelay);
        QTRY_VERIFY(rig.shown());
        QCOMPARE(rig.state(), State::ShownAfterDelay);
        // anchor is the button's rectangle in global coordinates; placed is the popover's frame,
        // re-read on each call because the window moves below.
        const auto anchor = [button] { return QRect(button->mapToGlobal(QPoint(0, 0)), button->size()); };
        const auto placed = [&rig] { return rig.devicePopover()->frameGeometry(); };
        // Precondition for the "above" case: there is more room above the button than the popover
        // is tall.
        QVERIFY(anchor().top() > placed().height());
        // QRect's bottom is top + height − 1, so the popover's last row is the row just above the
        // button.
        QCOMPARE(placed().bottom(), anchor().top() - 1);                   // above the button
        // Centres are integer, so one pixel of rounding is allowed.
        QVERIFY(qAbs(placed().center().x() - anchor().center().x()) <= 1); // centred

        // A real click on the button while it shows: the popup closes and the click does not open it again.
        QWindow *window = button->window()->windowHandle();
        // The click goes to the window handle at the button's centre mapped into the top-level
        // window, so it arrives as a real press while the popup is up.
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapTo(button->window(), button->rect().center()));
        QTRY_VERIFY(!rig.shown());
        // Five show delays with no reappearance show that the click left no delayed show behind.
        QTest::qWait(int(5 * ShowDelay.count()));
        QVERIFY(!rig.shown());
        QCOMPARE(rig.state(), State::Closed);

        // Clicking it when closed opens it by hand.
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapTo(button->window(), button->rect().center()));
        QTRY_VERIFY(rig.shown());
        QCOMPARE(rig.state(), State::Shown);

        // With no room above the button on its screen, below it.
        rig.manager().closeAll();
        QWidget *top = button->window();
        // Moves the window so the button's top lands at global y = 10, less than the popover's
        // height; QTRY waits for the move to take effect.
        top->move(top->x(), top->y() - anchor().top() + 10);
        QTRY_VERIFY(anchor().top() < placed().height());
        rig.manager().togglePopoverWithType(Type::Device);
        // Below: the popover starts on the row right after the button's last.
        QCOMPARE(placed().top(), anchor().bottom() + 1);
    }

    void pickerSizes_data()
    {
        QTest::addColumn<QStringList>("names");
        // 10 is one row; the twelve-device row expects 85, i.e. 8.5 rows of height for twelve
        // devices.
        QTest::addColumn<int>("rows"); // in tenths of a row
        QTest::addColumn<QString>("widest");

        QTest::newRow("one short name") << QStringList{QStringLiteral("TV")} << 10 << QString();
        // Eleven names here plus the wide one make the twelve.
        QStringList twelve;
        for (int i = 0; i < 11; ++i)
            twelve << QStringLiteral("Room %1").arg(i);
        const QString wide = QStringLiteral("The Very Long Name Of The Upstairs Living Room Television");
        QTest::newRow("twelve devices, one wide name") << (twelve + QStringList{wide}) << 85 << wide;
        // With no names, rows is ignored and the expected size is SearchingViewSize.
        QTest::newRow("no device") << QStringList() << 0 << QString();
    }

    void pickerSizes()
    {
        QFETCH(QStringList, names);
        QFETCH(int, rows);
        QFETCH(QString, widest);
        PopoverRig rig(*m_defaults);
        KSTRemoteDeviceSet devices;
        for (const QString &name : names)
            devices.insert(device(name));
        QVERIFY(rig.list(devices));
        rig.manager().togglePopoverWithType(Type::Device);
        KSTRemoteDevicesViewController *picker = rig.picker();
        // While shown, the picker follows the device list.
        QVERIFY(picker->isObserving());

        // A row's height includes the spacing between cells; the table's default section size must
        // equal it.
        constexpr int row =
            KSTRemoteDevicesViewController::RowHeight + KSTRemoteDevicesViewController::IntercellSpacing;
        QCOMPARE(picker->tableView()->verticalHeader()->defaultSectionSize(), row);
        QSize expected = KSTRemoteDevicesViewController::SearchingViewSize;
        if (!names.isEmpty()) {
            // 180 is the width expected when no wide name is given; a wide name sets it to its
            // advance at 13 pt, rounded up, plus 50, which must exceed 180 or the row would not
            // test widening.
            int width = 180;
            if (!widest.isEmpty()) {
                QFont font = QApplication::font();
                font.setPointSizeF(13);
                width = int(std::ceil(QFontMetricsF(font).horizontalAdvance(widest))) + 50;
                QVERIFY(width > 180);
            }
            // For example rows = 85 gives row × 8.5, rounded to the nearest integer.
            expected = QSize(width, int(std::lround(row * rows / 10.0)));
        }
        QCOMPARE(rig.devicePopover()->contentSize(), expected);
        QCOMPARE(picker->size(), expected);
        QCOMPARE(picker->searchingView()->isVisible(), names.isEmpty());
        QCOMPARE(picker->throbber()->isAnimating(), names.isEmpty());
        QCOMPARE(picker->tableView()->isVisible(), !names.isEmpty());

        // The list empties while shown: the searching view takes over; it is left again when devices return.
        rig.airplay.setDevices({});
        QTRY_VERIFY(picker->searchingView()->isVisible());
        QVERIFY(picker->throbber()->isAnimating());
        QCOMPARE(rig.devicePopover()->contentSize(), KSTRemoteDevicesViewController::SearchingViewSize);
        // Back to one short name: the table returns and the size becomes 180 by one row.
        QVERIFY(rig.list({device(QStringLiteral("TV"))}));
        QVERIFY(!picker->searchingView()->isVisible());
        QVERIFY(!picker->throbber()->isAnimating());
        QCOMPARE(rig.devicePopover()->contentSize(), QSize(180, row));

        // Closed, it follows nothing.
        rig.devicePopover()->close();
        // Once closed the picker stops observing, so emptying the list neither starts the throbber
        // nor changes the size.
        QVERIFY(!picker->isObserving());
        rig.airplay.setDevices({});
        QVERIFY(!picker->throbber()->isAnimating());
        QCOMPARE(rig.devicePopover()->contentSize(), QSize(180, row));
    }

    // Check mark for the selected device (also when it wants a password), lock for another protected one;
    // choosing a row selects its device, moves the check mark and closes the popover at once.
    void pickerRowsAndChoosing()
    {
        PopoverRig rig(*m_defaults);
        const auto hall = device(QStringLiteral("Hall"), true);
        const auto kitchen = device(QStringLiteral("Kitchen"), true);
        const auto office = device(QStringLiteral("Office"));
        QVERIFY(rig.list({hall, kitchen, office}));
        // Hall wants a password yet, selected, shows the check mark rather than the lock.
        partOf<KSTRemoteDeviceSelectionController>(*rig.rig.controller).selectDevice(hall);
        rig.manager().togglePopoverWithType(Type::Device);
        QTableView *table = rig.picker()->tableView();
        const auto accessories = [table] {
            QList<Accessory> states;
            for (int row = 0; row < table->model()->rowCount(); ++row)
                states << table->model()
                              ->index(row, 0)
                              .data(KSTRemoteDevicesTableModel::AccessoryStateRole)
                              .value<Accessory>();
            return states;
        };
        // Rows are expected in the order Hall, Kitchen, Office.
        QCOMPARE(accessories(), (QList<Accessory>{Accessory::Checkmark, Accessory::Lock, Accessory::None}));
        // The images are drawn: the check mark and the lock differ, the plain row has none.
        const auto image = [table](int row) {
            // Each row's icon is drawn at 16 px; a row without an icon gives a null image.
            return table->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        };
        QVERIFY(!image(0).isNull());
        QVERIFY(!image(1).isNull());
        QVERIFY(image(0) != image(1));
        QVERIFY(image(2).isNull());
        QCOMPARE(table->palette().color(QPalette::Highlight), QColor(QStringLiteral("#2DBFFF")));
        QCOMPARE(table->selectionModel()->selectedRows().value(0).row(), 0);

        // A selection made elsewhere moves the check mark while it shows.
        partOf<KSTRemoteDeviceSelectionController>(*rig.rig.controller).selectDevice(office);
        // With Office selected, both protected devices show the lock.
        QCOMPARE(accessories(), (QList<Accessory>{Accessory::Lock, Accessory::Lock, Accessory::Checkmark}));

        // Row 1 is Kitchen; choosing it must close the popover without waiting for CloseDelay.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(1, 0)).center());
        QCOMPARE(rig.remoteDevices().selectedDevice(), kitchen);
        QCOMPARE(accessories(), (QList<Accessory>{Accessory::Lock, Accessory::Checkmark, Accessory::None}));
        QVERIFY(!rig.shown());
        QCOMPARE(rig.state(), State::Closed);
        // The stored ID is the id that device() gave the attributes.
        QCOMPARE(partOf<KSTRemoteDeviceSelectionController>(*rig.rig.controller).selectedDeviceIDs().value(0),
                 QByteArray("Kitchen"));

        // A click on empty space below the rows chooses nothing.
        rig.manager().togglePopoverWithType(Type::Device);
        // A 200 px picker leaves room below the three rows, so a point two pixels above the
        // viewport's bottom hits no row.
        rig.picker()->setFixedHeight(200);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(10, table->viewport()->height() - 2));
        QCOMPARE(rig.remoteDevices().selectedDevice(), kitchen);
    }

    void deviceMenu()
    {
        // A menu made on its own, with no window, already has its title and no items.
        const KSTRemoteDevicesMenu empty;
        QCOMPARE(empty.title(), QStringLiteral("&Device"));
        QVERIFY(empty.actions().isEmpty());

        PopoverRig rig(*m_defaults);
        QMenu *menu = rig.rig.controller->deviceMenu();
        QCOMPARE(menu->title(), QStringLiteral("&Device"));
        const auto items = [menu] {
            QStringList shown;
            for (const QAction *item : menu->actions())
                shown << QStringLiteral("%1:%2:%3:%4")
                             .arg(item->iconText(), item->data().toString(), item->isChecked() ? "on" : "off",
                                  item->isEnabled() ? "enabled" : "disabled");
            return shown;
        };
        QCOMPARE(items(), QStringList{QStringLiteral("Looking for Devices…::off:disabled")});

        const auto second = device(QStringLiteral("Tom & Jerry"));
        QVERIFY(rig.list({device(QStringLiteral("Attic")), second, device(QStringLiteral("Yard"))}));
        partOf<KSTRemoteDeviceSelectionController>(*rig.rig.controller).selectDevice(second);
        QCOMPARE(items(),
                 (QStringList{QStringLiteral("Attic:0:off:enabled"), QStringLiteral("Tom & Jerry:1:on:enabled"),
                              QStringLiteral("Yard:2:off:enabled")}));

        // An item chooses its device; the menu is rebuilt for the new selection.
        QPointer<QAction> yard = menu->actions().at(2);
        yard->trigger();
        QCOMPARE(rig.remoteDevices().selectedDevice()->name(), QStringLiteral("Yard"));
        QCOMPARE(items(),
                 (QStringList{QStringLiteral("Attic:0:off:enabled"), QStringLiteral("Tom & Jerry:1:off:enabled"),
                              QStringLiteral("Yard:2:on:enabled")}));

        // An item whose index is past the list (left over from before it shrank) names nothing.
        QAction stale;
        // Index 3 is past the three devices listed, so the selection stays on Yard.
        stale.setData(3);
        qobject_cast<KSTRemoteDevicesMenu *>(menu)->selectDevice(&stale);
        QCOMPARE(rig.remoteDevices().selectedDevice()->name(), QStringLiteral("Yard"));
        // The list shrinks to Attic alone, which the automatic choice selects, so its one item is
        // checked.
        QVERIFY(rig.list({device(QStringLiteral("Attic"))}));
        QCOMPARE(items(), QStringList{QStringLiteral("Attic:0:on:enabled")});

        // With no devices the menu falls back to the disabled waiting item.
        rig.airplay.setDevices({});
        QCOMPARE(items(), QStringList{QStringLiteral("Looking for Devices…::off:disabled")});
    }
};

QTEST_MAIN(TestDevicePopovers)
#include "tst_device_popovers.moc"
