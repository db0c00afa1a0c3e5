// Files dropped on a player window's root views (offscreen): the prompts and images the pane is given while a
// drag moves, which drags are taken, and what reaches the window's opener (loadURLs).

#include "FakeDiscoveryManager.h"
#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "cast/KSTChromecastDevice.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/drop/KSTPlayerWindowDraggingController.h"
#include "ui/drop/NVDragDelegationButton.h"
#include "ui/drop/NVDragDelegationView.h"

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

using namespace PlayerTestSupport;

namespace {

// The pane's side: what it was last told to show.
class RecordingPresenter final : public QObject, public KSTDraggingPromptPresenter
{
    Q_OBJECT

public:
    // Each override only overwrites its field, so an assertion sees the last value the controller
    // sent, not how often or in what order it was sent.
    void setPlaceholderDraggingPrompt(const QString &prompt) override { placeholderPrompt = prompt; }
    void setPlaceholderImage(const QString &imageName) override { placeholderImage = imageName; }
    void setDraggingInfoViewPrompt(const QString &prompt) override { infoPrompt = prompt; }
    void setDraggingInfoViewImage(const QString &imageName) override { infoImage = imageName; }
    void showDraggingInfoView(bool show) override { infoShown = show; }

    QString placeholderPrompt, placeholderImage, infoPrompt, infoImage;
    // Starts false, so a check that it is false after a drop passes both when the controller hid
    // the overlay and when it never showed it.
    bool infoShown = false;
};

// The window controller's side: the URLs opened.
class RecordingOpener final : public QObject, public KSTPlayerWindowDraggingDelegate
{
    Q_OBJECT

public:
    // Records every call with its URLs and flag, so a test can check that exactly one load
    // happened per accepted drop and that the flag matches the Alt state.
    void loadURLs(const QList<QUrl> &urls, bool alternateBehavior) override
    {
        calls << qMakePair(urls, alternateBehavior);
    }
    // Each pair holds the URLs in the order loadURLs received them, then the alternateBehavior
    // flag.
    QList<QPair<QList<QUrl>, bool>> calls;
};

// A cast receiver known by its service name only.
std::shared_ptr<KSTChromecastDevice> castReceiver(const QString &name)
{
    // The device is known only through a fake service of the cast type; its name is the text the
    // prompts show, as in "stream to Kitchen".
    return std::make_shared<KSTChromecastDevice>(
        std::make_unique<FakeNetService>(name, QStringLiteral("_googlecast._tcp.")));
}

} // namespace

// The temporary folder, defaults and key store live for the whole test case; each slot builds its
// own playlist, device controller and dragging controller on top of them.
class TestWindowDrops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placeholderFollowsTheDevice();
    void prompts_data();
    void prompts();
    void periodicUpdateReadsAlt();
    void withoutURLsNotEntered();
    void rowsOfThisWindowRefused();
    void buttonHandsOnItsDrags_data();
    void buttonHandsOnItsDrags();

private:
    // Turns a bare name into a local-file URL inside the temporary folder, where initTestCase
    // wrote the files.
    QUrl file(const QString &name) const { return QUrl::fromLocalFile(m_folder.filePath(name)); }

    QTemporaryDir m_folder;
    // Created in initTestCase rather than here, because the settings must be isolated into the
    // folder first.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    KSTMemoryKeyStore m_keys;
    // Built from m_keys, which is declared above it and is therefore constructed first; swapping
    // the two declarations would hand a not-yet-built store to the controller.
    KSTFairplayController m_fairplay{m_keys};
};

void TestWindowDrops::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Must run before makeDefaults, so the defaults file and any other settings land in the
    // temporary folder.
    isolateSettings(m_folder);
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("drops.ini")));
    // The drop rows only use these names; notes.txt is the one file that is neither a movie nor a
    // subtitle.
    for (const char *name : {"a.mkv", "b.mp4", "c.mkv", "one.srt", "two.srt", "notes.txt"})
        QVERIFY(KSTGeneratedClips::writeFile(m_folder.filePath(QString::fromUtf8(name)), "x"));
}

void TestWindowDrops::placeholderFollowsTheDevice()
{
    KSTPlaylist playlist(*m_defaults);
    FakeDiscoveryManager airplay, chromecast;
    const auto kitchen = castReceiver(QStringLiteral("Kitchen"));
    const auto lounge = std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(QStringLiteral("Lounge")),
                                                           m_keys, m_fairplay);
    chromecast.setDevices({kitchen});
    airplay.setDevices({lounge});
    KSTRemoteDevicesController devices(&airplay, &chromecast);
    KSTPlayerWindowDraggingController controller(playlist, &devices, *m_defaults);
    RecordingPresenter presenter;
    // No drag has happened yet, so the checks below show that setting the presenter alone pushes
    // the resting placeholder, here the generic text while no device is selected.
    controller.setPresenter(&presenter);
    QCOMPARE(presenter.placeholderPrompt, QStringLiteral("Drag movies here to stream to Apple TV or Chromecast"));
    QCOMPARE(presenter.placeholderImage, QStringLiteral("PlaceholderIcon"));
    // The controller receives no event here; the prompt and icon change only because the device
    // selection changed, and the icon depends on the kind of device.
    devices.setSelectedDevice(kitchen);
    QCOMPARE(presenter.placeholderPrompt, QStringLiteral("Drag movies here to stream to Kitchen"));
    QCOMPARE(presenter.placeholderImage, QStringLiteral("ChromecastIconLarge"));
    devices.setSelectedDevice(lounge);
    QCOMPARE(presenter.placeholderPrompt, QStringLiteral("Drag movies here to stream to Lounge"));
    QCOMPARE(presenter.placeholderImage, QStringLiteral("AirplayIconLarge"));
}

void TestWindowDrops::prompts_data()
{
    QTest::addColumn<int>("playlistCount");
    QTest::addColumn<bool>("replace"); // KSTReplacePlaylistWhenOpeningFiles
    QTest::addColumn<QStringList>("dropped");
    // Alt reaches the controller both through the modifier source and through the event modifiers,
    // so a row's result does not depend on which of the two is read.
    QTest::addColumn<bool>("alt");
    QTest::addColumn<bool>("accepted");
    // The placeholder's on an empty playlist, else the overlay's; a refused drag gets no overlay and leaves the
    // placeholder as it is at rest.
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("image");
    // Expected file names in the order loadURLs gets them, or empty when nothing may be loaded.
    QTest::addColumn<QStringList>("opened");

    // clang-format off
    QTest::newRow("one movie over an empty window")
        << 0 << false << QStringList{"a.mkv"} << false << true
        << "Drop movie here to stream to Kitchen" << "ChromecastIconLarge" << QStringList{"a.mkv"};
    // A worked case: from one.srt, a.mkv, notes.txt, b.mp4 the movies come first in their dropped
    // order, then the subtitle, and notes.txt is dropped, giving a.mkv, b.mp4, one.srt.
    QTest::newRow("movies and subtitles added")
        << 2 << false << QStringList{"one.srt", "a.mkv", "notes.txt", "b.mp4"} << false << true
        << "Drop movies to add to playlist" << "AddToPlaylistIcon" << QStringList{"a.mkv", "b.mp4", "one.srt"};
    // Alt inverts the setting: with replace off, Alt replaces; the next row shows that with
    // replace on, Alt adds.
    QTest::newRow("Alt with replace off replaces")
        << 2 << false << QStringList{"a.mkv", "b.mp4", "c.mkv"} << true << true
        << "Drop movies to replace current playlist" << "PlaylistIconLarge" << QStringList{"a.mkv", "b.mp4", "c.mkv"};
    QTest::newRow("Alt with replace on adds")
        << 2 << true << QStringList{"a.mkv"} << true << true
        << "Drop movie to add to playlist" << "AddToPlaylistIcon" << QStringList{"a.mkv"};
    // With one movie in the playlist, subtitles alone are offered to that movie instead of being
    // added as items.
    QTest::newRow("subtitles to the current movie")
        << 1 << false << QStringList{"one.srt", "two.srt"} << false << true
        << "Drop subtitles to add to current movie" << "SubtitleIconLarge" << QStringList{"one.srt", "two.srt"};
    // Refused and the playlist is empty, so the placeholder keeps its resting text and the icon of
    // the selected device.
    QTest::newRow("subtitles over an empty playlist")
        << 0 << false << QStringList{"one.srt"} << false << false
        << "Drag movies here to stream to Kitchen" << "ChromecastIconLarge" << QStringList{};
    // The http URL is not a local file and the text file is not media, so nothing is taken; the
    // playlist has an item, so the empty prompt and image are never compared.
    QTest::newRow("nothing acceptable")
        << 1 << false << QStringList{"notes.txt", "http://127.0.0.1:1/x.mkv"} << false << false
        << "" << "" << QStringList{};
    // clang-format on
}

void TestWindowDrops::prompts()
{
    QFETCH(int, playlistCount);
    QFETCH(bool, replace);
    QFETCH(QStringList, dropped);
    QFETCH(bool, alt);
    QFETCH(bool, accepted);
    QFETCH(QString, prompt);
    QFETCH(QString, image);
    QFETCH(QStringList, opened);
    // The defaults are shared by all rows, so each row writes the setting before building the
    // playlist and the controller.
    m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, replace);
    KSTPlaylist playlist(*m_defaults);
    QList<KSTMoviePtr> movies;
    // The count is all that matters here: the playlist holds playlistCount copies of the same
    // c.mkv.
    for (int i = 0; i < playlistCount; ++i)
        movies << KSTMovie::create(file(QStringLiteral("c.mkv")));
    playlist.insertItems(movies, 0);
    FakeDiscoveryManager chromecast;
    const auto kitchen = castReceiver(QStringLiteral("Kitchen"));
    chromecast.setDevices({kitchen});
    // No AirPlay discovery is given; a null manager is passed for it.
    KSTRemoteDevicesController devices(nullptr, &chromecast);
    devices.setSelectedDevice(kitchen);
    KSTPlayerWindowDraggingController controller(playlist, &devices, *m_defaults);
    RecordingPresenter presenter;
    RecordingOpener opener;
    controller.setPresenter(&presenter);
    controller.setDelegate(&opener);
    controller.setModifierSource([alt] { return alt ? Qt::AltModifier : Qt::NoModifier; });
    QWidget window;
    auto *view = new NVDragDelegationView(&window);
    view->setDraggingDestinationDelegate(&controller);
    window.resize(200, 200);
    view->resize(200, 200);
    window.show();

    QMimeData data;
    QList<QUrl> urls;
    for (const QString &name : dropped)
        urls << (name.contains(u':') ? QUrl(name) : file(name));
    data.setUrls(urls);
    const Qt::KeyboardModifiers modifiers = alt ? Qt::AltModifier : Qt::NoModifier;
    const QPoint point(50, 50);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view, &enter);
    // Entering accepts any drag that carries URLs, including those refused later; the real
    // decision comes with the move.
    QVERIFY(enter.isAccepted()); // decided at each move
    QVERIFY(controller.isDragging());
    QDragMoveEvent move(point, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view, &move);
    QCOMPARE(move.isAccepted(), accepted);
    // The overlay appears only over a non-empty playlist when the drag is accepted; over an empty
    // playlist the placeholder carries the prompt instead.
    QCOMPARE(presenter.infoShown, playlistCount > 0 && accepted);
    // A refused drag over a non-empty playlist shows no prompt, so there is nothing to compare in
    // that case.
    if (playlistCount == 0 || accepted) {
        QCOMPARE(playlistCount > 0 ? presenter.infoPrompt : presenter.placeholderPrompt, prompt);
        QCOMPARE(playlistCount > 0 ? presenter.infoImage : presenter.placeholderImage, image);
    }
    QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    // Whether accepted or not, the drop ends the drag and hides the overlay.
    QVERIFY(!controller.isDragging());
    QVERIFY(!presenter.infoShown);
    if (opened.isEmpty()) {
        QVERIFY(opener.calls.isEmpty());
        return;
    }
    QCOMPARE(opener.calls.size(), 1);
    QStringList names;
    for (const QUrl &url : opener.calls.first().first)
        names << url.fileName();
    QCOMPARE(names, opened);
    // alternateBehavior matches whether Alt was held, independent of the replace setting.
    QCOMPARE(opener.calls.first().second, alt);
}

void TestWindowDrops::periodicUpdateReadsAlt()
{
    m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, false);
    KSTPlaylist playlist(*m_defaults);
    playlist.insertItems({KSTMovie::create(file(QStringLiteral("c.mkv")))}, 0);
    KSTPlayerWindowDraggingController controller(playlist, nullptr, *m_defaults);
    RecordingPresenter presenter;
    controller.setPresenter(&presenter);
    bool alt = false;
    // Captured by reference, so flipping alt changes what the controller reads without sending any
    // drag event.
    controller.setModifierSource([&alt] { return alt ? Qt::AltModifier : Qt::NoModifier; });
    NVDragDelegationView view;
    view.setDraggingDestinationDelegate(&controller);
    QMimeData data;
    data.setUrls({file(QStringLiteral("a.mkv")), file(QStringLiteral("b.mp4"))});
    // The event itself never carries Alt; only the modifier source changes in this test.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    QCOMPARE(presenter.infoPrompt, QStringLiteral("Drop movies to add to playlist"));
    // Alt pressed while the pointer rests: no drag event, the periodic update sees it.
    alt = true;
    // Polled until it matches, so this passes only if the controller refreshes the prompt on its
    // own while the pointer stays still.
    QTRY_COMPARE(presenter.infoPrompt, QStringLiteral("Drop movies to replace current playlist"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    QVERIFY(!presenter.infoShown);
    alt = false;
    // Any refresh still running after the leave has time here to put the "add" prompt back; the
    // unchanged prompt shows the refreshes have stopped.
    QTest::qWait(600);
    QCOMPARE(presenter.infoPrompt, QStringLiteral("Drop movies to replace current playlist")); // no updates any more
}

void TestWindowDrops::withoutURLsNotEntered()
{
    KSTPlaylist playlist(*m_defaults);
    KSTPlayerWindowDraggingController controller(playlist, nullptr, *m_defaults);
    NVDragDelegationView view;
    view.setDraggingDestinationDelegate(&controller);
    QMimeData text;
    text.setText(QStringLiteral("a.mkv"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Plain text with no URLs is not entered at all, so no drag state starts.
    QApplication::sendEvent(&view, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!controller.isDragging());
}

// Rows dragged inside this window (known by their data) are refused with no overlay; the same rows dragged from
// another window are files, taken with the overlay.
void TestWindowDrops::rowsOfThisWindowRefused()
{
    // With replace on and no Alt, an accepted drop replaces the playlist, which is the prompt
    // expected below.
    m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
    KSTPlaylist playlist(*m_defaults);
    playlist.insertItems({KSTMovie::create(file(QStringLiteral("c.mkv")))}, 0);
    KSTPlayerWindowDraggingController controller(playlist, nullptr, *m_defaults);
    RecordingPresenter presenter;
    RecordingOpener opener;
    controller.setPresenter(&presenter);
    controller.setDelegate(&opener);
    // Builds two separate but identical payloads, so only their identity can tell this window's
    // rows from another window's.
    const auto rowData = [this] {
        auto data = std::make_unique<QMimeData>();
        data->setUrls({file(QStringLiteral("a.mkv"))});
        data->setData(QStringLiteral("com.norva.kestro.playlistIndexes"), "rows");
        return data;
    };
    const std::unique_ptr<QMimeData> ownRows = rowData();
    const std::unique_ptr<QMimeData> otherWindowsRows = rowData();
    // The own-drag test compares addresses, so only the exact ownRows object counts as this
    // window's drag.
    controller.setOwnDragTest([&ownRows](const QMimeData &data) { return &data == ownRows.get(); });
    NVDragDelegationView view;
    view.setDraggingDestinationDelegate(&controller);
    for (const QMimeData *rows : {ownRows.get(), otherWindowsRows.get()}) {
        const bool own = rows == ownRows.get();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, rows, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, rows, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QCOMPARE(move.isAccepted(), !own);
        QCOMPARE(presenter.infoShown, !own);
        if (!own)
            QCOMPARE(presenter.infoPrompt, QStringLiteral("Drop movie to replace current playlist"));
        QDropEvent drop(QPointF(6, 6), Qt::CopyAction, rows, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);
        QCOMPARE(drop.isAccepted(), !own);
        QVERIFY(!presenter.infoShown);
    }
    // Only the other window's rows reached the opener; the own rows were refused at the move and
    // again at the drop.
    QCOMPARE(opener.calls.size(), 1);
}

void TestWindowDrops::buttonHandsOnItsDrags_data()
{
    QTest::addColumn<bool>("withDelegate");
    QTest::newRow("with the window's drop handling") << true;
    QTest::newRow("without a delegate, a plain button") << false;
}

void TestWindowDrops::buttonHandsOnItsDrags()
{
    QFETCH(bool, withDelegate);
    KSTPlaylist playlist(*m_defaults);
    KSTPlayerWindowDraggingController controller(playlist, nullptr, *m_defaults);
    RecordingOpener opener;
    controller.setDelegate(&opener);
    NVDragDelegationButton button;
    if (withDelegate)
        button.setDraggingDestinationDelegate(&controller);
    QMimeData data;
    data.setUrls({file(QStringLiteral("a.mkv"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &enter);
    QCOMPARE(enter.isAccepted(), withDelegate);
    QCOMPARE(controller.isDragging(), withDelegate);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &drop);
    QCOMPARE(drop.isAccepted(), withDelegate);
    // One load through the controller when it is attached; none when the button has no delegate.
    QCOMPARE(opener.calls.size(), withDelegate ? 1 : 0);
}

QTEST_MAIN(TestWindowDrops)
#include "tst_window_drops.moc"
