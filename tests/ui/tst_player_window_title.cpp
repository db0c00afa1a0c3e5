/*
 * Checks the title and represented file that the title controller derives from the playlist's
 * selection, the playlist's length and the chosen remote device. It also checks that both values
 * reach the native window. Each data row builds a real window controller over shared defaults and
 * makes movies from copies of one generated clip. It then selects one, lists fake discovered
 * devices and picks the first, and may delete the selected movie's file before polling the
 * controller. A second test checks that a burst of playlist changes within one event-loop turn
 * yields a single title update.
 */
#include "FakeDiscoveryManager.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/window/KSTPlayerWindowTitleController.h"

#include <QFile>
#include <QSignalSpy>
#include <QWindow>

using namespace PlayerTestSupport;

// The player window's title and represented file, as the movie, its place in the playlist and the receivers
// change.
class TestPlayerWindowTitle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // As a member it outlives every test, so the probe-only tools stay on disk while movies load.
    QTemporaryDir m_tools;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // The generated clip; movieNamed copies it under each name a data row asks for.
    QString m_clip;

    // A loaded movie of a copy of the clip under `name`; an "http:" name makes an HTTP movie, not loaded.
    KSTMoviePtr movieNamed(const QString &name)
    {
        // An HTTP name becomes a movie straight from its URL: no copy is made, nothing is loaded
        // and there is no local file to represent.
        if (name.startsWith(QLatin1String("http:")))
            return KSTMovie::create(QUrl(name));
        const QString path = m_folder.filePath(name);
        // A copy left by an earlier data row is reused, so "x.mp4" and "A.mp4" are made once; a
        // failed copy returns null, which title() fails on.
        if (!QFile::exists(path) && !QFile::copy(m_clip, path))
            return nullptr;
        return loadedMovie(path);
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        m_clip = m_folder.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeClip(m_clip, 2));
        m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("settings.ini")));
        // Set once, before any rig reads the defaults, for every test sharing them.
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
    }

    void title_data()
    {
        QTest::addColumn<QStringList>("movies");
        QTest::addColumn<int>("selection");
        QTest::addColumn<QStringList>("devices"); // listed; the first is chosen
        QTest::addColumn<bool>("vanish");         // the selected movie's file is deleted
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file"); // the represented file's name

        const QStringList no;
        const QStringList twoDevices{"Living Room", "Kitchen"};
        QTest::newRow("no movie") << no << -1 << no << false << "Kestro"
                                  << "";
        // The chosen device follows an em dash even with no movie selected.
        QTest::newRow("no movie, a device of two") << no << -1 << twoDevices << false << "Kestro — Living Room"
                                                   << "";
        // A single movie gets no "1 of 1" counter, and with one device listed its name is left
        // out.
        QTest::newRow("one movie, one device")
            << QStringList{"a.mkv"} << 0 << QStringList{"Living Room"} << false << "a.mkv"
            << "a.mkv";
        // The counter is the 1-based selection over the count: index 1 of 3 gives "(2 of 3)"; the
        // name keeps its case.
        QTest::newRow("second of three, a device of two")
            << QStringList{"x.mp4", "A.mp4", "y.mp4"} << 1 << twoDevices << false << "A.mp4 (2 of 3) — Living Room"
            << "A.mp4";
        QTest::newRow("three, none selected") << QStringList{"x.mp4", "A.mp4", "y.mp4"} << -1 << no << false << "Kestro"
                                              << "";
        QTest::newRow("HTTP movie") << QStringList{"http://127.0.0.1:9/remote.mp4"} << 0 << no << false << "remote.mp4"
                                    << "";
        // After deletion the title still names the file, but the represented file is empty.
        QTest::newRow("vanished file") << QStringList{"gone.mp4"} << 0 << no << true << "gone.mp4"
                                       << "";
        // Qt reads "[*]" in a window title as the modified-state placeholder; here it must appear
        // verbatim in the title and the file.
        QTest::newRow("Qt's modified marker in the name")
            << QStringList{"x[*].mkv", "b[*][*].mp4"} << 0 << no << false << "x[*].mkv (1 of 2)"
            << "x[*].mkv";
    }

    void title()
    {
        QFETCH(QStringList, movies);
        QFETCH(int, selection);
        QFETCH(QStringList, devices);
        QFETCH(bool, vanish);
        QFETCH(QString, title);
        QFETCH(QString, file);

        FakeDiscoveryManager airplay;
        WindowRig rig(*m_defaults);
        rig.environment.airplayManager = &airplay;
        // Built only after the environment points at the fake, so the controller uses it.
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        KSTPlayerWindowController &window = *rig.controller;
        // winId() forces a native window, so windowHandle() is not null at the final comparison.
        window.window()->winId();

        QList<KSTMoviePtr> items;
        for (const QString &name : movies) {
            items << movieNamed(name);
            QVERIFY(items.last());
        }
        window.playlist().insertItems(items, 0);
        window.playlist().setSelectionIndexes(selection < 0 ? KSTIndexSet() : KSTIndexSet{selection});
        KSTRemoteDeviceSet listed;
        std::shared_ptr<TestDevice> chosen;
        for (const QString &name : devices) {
            const std::shared_ptr<TestDevice> device = TestDevice::create(name, name.toUtf8());
            listed.insert(device);
            // Only the first name becomes the chosen device; the whole set goes to the fake.
            if (!chosen)
                chosen = device;
        }
        airplay.setDevices(listed);
        if (chosen) {
            QTRY_COMPARE(partOf<KSTRemoteDevicesController>(window).devices().size(), size_t(devices.size()));
            partOf<KSTRemoteDeviceSelectionController>(window).selectDevice(chosen);
            QTRY_COMPARE(window.player().remoteDevice(), chosen);
        }
        if (vanish) {
            // The file is removed, then the test waits until the movie empties its URL reference.
            QVERIFY(QFile::remove(items.at(selection)->urlReference()->url().toLocalFile()));
            QTRY_VERIFY(items.at(selection)->urlReference()->url().isEmpty());
        }

        // Polled, since the controller updates on a later event-loop turn.
        QTRY_COMPARE(partOf<KSTPlayerWindowTitleController>(window).representedURL().fileName(), file);
        QTRY_COMPARE(partOf<KSTPlayerWindowTitleController>(window).title(), title);
        QCOMPARE(window.window()->windowHandle()->title(), title);
        QCOMPARE(QFileInfo(window.window()->windowFilePath()).fileName(), file);
    }

    // Ten changes in one turn of the event loop give one update.
    void changesCoalesce()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        // Lets the window's first update pass before the spy attaches.
        QTest::qWait(0);
        QSignalSpy updated(&partOf<KSTPlayerWindowTitleController>(window),
                           &KSTPlayerWindowTitleController::windowTitleUpdated);
        const KSTMoviePtr movie = movieNamed(QStringLiteral("a.mkv"));
        for (int i = 0; i < 10; ++i)
            window.playlist().insertItems({KSTMovie::create(movie->urlReference()->url())}, i);
        QTRY_COMPARE(updated.size(), 1);
        // A further loop turn must bring no second update.
        QTest::qWait(0);
        QCOMPARE(updated.size(), 1);
        // None of the inserted movies is selected, so the title stays bare.
        QCOMPARE(partOf<KSTPlayerWindowTitleController>(window).title(), QStringLiteral("Kestro"));
    }
};

QTEST_MAIN(TestPlayerWindowTitle)
#include "tst_player_window_title.moc"
