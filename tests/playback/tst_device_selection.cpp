// A window's device list and selection controller on fake discovery managers, test devices and a real movie
// player: the sorted union of both kinds, the selection following the list, the automatic choice's rules, the
// histories and the hand-over to the player.

#include "FakeDiscoveryManager.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"

#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace PlayerTestSupport;

namespace {

QByteArray idOf(const QString &name)
{
    return "id-" + name.toUtf8();
}

QVariantList idsOf(const QStringList &names)
{
    QVariantList ids;
    for (const QString &name : names)
        ids << idOf(name);
    return ids;
}

QStringList namesOf(const KSTRemoteDevicesController::Devices &devices)
{
    QStringList names;
    for (const auto &device : devices)
        names << device->name();
    return names;
}

QString selectedName(const KSTRemoteDevicesController &list)
{
    return list.selectedDevice() ? list.selectedDevice()->name() : QString();
}

// A receiver whose display name comes from its TXT record, as a cast receiver's friendly name does.
class RenamableDevice final : public TestDevice
{
public:
    static std::shared_ptr<RenamableDevice> create(const QString &name)
    {
        return std::shared_ptr<RenamableDevice>(new RenamableDevice(name));
    }
    QString displayName;
    QString name() const override { return displayName; }
    void rename(const QString &name)
    {
        displayName = name;
        fakeService().reportTXTRecord(txtRecord({{"deviceid", idOf(name)}}));
    }

private:
    explicit RenamableDevice(const QString &name)
        : TestDevice(std::make_unique<FakeNetService>(name), FakeRemoteSession::Preset::AirPlayLike)
        , displayName(name)
    {
    }
};

} // namespace

class TestDeviceSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listIsSortedUnionOfBothKinds();
    void nameChangeSortsAgain();
    void selectionFollowsContent();

    void automaticChoice_data();
    void automaticChoice();
    void userChoiceLeadsSharedHistory();
    void sharedHistorySurvivesSettingsFile();
    void selectionHandedToPlayerNextTurn_data();
    void selectionHandedToPlayerNextTurn();
    void handOverDroppedWithController();

private:
    std::shared_ptr<TestDevice> device(const QString &name);
    // Playback on the device, with the session playing (active).
    void startActiveSession(KSTMoviePlayer &player, const std::shared_ptr<TestDevice> &device);

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    std::map<QString, std::shared_ptr<TestDevice>> m_devices;
};

void TestDeviceSelection::initTestCase()
{
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("clip.mkv"));
    QVERIFY(makeClip(m_clip, 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("selection.ini")));
}

void TestDeviceSelection::init()
{
    m_defaults->remove(KSTPlaybackSettingsKeys::SelectedAirplayDevices);
    m_devices.clear();
}

std::shared_ptr<TestDevice> TestDeviceSelection::device(const QString &name)
{
    auto &device = m_devices[name];
    if (!device)
        device = TestDevice::create(name, idOf(name));
    return device;
}

void TestDeviceSelection::startActiveSession(KSTMoviePlayer &player, const std::shared_ptr<TestDevice> &device)
{
    player.setPlaybackSessionFactory(loopbackSessions(*m_defaults));
    device->resolveNow();
    player.setRemoteDevice(device);
    player.setMovie(loadedMovie(m_clip));
    player.setPlaying(true);
    QVERIFY(device->lastSession());
    device->lastSession()->reportConnected();
    device->lastSession()->moveTo(KSTRemoteSession::State::Playing);
    QVERIFY(player.hasActiveSession());
}

void TestDeviceSelection::listIsSortedUnionOfBothKinds()
{
    FakeDiscoveryManager airplay, chromecast;
    airplay.setDevices({device("alpha"), device("Zeta"), device("Émile")});
    KSTRemoteDevicesController list(&airplay, &chromecast);
    QCOMPARE(namesOf(list.devices()), QStringList({"Zeta", "alpha", "Émile"}));
    QSignalSpy changed(&list, &KSTRemoteDevicesController::devicesChanged);
    chromecast.setDevices({device("Mid"), device("beta")});
    QCOMPARE(namesOf(list.devices()), QStringList({"Mid", "Zeta", "alpha", "beta", "Émile"}));
    QVERIFY(changed.count() >= 1);
    chromecast.setDevices({});
    QCOMPARE(namesOf(list.devices()), QStringList({"Zeta", "alpha", "Émile"}));
    // A list without managers is empty, not broken.
    QVERIFY(KSTRemoteDevicesController(nullptr, nullptr).devices().empty());
}

void TestDeviceSelection::nameChangeSortsAgain()
{
    FakeDiscoveryManager airplay;
    const auto renamed = RenamableDevice::create(QStringLiteral("Office"));
    airplay.setDevices({device("Bedroom"), device("Kitchen"), renamed});
    KSTRemoteDevicesController list(&airplay, nullptr);
    QCOMPARE(namesOf(list.devices()), QStringList({"Bedroom", "Kitchen", "Office"}));
    QSignalSpy changed(&list, &KSTRemoteDevicesController::devicesChanged);
    renamed->rename(QStringLiteral("Attic"));
    QCOMPARE(namesOf(list.devices()), QStringList({"Attic", "Bedroom", "Kitchen"}));
    QVERIFY(changed.count() >= 1);
    // A device no longer listed no longer moves the list.
    airplay.setDevices({device("Bedroom"), device("Kitchen")});
    changed.clear();
    renamed->rename(QStringLiteral("Annex"));
    QCOMPARE(changed.count(), 0);
}

void TestDeviceSelection::selectionFollowsContent()
{
    FakeDiscoveryManager airplay, chromecast;
    airplay.setDevices({device("Bedroom"), device("Kitchen")});
    chromecast.setDevices({device("Zeta")});
    KSTRemoteDevicesController list(&airplay, &chromecast);
    QSignalSpy selection(&list, &KSTRemoteDevicesController::selectedDeviceChanged);

    list.setSelectedDevice(device("Zeta"));
    QCOMPARE(selectedName(list), QStringLiteral("Zeta"));
    QCOMPARE(selection.count(), 1);
    // The same receiver again, also as another object for the same service: nothing changes.
    list.setSelectedDevice(device("Zeta"));
    list.setSelectedDevice(TestDevice::create(QStringLiteral("Zeta"), idOf("Zeta")));
    QCOMPARE(selection.count(), 1);
    // A receiver that is not listed cannot be chosen.
    list.setSelectedDevice(device("Offstage"));
    QCOMPARE(selectedName(list), QStringLiteral("Zeta"));
    QCOMPARE(selection.count(), 1);

    airplay.setDevices({device("Kitchen")});
    QCOMPARE(selectedName(list), QStringLiteral("Zeta"));
    QCOMPARE(selection.count(), 1);
    chromecast.setDevices({});
    QVERIFY(!list.selectedDevice());
    QCOMPARE(selection.count(), 2);
    chromecast.setDevices({device("Zeta")});
    QVERIFY(!list.selectedDevice());
}

void TestDeviceSelection::automaticChoice_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("airplayUpdating");
    QTest::addColumn<bool>("chromecastUpdating");
    QTest::addColumn<QString>("selectedBefore");
    QTest::addColumn<QStringList>("windowHistory");
    QTest::addColumn<QVariantList>("sharedHistory");
    QTest::addColumn<QString>("playingOn");
    QTest::addColumn<QString>("restored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("expectedNextPass");

    const QStringList all{"Bedroom", "Kitchen", "Living Room", "attic"};
    const QStringList none;
    // clang-format off
    //                                          listed airplay chromecast before     window history            shared history                                   playing on     restored    expected       next pass
    QTest::newRow("both updating")            << all  << true  << true  << ""        << none                   << idsOf({"Kitchen"})                            << ""          << ""       << ""           << "";
    QTest::newRow("AirPlay finished")         << all  << false << true  << ""        << none                   << QVariantList()                                << ""          << ""       << "Bedroom"    << "Bedroom";
    QTest::newRow("Chromecast finished")      << all  << true  << false << ""        << none                   << QVariantList()                                << ""          << ""       << "Bedroom"    << "Bedroom";
    QTest::newRow("nothing listed")           << none << false << false << ""        << none                   << idsOf({"Kitchen"})                            << ""          << ""       << ""           << "";
    QTest::newRow("shared history")           << all  << false << false << ""        << none                   << idsOf({"Offstage", "Living Room", "Kitchen"}) << ""          << ""       << "Living Room" << "Living Room";
    QTest::newRow("window before shared")     << all  << false << false << ""        << QStringList{"Kitchen"} << idsOf({"Living Room"})                        << ""          << ""       << "Kitchen"    << "Kitchen";
    QTest::newRow("window most recent first") << all  << false << false << ""        << QStringList{"attic", "Kitchen"} << idsOf({"Living Room"})               << ""          << ""       << "attic"      << "attic";
    QTest::newRow("no history listed")        << all  << false << false << ""        << QStringList{"Offstage"} << idsOf({"Offstage"})                          << ""          << ""       << "Bedroom"    << "Bedroom";
    QTest::newRow("other entry kinds skipped")<< all  << false << false << ""        << none                   << QVariantList{QStringLiteral("id-Kitchen"), 7, idOf("attic")} << "" << ""     << "attic"      << "attic";
    QTest::newRow("window's choice stays")    << all  << false << false << "Kitchen" << QStringList{"Kitchen"} << idsOf({"Living Room"})                        << ""          << ""       << "Kitchen"    << "Kitchen";
    QTest::newRow("other selection replaced") << all  << false << false << "Kitchen" << none                   << idsOf({"Living Room"})                        << ""          << ""       << "Living Room" << "Living Room";
    QTest::newRow("playing on listed device") << all  << false << false << "Kitchen" << none                   << idsOf({"Bedroom"})                            << "Living Room" << ""     << "Living Room" << "Living Room";
    QTest::newRow("window's choice over session") << all << false << false << "Kitchen" << QStringList{"Kitchen"} << QVariantList()                      << "Living Room" << ""     << "Kitchen"    << "Kitchen";
    QTest::newRow("playing on unlisted, kept")<< all  << false << false << "Kitchen" << none                   << idsOf({"Bedroom"})                            << "Offstage"  << ""       << "Kitchen"    << "Kitchen";
    QTest::newRow("playing on unlisted, none")<< all  << false << false << ""        << none                   << idsOf({"Bedroom"})                            << "Offstage"  << ""       << ""           << "";
    QTest::newRow("playing before restored")  << all  << true  << false << ""        << none                   << QVariantList()                                << "Living Room" << "Kitchen" << "Living Room" << "Living Room";
    QTest::newRow("restored listed")          << all  << true  << false << ""        << none                   << idsOf({"Living Room"})                        << ""          << "Kitchen" << "Kitchen"   << "Kitchen";
    QTest::newRow("restored not listed")      << all  << true  << false << ""        << none                   << idsOf({"Living Room"})                        << ""          << "Offstage" << ""         << "Living Room";
    QTest::newRow("restored waits behind kept choice") << all << true << false << "Bedroom" << QStringList{"Bedroom"} << QVariantList()                       << ""          << "Kitchen" << "Bedroom"   << "Bedroom";
    // clang-format on
}

void TestDeviceSelection::automaticChoice()
{
    QFETCH(QStringList, listed);
    QFETCH(bool, airplayUpdating);
    QFETCH(bool, chromecastUpdating);
    QFETCH(QString, selectedBefore);
    QFETCH(QStringList, windowHistory);
    QFETCH(QVariantList, sharedHistory);
    QFETCH(QString, playingOn);
    QFETCH(QString, restored);
    QFETCH(QString, expected);
    QFETCH(QString, expectedNextPass);

    // Both kinds listed, both managers updating until the scenario is in place.
    FakeDiscoveryManager airplay, chromecast;
    KSTRemoteDeviceSet airplayDevices, chromecastDevices;
    for (int i = 0; i < listed.size(); ++i)
        (i % 2 ? chromecastDevices : airplayDevices).insert(device(listed[i]));
    airplay.setSearching(true);
    chromecast.setSearching(true);
    airplay.setDevices(airplayDevices);
    chromecast.setDevices(chromecastDevices);
    KSTRemoteDevicesController list(&airplay, &chromecast);
    if (!selectedBefore.isEmpty())
        list.setSelectedDevice(device(selectedBefore));
    KSTMoviePlayer player(*m_defaults);
    if (!playingOn.isEmpty())
        startActiveSession(player, device(playingOn));

    KSTRemoteDeviceSelectionController controller(list, player, *m_defaults);
    for (auto name = windowHistory.crbegin(); name != windowHistory.crend(); ++name)
        controller.addDeviceToSelectionHistory(device(*name));
    m_defaults->setValue(KSTPlaybackSettingsKeys::SelectedAirplayDevices, sharedHistory);
    if (!restored.isEmpty())
        controller.restoreDeviceSelectionWithDeviceID(idOf(restored));
    QCOMPARE(selectedName(list), selectedBefore);

    // Each flag that changes is one pass of the automatic choice.
    if (!chromecastUpdating)
        chromecast.setSearching(false);
    if (!airplayUpdating)
        airplay.setSearching(false);
    QCOMPARE(selectedName(list), expected);
    controller.updateSelection();
    QCOMPARE(selectedName(list), expectedNextPass);
}

void TestDeviceSelection::userChoiceLeadsSharedHistory()
{
    FakeDiscoveryManager airplay;
    const auto anonymous = TestDevice::create(QStringLiteral("Anonymous"));
    airplay.setDevices({device("Bedroom"), device("Kitchen"), anonymous});
    KSTRemoteDevicesController list(&airplay, nullptr);
    KSTMoviePlayer player(*m_defaults);
    KSTRemoteDeviceSelectionController controller(list, player, *m_defaults);
    QCOMPARE(player.selectionController(), static_cast<KSTRemoteDeviceSelectionHistory *>(&controller));
    const auto shared = [this] { return m_defaults->value(KSTPlaybackSettingsKeys::SelectedAirplayDevices).toList(); };
    m_defaults->setValue(KSTPlaybackSettingsKeys::SelectedAirplayDevices,
                         QVariantList{idOf("Offstage"), QStringLiteral("kept")});

    controller.selectDevice(device("Kitchen"));
    QCOMPARE(selectedName(list), QStringLiteral("Kitchen"));
    QCOMPARE(shared(), QVariantList({idOf("Kitchen"), idOf("Offstage"), QStringLiteral("kept")}));
    controller.selectDevice(device("Bedroom"));
    controller.selectDevice(device("Kitchen"));
    QCOMPARE(shared(), QVariantList({idOf("Kitchen"), idOf("Bedroom"), idOf("Offstage"), QStringLiteral("kept")}));
    QCOMPARE(controller.selectedDeviceIDs(), QByteArrayList({idOf("Kitchen"), idOf("Bedroom")}));
    // A receiver without an identity is selected but not remembered.
    controller.selectDevice(anonymous);
    QCOMPARE(selectedName(list), QStringLiteral("Anonymous"));
    QCOMPARE(shared().size(), 4);
    QCOMPARE(controller.selectedDeviceIDs().size(), 2);
}

void TestDeviceSelection::sharedHistorySurvivesSettingsFile()
{
    // The history written by one window is read by the next process's first window.
    const QString path = m_folder.filePath(QStringLiteral("history.ini"));
    {
        KSTUserDefaults written(path);
        FakeDiscoveryManager airplay;
        airplay.setDevices({device("Kitchen")});
        KSTRemoteDevicesController list(&airplay, nullptr);
        KSTMoviePlayer player(written);
        KSTRemoteDeviceSelectionController controller(list, player, written);
        controller.selectDevice(device("Kitchen"));
    }
    KSTUserDefaults read(path);
    FakeDiscoveryManager airplay;
    airplay.setDevices({device("Bedroom"), device("Kitchen"), device("Living Room")});
    KSTRemoteDevicesController list(&airplay, nullptr);
    KSTMoviePlayer player(read);
    KSTRemoteDeviceSelectionController controller(list, player, read);
    QCOMPARE(selectedName(list), QStringLiteral("Kitchen"));
    controller.selectDevice(device("Bedroom"));
    QCOMPARE(read.value(KSTPlaybackSettingsKeys::SelectedAirplayDevices).toList(),
             QVariantList({idOf("Bedroom"), idOf("Kitchen")}));
}

void TestDeviceSelection::selectionHandedToPlayerNextTurn_data()
{
    QTest::addColumn<bool>("activeSession");
    QTest::newRow("no session: device becomes none") << false;
    QTest::newRow("active session keeps its device") << true;
}

void TestDeviceSelection::selectionHandedToPlayerNextTurn()
{
    QFETCH(bool, activeSession);
    FakeDiscoveryManager airplay;
    airplay.setDevices({device("Kitchen")});
    KSTRemoteDevicesController list(&airplay, nullptr);
    KSTMoviePlayer player(*m_defaults);
    KSTRemoteDeviceSelectionController controller(list, player, *m_defaults);
    QCOMPARE(selectedName(list), QStringLiteral("Kitchen"));
    QVERIFY(!player.remoteDevice());
    QTRY_VERIFY(player.remoteDevice() == device("Kitchen"));
    if (activeSession)
        startActiveSession(player, device("Kitchen"));

    airplay.setDevices({});
    QVERIFY(!list.selectedDevice());
    QVERIFY(player.remoteDevice() == device("Kitchen"));
    if (activeSession) {
        QCoreApplication::processEvents();
        QVERIFY(player.remoteDevice() == device("Kitchen"));
    } else {
        QTRY_VERIFY(!player.remoteDevice());
    }
}

void TestDeviceSelection::handOverDroppedWithController()
{
    FakeDiscoveryManager airplay;
    airplay.setDevices({device("Kitchen")});
    KSTRemoteDevicesController list(&airplay, nullptr);
    KSTMoviePlayer player(*m_defaults);
    auto controller = std::make_unique<KSTRemoteDeviceSelectionController>(list, player, *m_defaults);
    QCOMPARE(selectedName(list), QStringLiteral("Kitchen"));
    controller.reset();
    QCoreApplication::processEvents();
    QVERIFY(!player.remoteDevice());
    QVERIFY(!player.selectionController());
}

QTEST_MAIN(TestDeviceSelection)
#include "tst_device_selection.moc"
