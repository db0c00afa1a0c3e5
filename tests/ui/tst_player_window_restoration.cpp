/*
 * Tests that a player window's saved state, encoded as CBOR, restores into a newly built window,
 * and that damaged states are refused or partly read. makeRig builds each window on the test's
 * settings, monitor and receiver list. savedState fills a window, encodes it and drops it, then
 * stores a progress of 10 s for the selected movie, so each test can tell a saved position from a
 * stored one. changed and setElement decode those bytes, edit the map and re-encode it to mimic
 * damaged files. initTestCase makes the clips and receivers once, and init gives each test row
 * fresh settings and a fresh monitor.
 */
#include "FakeDiscoveryManager.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/window/KSTPlayerWindowState.h"
#include "util/KSTError.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QScreen>

#include <cmath>
#include <functional>

using namespace PlayerTestSupport;

namespace {

// Identifiers of the two fake receivers; badInput also writes LivingRoomID as a text string to
// check that a device ID must be bytes.
const QByteArray LivingRoomID = QByteArrayLiteral("AA:BB:CC:DD:EE:01");
const QByteArray KitchenID = QByteArrayLiteral("AA:BB:CC:DD:EE:02");

using Change = std::function<void(QCborMap &)>;

// Decodes the bytes as a CBOR map, lets the change edit it and encodes it again; bytes that are
// not a map decode as an empty map, so the change then works on nothing.
QByteArray changed(const QByteArray &bytes, const Change &change)
{
    QCborMap map = QCborValue::fromCbor(bytes).toMap();
    change(map);
    return map.toCborValue().toCbor();
}

// QCborMap::value returns a copy, so the array is changed and then stored back under the same key;
// without the write-back the map would stay unchanged.
void setElement(QCborMap &map, const QString &key, qsizetype index, const QCborValue &value)
{
    QCborArray array = map.value(key).toArray();
    array[index] = value;
    map[key] = array;
}

} // namespace

// Registers the std::function type so it can be a QTest data column and be read back with QFETCH
// in badInput.
Q_DECLARE_METATYPE(Change)

// A window's state saved and restored into a fresh window, and saved states that were damaged on disk.
class TestPlayerWindowRestoration : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Whatever useProbeOnlyTools sets up lives here, and the directory stays for the whole test
    // case.
    QTemporaryDir m_tools;
    // Replaced in init before each row, so settings one row writes never reach the next.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    QStringList m_clips; // a, b, c (60 s), d, e (2 s)
    // Lists Kitchen and Living Room from initTestCase on; every window from makeRig sees both
    // receivers.
    FakeDiscoveryManager m_airplay;
    // Built in init from the fresh settings, so it must be replaced after m_defaults.
    std::unique_ptr<KSTPlaybackMonitor> m_monitor;
    // Shared pointers, so the tests can compare the player's remote device with these very
    // objects.
    std::shared_ptr<TestDevice> m_kitchen;
    std::shared_ptr<TestDevice> m_livingRoom;

    // A window listing both receivers; its settings are the test's.
    std::unique_ptr<WindowRig> makeRig()
    {
        auto rig = std::make_unique<WindowRig>(*m_defaults);
        rig->environment.airplayManager = &m_airplay;
        rig->environment.playbackMonitor = m_monitor.get();
        // The controller is made again after the environment is filled in, so it is built with the
        // test's receiver list and monitor rather than the rig's own.
        rig->controller = std::make_unique<KSTPlayerWindowController>(rig->environment);
        return rig;
    }

    // Three clips, the third selected, shuffle and repeat one on, two history entries, position 42.5, the
    // Living Room chosen; the third movie's stored progress is 10 s.
    QByteArray savedState()
    {
        auto rig = makeRig();
        KSTPlayerWindowController &window = *rig->controller;
        QList<KSTMoviePtr> movies;
        for (int i = 0; i < 3; ++i)
            movies << loadedMovie(m_clips.at(i));
        window.playlist().insertItems(movies, 0);
        // Index 2 is c.mp4, the movie whose stored progress is later set to 10 s.
        window.playlist().setSelectionIndexes({2});
        window.playlist().setShufflePlay(true);
        window.playlist().setRepeatOneEnabled(true);
        // d.mp4 and e.mp4 go only into the history, not into the playlist.
        for (int i = 3; i < 5; ++i)
            window.playlist().playlistHistory()->append(
                std::make_shared<KSTRecentlyOpenedMovie>(*loadedMovie(m_clips.at(i))));
        // The 42.5 s position is set before encoding, so it is part of the saved bytes.
        window.player().setPosition(42.5);
        // Straight to the player: choosing through the picker would record it in the shared history as well.
        window.player().setRemoteDevice(m_livingRoom);
        const QByteArray saved = window.encodeRestorableState();
        // Set after encoding: the saved state holds 42.5 while the movie's user data holds 10,
        // which lets badInput tell which of the two a restored window used.
        movies.at(2)->setProgress(10);
        // Written out now so that a movie loaded in a new window reads 10 s back.
        KSTMovieUserInfoLibrary::shared().flushWrites();
        return saved;
    }

    // Playlist titles in order; the tests expect them to be the clips' file names.
    static QStringList titles(const KSTPlayerWindowController &window)
    {
        QStringList titles;
        for (const KSTMoviePtr &movie : window.playlist().items())
            titles << movie->title();
        return titles;
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        // Reading the per-movie user data back relies on the folder set below before any movie is
        // loaded.
        QVERIFY(useProbeOnlyTools(m_tools));
        // Progress and watched marks live in the per-movie user data, which a restored movie reads again.
        QVERIFY(QDir(m_folder.path()).mkpath(QStringLiteral("info")));
        KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("info"))));
        int i = 0;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) {
            m_clips << m_folder.filePath(QString::fromLatin1(name));
            // The first three clips get 60 and the last two 2, since i++ < 3 holds only for a, b
            // and c.
            QVERIFY(makeClip(m_clips.last(), i++ < 3 ? 60 : 2));
        }
        m_kitchen = TestDevice::create(QStringLiteral("Kitchen"), KitchenID);
        m_livingRoom = TestDevice::create(QStringLiteral("Living Room"), LivingRoomID);
        // Kitchen is listed first and Living Room second in every window built by makeRig.
        m_airplay.setDevices({m_kitchen, m_livingRoom});
    }

    void init()
    {
        // One settings file per data row, named by its tag, for example settings-hidden.ini, so
        // the rows do not share stored values.
        m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("settings-%1.ini").arg(QTest::currentDataTag())));
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        // The monitor reads the new settings, so it is built only after m_defaults is replaced.
        m_monitor = std::make_unique<KSTPlaybackMonitor>(*m_defaults);
    }

    void roundTrip()
    {
        const QByteArray saved = savedState();
        auto rig = makeRig();
        KSTPlayerWindowController &window = *rig->controller;
        KSTPlaybackMonitor &monitor = *m_monitor;
        // The new window's player is taken out first, so the count taken here shows that restoring
        // registers it exactly once, as checked below.
        monitor.unregisterMoviePlayer(&window.player());
        const qsizetype registered = monitor.registeredPlayerCount();

        KSTError error;
        QVERIFY2(window.restoreState(saved, &error), qPrintable(error.debugDescription()));
        QCOMPARE(titles(window), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
        QCOMPARE(window.playlist().selectionIndex(), 2);
        // The restored selection is handed to the player: its movie is the playlist's third item.
        QCOMPARE(window.player().movie(), window.playlist().items().at(2));
        QVERIFY(window.playlist().shufflePlay());
        QVERIFY(window.playlist().repeatOneEnabled());
        QVERIFY(!window.playlist().repeatAllEnabled());
        QCOMPARE(window.playlist().playlistHistory()->items().size(), 2);
        QCOMPARE(window.playlist().playlistHistory()->items().at(0)->title(), QStringLiteral("d.mp4"));
        QCOMPARE(window.playlist().playlistHistory()->items().at(1)->title(), QStringLiteral("e.mp4"));
        // The drawer lists the restored history and playlist at once, not after its coalesced reload.
        QCOMPARE(window.playlistViewController().rowModel()->rowCount(), 5);
        // Handing the selected movie to the player set its stored progress; the saved position came after it.
        QCOMPARE(window.player().position(), 42.5);
        // Restoring sets the position but does not start playback.
        QVERIFY(!window.player().isPlaying());
        // registered + 1: the player taken out above is in the monitor again.
        QCOMPARE(monitor.registeredPlayerCount(), registered + 1);
        // The automatic choice would take the Kitchen, first by name.
        QTRY_COMPARE(window.player().remoteDevice(), m_livingRoom);
    }

    void drawerVisibility_data()
    {
        // Each row gives whether the drawer was shown when saved and whether the visibility key is
        // then removed.
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("withoutKey"); // as written before the drawer's visibility was kept
        QTest::newRow("shown") << true << false;
        QTest::newRow("hidden") << false << false;
        QTest::newRow("shown, older state") << true << true;
        QTest::newRow("hidden, older state") << false << true;
    }

    // The drawer comes back shown or hidden as it was left, and the window as high as the pane and the drawer:
    // an older state reads as shown where its window left the drawer room, else as hidden.
    void drawerVisibility()
    {
        QFETCH(bool, shown);
        QFETCH(bool, withoutKey);
        QByteArray saved;
        int drawerHeight = 0;
        {
            auto rig = makeRig();
            KSTPlayerWindowController &window = *rig->controller;
            // With no animation the drawer reaches its height without easing, so the waits below
            // end quickly.
            window.playlistViewController().sizing().setAnimationDuration(0);
            window.showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window.window()));
            QList<KSTMoviePtr> movies;
            for (int i = 0; i < 4; ++i)
                movies << loadedMovie(m_clips.at(i));
            window.playlist().insertItems(movies, 0);
            window.togglePlaylistVisibility();
            // The drawer's height right after the first show is the one the restored window is
            // expected to bring back.
            QTRY_COMPARE(window.playlistViewController().view()->height(),
                         window.playlistViewController().sizing().initialHeight());
            drawerHeight = window.playlistViewController().view()->height();
            if (!shown) {
                window.togglePlaylistVisibility();
                QTRY_VERIFY(window.playlistViewController().view()->isHidden());
                // Hidden, the drawer leaves the window as high as the player pane alone.
                QTRY_COMPARE(window.window()->height(), partOf<KSTPlayerViewController>(window).height());
            }
            saved = window.encodeRestorableState();
        }
        // The written key matches the drawer's state, before any key is removed.
        QCOMPARE(QCborValue::fromCbor(saved).toMap().value(KSTPlayerWindowState::DrawerVisibleKey), QCborValue(shown));
        if (withoutKey)
            saved = changed(saved, [](QCborMap &map) { map.remove(KSTPlayerWindowState::DrawerVisibleKey); });

        auto rig = makeRig();
        KSTPlayerWindowController &window = *rig->controller;
        window.playlistViewController().sizing().setAnimationDuration(0);
        // The state is restored before the window is shown, as the window would be on launch.
        QVERIFY(window.restoreState(saved));
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        KSTPlaylistDrawerViewController &drawer = window.playlistViewController();
        QCOMPARE(drawer.isVisible(), shown);
        // The action's label follows the restored visibility, not the state at construction.
        QCOMPARE(window.togglePlaylistAction()->text(),
                 shown ? QStringLiteral("Hide Play&list") : QStringLiteral("Show Play&list"));
        const int pane = partOf<KSTPlayerViewController>(window).height();
        if (shown) {
            QTRY_COMPARE(drawer.view()->height(), drawerHeight);
            // Shown: the window is the pane plus the saved drawer height.
            QCOMPARE(window.window()->height(), pane + drawerHeight);
        } else {
            QVERIFY(drawer.view()->isHidden());
            QTRY_COMPARE(window.window()->height(), pane);
        }
        // Round trip: the toggle works on from the restored state.
        window.togglePlaylistVisibility();
        QCOMPARE(drawer.isVisible(), !shown);
        if (shown)
            QTRY_COMPARE(window.window()->height(), pane);
        else
            QTRY_COMPARE(window.window()->height(), pane + drawer.sizing().initialHeight());
    }

    // A window saved passing the bottom of the screen's available area comes back moved up onto it, as high as
    // it was, its resize edge within reach.
    void restoredWindowStaysOnTheScreen()
    {
        QByteArray saved;
        QRect savedFrame;
        QRect available;
        {
            auto rig = makeRig();
            KSTPlayerWindowController &window = *rig->controller;
            window.playlistViewController().sizing().setAnimationDuration(0);
            window.showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window.window()));
            window.playlist().insertItems({loadedMovie(m_clips.at(0)), loadedMovie(m_clips.at(1))}, 0);
            window.togglePlaylistVisibility();
            QTRY_COMPARE(window.playlistViewController().view()->height(),
                         window.playlistViewController().sizing().initialHeight());
            QWidget &widget = *window.window();
            available = widget.screen()->availableGeometry();
            // QRect::bottom is top + height - 1, so with a frame 400 high and an available bottom
            // of 1079, y = 1079 - 400 + 61 = 740 and the frame ends at 1139, 60 pixels below the
            // area.
            widget.move(available.left() + 20, available.bottom() - widget.frameGeometry().height() + 61);
            QTRY_COMPARE(widget.frameGeometry().bottom(), available.bottom() + 60);
            savedFrame = widget.frameGeometry();
            saved = window.encodeRestorableState();
        }

        auto rig = makeRig();
        KSTPlayerWindowController &window = *rig->controller;
        QVERIFY(window.restoreState(saved));
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        // Waited for, since the new window may be moved after it is first shown.
        QTRY_VERIFY(available.contains(window.window()->frameGeometry()));
        const QRect frame = window.window()->frameGeometry();
        // Moved up by just enough for its bottom edge to meet the area's bottom, and kept at the
        // same size.
        QCOMPARE(frame.bottom(), available.bottom());
        QCOMPARE(frame.size(), savedFrame.size());
        QVERIFY(window.playlistViewController().isVisible());
    }

    // The drawer's saved height as decoded: a height no window has reads as none (the initial height).
    void drawerHeightValues_data()
    {
        // A value of each kind is written as the drawer's height; every one but 250 should decode
        // as 0.
        QTest::addColumn<QCborValue>("stored"); // undefined: no key
        QTest::addColumn<int>("height");
        QTest::newRow("250") << QCborValue(250) << 250;
        QTest::newRow("none") << QCborValue() << 0;
        QTest::newRow("negative") << QCborValue(-250) << 0;
        // 2 to the 40th, about 1.1e12, far past the int range and any screen.
        QTest::newRow("beyond any screen") << QCborValue(qint64(1) << 40) << 0;
        QTest::newRow("a string") << QCborValue(QStringLiteral("250")) << 0;
    }

    void drawerHeightValues()
    {
        QFETCH(QCborValue, stored);
        QFETCH(int, height);
        // The key is removed first, so the "none" row leaves no key at all rather than an
        // undefined value.
        const QByteArray saved = changed(savedState(), [stored](QCborMap &map) {
            map.remove(KSTPlayerWindowState::DrawerHeightKey);
            if (!stored.isUndefined())
                map[KSTPlayerWindowState::DrawerHeightKey] = stored;
        });
        // Decoded without a window, so only the reading of the height is tested.
        const std::optional<KSTPlayerWindowState> state = KSTPlayerWindowState::decode(saved);
        // A bad height does not make the whole state unreadable.
        QVERIFY(state);
        QCOMPARE(state->drawerHeight, height);
    }

    void singleWatchedMovieGoesToTheHistory_data()
    {
        QTest::addColumn<bool>("moveToHistory");
        QTest::newRow("to the history") << true;
        QTest::newRow("dropped") << false;
    }

    void singleWatchedMovieGoesToTheHistory()
    {
        QFETCH(bool, moveToHistory);
        // Whether a watched movie moves to the history is read from the settings when the state is
        // restored.
        m_defaults->setValue(KSTPlaybackSettingsKeys::MoveWatchedMoviesToHistory, moveToHistory);
        QByteArray saved;
        {
            auto rig = makeRig();
            const KSTMoviePtr movie = loadedMovie(m_clips.at(0));
            rig->controller->playlist().insertItems({movie}, 0);
            rig->controller->playlist().setSelectionIndexes({0});
            // Marked watched before encoding; the mark is kept in the per-movie user data, not in
            // the saved bytes.
            movie->markWatched();
            saved = rig->controller->encodeRestorableState();
        }
        // Written out so that the restoring window loads the movie as watched.
        KSTMovieUserInfoLibrary::shared().flushWrites();
        auto rig = makeRig();
        QVERIFY(rig->controller->restoreState(saved));
        // The only movie was watched, so on restore it leaves the playlist and the player has
        // nothing to play.
        QCOMPARE(rig->controller->playlist().count(), 0);
        QVERIFY(!rig->controller->player().movie());
        QCOMPARE(rig->controller->playlist().playlistHistory()->items().size(), moveToHistory ? 1 : 0);
        // Leave the clip unwatched for the other tests.
        loadedMovie(m_clips.at(0))->markUnwatched();
        KSTMovieUserInfoLibrary::shared().flushWrites();
    }

    void noDeviceLeavesTheAutomaticChoice()
    {
        // A window that lists no receiver.
        WindowRig saving(*m_defaults);
        // This rig is not given the test's receivers, so the saved state has no device to record.
        saving.controller->playlist().insertItems({loadedMovie(m_clips.at(0))}, 0);
        const QByteArray saved = saving.controller->encodeRestorableState();
        QVERIFY(!QCborValue::fromCbor(saved).toMap().contains(KSTPlayerWindowState::DeviceIDKey));
        auto rig = makeRig();
        QVERIFY(rig->controller->restoreState(saved));
        // With no saved device the window picks on its own, and its pick is the Kitchen.
        QTRY_COMPARE(rig->controller->player().remoteDevice(), m_kitchen);
    }

    // The saved device is chosen once it is listed, not before.
    void savedDeviceChosenOnceListed()
    {
        const QByteArray saved = savedState();
        // An empty receiver list at first, so the saved Living Room cannot be chosen during
        // restore.
        FakeDiscoveryManager later;
        WindowRig rig(*m_defaults);
        rig.environment.airplayManager = &later;
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        QVERIFY(rig.controller->restoreState(saved));
        // Nothing is chosen while the saved device is unlisted, not even the Kitchen.
        QVERIFY(!rig.controller->player().remoteDevice());
        later.setDevices({m_kitchen, m_livingRoom});
        // Once both are listed, the saved Living Room wins over the Kitchen that the window would
        // pick for itself.
        QTRY_COMPARE(rig.controller->player().remoteDevice(), m_livingRoom);
    }

    // Damaged states: a file that is no window state leaves the window empty; a bad value reads as none.
    void badInput_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QByteArray>("replacement"); // the whole file, when not empty
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QStringList>("movies");
        QTest::addColumn<int>("selection");
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<bool>("repeatOne");
        QTest::addColumn<int>("history");
        QTest::addColumn<bool>("savedPosition"); // else the selected movie's stored progress
        QTest::addColumn<QString>("device");

        const QStringList all{"a.mp4", "b.mp4", "c.mp4"};
        const QStringList none;
        const QString livingRoom = QStringLiteral("Living Room");
        const QString kitchen = QStringLiteral("Kitchen");
        const auto set = [](const QString &key, const QCborValue &value) {
            return Change([key, value](QCborMap &map) { map[key] = value; });
        };
        // Leaves the map as it is; used by rows that replace the whole file instead.
        const Change intact = [](QCborMap &) {};
        // A whole file that is no window state: the window stays empty.
        const auto unreadable = [&](const char *name, const Change &change, const QByteArray &replacement) {
            // Such rows expect restoreState to fail and leave the window empty: no movies, no
            // selection, flags off, no history.
            QTest::newRow(name) << change << replacement << false << none << -1 << false << false << 0 << false
                                << QString();
        };
        using S = KSTPlayerWindowState;

        // The untouched state restores everything that savedState put in.
        QTest::newRow("intact") << intact << QByteArray() << true << all << 2 << true << true << 2 << true
                                << livingRoom;
        // JSON text, which does not decode as a CBOR map.
        unreadable("not CBOR", intact, QByteArray("{\"format\": 1}"));
        // A marker: badInput then keeps only the first half of the saved bytes.
        unreadable("truncated", intact, QByteArray("truncate"));
        unreadable("a list at top level", intact, QCborValue(QCborArray{1, 2, 3}).toCbor());
        // A format number other than 1 makes the whole file unreadable, as does a format of the
        // wrong type or no format.
        unreadable("unknown format", set(S::FormatKey, 2), {});
        unreadable("format a string", set(S::FormatKey, QStringLiteral("1")), {});
        unreadable("no format", [](QCborMap &map) { map.remove(S::FormatKey); }, {});
        // A selection out of range reads as none, and the rest of the state is still restored.
        QTest::newRow("selection 99 of 3") << set(S::SelectionIndexKey, 99) << QByteArray() << true << all << -1 << true
                                           << true << 2 << false << livingRoom;
        QTest::newRow("selection -1") << set(S::SelectionIndexKey, -1) << QByteArray() << true << all << -1 << true
                                      << true << 2 << false << livingRoom;
        QTest::newRow("selection a string") << set(S::SelectionIndexKey, QStringLiteral("2")) << QByteArray() << true
                                            << all << -1 << true << true << 2 << false << livingRoom;
        // A position that is NaN, infinite, negative or a string is ignored, so the selected movie
        // keeps its stored 10 s.
        QTest::newRow("position NaN") << set(S::PositionKey, qQNaN()) << QByteArray() << true << all << 2 << true
                                      << true << 2 << false << livingRoom;
        QTest::newRow("position infinite") << set(S::PositionKey, qInf()) << QByteArray() << true << all << 2 << true
                                           << true << 2 << false << livingRoom;
        QTest::newRow("position -5") << set(S::PositionKey, -5.0) << QByteArray() << true << all << 2 << true << true
                                     << 2 << false << livingRoom;
        QTest::newRow("position a string") << set(S::PositionKey, QStringLiteral("42.5")) << QByteArray() << true << all
                                           << 2 << true << true << 2 << false << livingRoom;
        // Flags of the wrong type read as off, while a true boolean elsewhere is still honoured.
        QTest::newRow("flags not booleans") << Change([](QCborMap &map) {
            map[S::ShufflePlayKey] = 1;
            map[S::RepeatOneEnabledKey] = QStringLiteral("YES");
        }) << QByteArray() << true << all << 2
                                            << false << false << 2 << true << livingRoom;
        // The first movie is dropped, so c.mp4 moves from index 2 to 1 and the selection follows
        // it.
        QTest::newRow("one undecodable movie of 3, before the selection") << Change([](QCborMap &map) {
            setElement(map, S::MoviesKey, 0, QCborMap{{"$class", "KSTNothing"}});
        }) << QByteArray() << true << QStringList{"b.mp4", "c.mp4"} << 1 << true
                                                                          << true << 2 << true << livingRoom;
        // The selected movie itself cannot be decoded, so the two left have no selection.
        QTest::newRow("the selected movie undecodable")
            << Change([](QCborMap &map) { setElement(map, S::MoviesKey, 2, 17); }) << QByteArray() << true
            << QStringList{"a.mp4", "b.mp4"} << -1 << true << true << 2 << false << livingRoom;
        // A movie list of the wrong type gives no movies, but the flags, history and device still
        // come back.
        QTest::newRow("movies not a list") << set(S::MoviesKey, QStringLiteral("a.mp4")) << QByteArray() << true << none
                                           << -1 << true << true << 2 << false << livingRoom;
        // Only the undecodable history entry is dropped; e.mp4 remains.
        QTest::newRow("history entry undecodable")
            << Change([](QCborMap &map) { setElement(map, S::HistoryKey, 0, QCborMap()); }) << QByteArray() << true
            << all << 2 << true << true << 1 << true << livingRoom;
        // A device ID that is text or empty bytes matches no receiver, so the automatic choice of
        // the Kitchen stands.
        QTest::newRow("device ID not bytes") << set(S::DeviceIDKey, QString::fromLatin1(LivingRoomID)) << QByteArray()
                                             << true << all << 2 << true << true << 2 << true << kitchen;
        QTest::newRow("device ID empty") << set(S::DeviceIDKey, QByteArray()) << QByteArray() << true << all << 2
                                         << true << true << 2 << true << kitchen;
        // A bad geometry value spoils nothing else in the state.
        QTest::newRow("geometry not bytes")
            << set(S::GeometryKey, 5) << QByteArray() << true << all << 2 << true << true << 2 << true << livingRoom;
    }

    void badInput()
    {
        QFETCH(Change, change);
        QFETCH(QByteArray, replacement);
        QFETCH(bool, restored);
        QFETCH(QStringList, movies);
        QFETCH(int, selection);
        QFETCH(bool, shuffle);
        QFETCH(bool, repeatOne);
        QFETCH(int, history);
        QFETCH(bool, savedPosition);
        QFETCH(QString, device);

        // A fresh saved state per row, since each row edits it differently.
        const QByteArray saved = savedState();
        QByteArray bytes = changed(saved, change);
        // The truncate marker cuts the saved bytes in half; any other non-empty replacement stands
        // for the whole file.
        if (replacement == "truncate")
            bytes = saved.left(saved.size() / 2);
        else if (!replacement.isEmpty())
            bytes = replacement;

        auto rig = makeRig();
        KSTPlayerWindowController &window = *rig->controller;
        KSTError error;
        QCOMPARE(window.restoreState(bytes, &error), restored);
        // An error is filled in exactly when restoring fails.
        QCOMPARE(error.domain().isEmpty(), restored);
        QCOMPARE(titles(window), movies);
        // Widened to qint64 so that both sides of the comparison have the same type.
        QCOMPARE(window.playlist().selectionIndex(), qint64(selection));
        QCOMPARE(window.playlist().shufflePlay(), shuffle);
        QCOMPARE(window.playlist().repeatOneEnabled(), repeatOne);
        QCOMPARE(window.playlist().playlistHistory()->items().size(), history);
        // Without a usable saved position the selected movie's stored progress stands.
        if (window.player().movie())
            QCOMPARE(window.player().position(), savedPosition ? 42.5 : 10.0);
        // Even a partly damaged state never starts playback.
        QVERIFY(!window.player().isPlaying());
        // Device rows are checked only for restored windows; the name is compared because a pick
        // may come after restoreState returns.
        if (restored)
            QTRY_COMPARE(window.player().remoteDevice() ? window.player().remoteDevice()->name() : QString(), device);
    }
};

// Runs initTestCase once, then init before each row of every test slot, in the order they are
// declared.
QTEST_MAIN(TestPlayerWindowRestoration)
#include "tst_player_window_restoration.moc"
