// The player pane over a real player and playlist: the audio and subtitle button titles as the movie's choices
// and the served tracks change, the track menus its buttons pop up, the placeholder, hover, and the backdrop and
// artwork sampled at a few points.

#include "../support/ContrastRatio.h"
#include "PlayerRig.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTMovieViewController.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPopUpButton.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"
#include "ui/KSTWindowMoveHandle.h"
#include "ui/tracks/KSTMenuItemState.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace PlayerTestSupport;
using KSTContrastRatio::contrast;

namespace {

// Each of red, green and blue may differ by up to tolerance, 6 by default; alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A snapshot of one flat colour.
KSTSnapshotImagePtr flatSnapshot(const QColor &color)
{
    // A 160 × 90 image of one colour is encoded as PNG into memory, and those bytes are handed to
    // fromData.
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return KSTSnapshotImage::fromData(bytes);
}

} // namespace

class TestPlayerPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void audioButton_data();
    void audioButton();
    void subtitleButton_data();
    void subtitleButton();
    void popUpsOpenTrackMenus();
    void placeholderAndHover();
    void onlyADragMovesTheWindow_data();
    void onlyADragMovesTheWindow();
    void altShowsStopWhileActive();
    void backdrop_data();
    void backdrop();
    void artwork();
    void artworkDirection_data();
    void artworkDirection();
    void quickChangesAndLateSnapshot();
    void trackTitlesTakeTheRoom_data();
    void trackTitlesTakeTheRoom();
    void scrubberTrackStandsOut_data();
    void scrubberTrackStandsOut();

private:
    // Called anew wherever a test needs a movie; tests that need separate playlist items call it
    // more than once.
    KSTMoviePtr movie() const { return loadedMovie(m_clip); }

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestPlayerPane::initTestCase()
{
    KSTUIAnimation::setEnabled(false);
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("clip.mkv"));
    // The expected titles below rely on what this clip carries: audio tracks titled "English,
    // stereo" and "5.1", and subtitle tracks shown as "English", "Track 2" and "clip.srt".
    QVERIFY(KSTGeneratedClips::makeMultiTrackClip(m_clip, QStringLiteral("320x240"), 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("player.ini")));
}

// Rows: automatic shows the served track, or "No audio track selected" when nothing is served; no
// tracks at all disables the button; an explicit index shows that track even when nothing is
// served, an unnamed one as "Track 2", one-based; an index past the end reads as nothing selected.
void TestPlayerPane::audioButton_data()
{
    QTest::addColumn<QString>("tracks"); // "clip", "none", "unnamed"
    QTest::addColumn<quint64>("selected");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("enabled");
    // Copied into a quint64 because each value streamed into a row must have exactly its column's
    // type.
    const quint64 automatic = KSTMovieTrackIndexAutomatic;
    QTest::newRow("automatic, served") << "clip" << automatic << true << "English, stereo" << true;
    QTest::newRow("automatic, none served") << "clip" << automatic << false << "No audio track selected" << true;
    QTest::newRow("automatic, no tracks") << "none" << automatic << false << "No audio tracks" << false;
    QTest::newRow("index 1") << "clip" << quint64(1) << false << "5.1" << true;
    QTest::newRow("index 1 without a name") << "unnamed" << quint64(1) << false << "Track 2" << true;
    QTest::newRow("index 7 of 2") << "clip" << quint64(7) << false << "No audio track selected" << true;
}

void TestPlayerPane::audioButton()
{
    QFETCH(QString, tracks);
    QFETCH(quint64, selected);
    QFETCH(bool, served);
    QFETCH(QString, title);
    QFETCH(bool, enabled);
    PlayerRig rig(*m_defaults);
    KSTPlayerViewController pane;
    pane.setPlayer(&rig.player);
    const KSTMoviePtr m = movie();
    if (tracks == QLatin1String("none")) {
        // "none" empties the movie's audio tracks.
        m->setAudioTracks({});
    } else if (tracks == QLatin1String("unnamed")) {
        // "unnamed" keeps the first track and adds one whose fields set only the container, so it
        // carries no name.
        KSTTrackFields fields;
        fields.container = m->urlReference();
        m->setAudioTracks({m->audioTracks().first(), KSTAudioTrack::create(fields, 5)});
    }
    m->setSelectedAudioTrackIndex(selected);
    // A factory returning null means no playback session is made, so the player serves no audio
    // track, as checked just after.
    if (!served)
        rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    rig.player.setMovie(m);
    QCOMPARE(bool(rig.player.playbackAudioTrack()), served);
    QCOMPARE(pane.audioTrackButton()->text(), title);
    QCOMPARE(pane.audioTrackButton()->isEnabled(), enabled);
}

// Rows: "Off" for off, "Auto" for automatic or for an index past the end, "No subtitles" when the
// movie has no subtitle tracks, else the track's language, its one-based number, or the sidecar's
// file name.
void TestPlayerPane::subtitleButton_data()
{
    QTest::addColumn<quint64>("selected");
    QTest::addColumn<int>("tracks"); // how many of the movie's subtitle tracks to keep; -1 all
    QTest::addColumn<QString>("title");
    const quint64 automatic = KSTMovieTrackIndexAutomatic;
    QTest::newRow("off") << KSTMovieSubtitleTrackIndexOff << -1 << "Off";
    QTest::newRow("automatic, none served") << automatic << -1 << "Auto";
    QTest::newRow("automatic, no tracks") << automatic << 0 << "No subtitles";
    QTest::newRow("embedded English") << quint64(0) << -1 << "English";
    QTest::newRow("embedded without language") << quint64(1) << -1 << "Track 2";
    QTest::newRow("sidecar file") << quint64(2) << -1 << "clip.srt";
    QTest::newRow("out of range") << quint64(9) << -1 << "Auto";
}

void TestPlayerPane::subtitleButton()
{
    QFETCH(quint64, selected);
    QFETCH(int, tracks);
    QFETCH(QString, title);
    PlayerRig rig(*m_defaults);
    // No session is ever made, so nothing is served and automatic reads "Auto" rather than a
    // track's name.
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlayerViewController pane;
    pane.setPlayer(&rig.player);
    const KSTMoviePtr m = movie();
    // mid(0, tracks) keeps the first tracks entries, so 0 leaves none; -1 leaves the list as it
    // is.
    if (tracks >= 0)
        m->setSubtitleTracks(m->subtitleTracks().mid(0, tracks));
    rig.player.setMovie(m);
    // The selection changes after setMovie, so the button's title must follow later changes of the
    // movie.
    m->setSelectedSubtitleTrackIndex(selected);
    QCOMPARE(pane.subtitlesButton()->text(), title);
}

void TestPlayerPane::popUpsOpenTrackMenus()
{
    PlayerRig rig(*m_defaults);
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.show();
    pane.setPlayer(&rig.player);
    // Without a movie nothing opens.
    pane.subtitlesButton()->click();
    pane.audioTrackButton()->click();
    // Without a movie neither click makes a track menu.
    QVERIFY(!pane.trackMenu());

    const KSTMoviePtr m = movie();
    rig.player.setMovie(m);
    // Off is selected first so that the Off item must be shown as On.
    m->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
    pane.subtitlesButton()->click();
    auto *menu = qobject_cast<KSTMovieSubtitleTracksMenu *>(pane.trackMenu());
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // The menu is expected at the button's bottom-left in screen coordinates, 8 px below the
    // button.
    const QPoint below = pane.subtitlesButton()->mapToGlobal(QPoint(0, pane.subtitlesButton()->height() + 8));
    QCOMPARE(menu->pos(), below);
    QAction *english = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("Off"))
            QCOMPARE(KSTMenuItemStates::of(action), KSTMenuItemState::On);
        // The menu's items use longer titles than the button: "Track 1 (English)" here, "English"
        // on the button.
        if (action->text() == QLatin1String("Track 1 (English)"))
            english = action;
    }
    QVERIFY(english);
    english->trigger();
    // Triggering the item selects index 0 on the movie, and the button's title follows.
    QCOMPARE(m->selectedSubtitleTrackIndex(), quint64(0));
    QCOMPARE(pane.subtitlesButton()->text(), QStringLiteral("English"));
    menu->close();

    pane.audioTrackButton()->click();
    QVERIFY(pane.trackMenu());
    // The second action of the audio menu selects the track titled "5.1".
    pane.trackMenu()->actions().at(1)->trigger();
    QCOMPARE(pane.audioTrackButton()->text(), QStringLiteral("5.1"));
}

void TestPlayerPane::placeholderAndHover()
{
    PlayerRig rig(*m_defaults);
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.show();
    pane.setPlayer(&rig.player);
    // The placeholder shows only while the player has no movie.
    QVERIFY(pane.placeholderView()->isVisibleTo(&pane));
    rig.player.setMovie(movie());
    QVERIFY(!pane.placeholderView()->isVisibleTo(&pane));
    QCOMPARE(pane.titleLabel()->text(), QStringLiteral("clip.mkv"));
    QCOMPARE(pane.durationLabel()->text(), QStringLiteral("00:02"));

    KSTScrubber *scrubber = pane.playerControlsViewController()->scrubber();
    // An enter event sent straight to the pane stands for the pointer coming in: the pop-up arrows
    // and the scrubber bar go to full, and a leave event takes them back to zero.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&pane, &enter);
    QCOMPARE(pane.audioTrackButton()->arrowOpacity(), 1.0);
    QCOMPARE(pane.subtitlesButton()->arrowOpacity(), 1.0);
    QCOMPARE(scrubber->relativeBarHeight(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&pane, &leave);
    QCOMPARE(pane.audioTrackButton()->arrowOpacity(), 0.0);
    QCOMPARE(scrubber->relativeBarHeight(), 0.0);

    // Every popover of the window opens above the device button.
    using PopoverType = KSTPlayerWindowPopoverManager::PopoverType;
    // Both popover types are anchored to the whole devices button and open from its top edge.
    for (const PopoverType type : {PopoverType::Playlist, PopoverType::Device}) {
        const KSTPopoverPresentationProperties anchor = pane.presentationPropertiesForPopoverType(type);
        QCOMPARE(anchor.positioningView.data(), pane.devicesButton());
        QCOMPARE(anchor.positioningRect, pane.devicesButton()->rect());
        QCOMPARE(anchor.preferredEdge, KSTPopoverPresentationProperties::Edge::Top);
    }

    // Without a movie the buttons keep their titles.
    const QString audio = pane.audioTrackButton()->text();
    rig.player.setMovie(nullptr);
    // Clearing the movie brings the placeholder back but leaves the audio button's title as it
    // was.
    QVERIFY(pane.placeholderView()->isVisibleTo(&pane));
    QCOMPARE(pane.audioTrackButton()->text(), audio);
}

void TestPlayerPane::altShowsStopWhileActive()
{
    PlayerRig rig(*m_defaults);
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.show();
    pane.activateWindow();
    // Key events reach the pane only once it is the active window.
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    pane.setPlayer(&rig.player);
    rig.player.setMovie(movie());
    rig.player.setPlaying(true);
    KSTPlayerControlsViewController *controls = pane.playerControlsViewController();
    QCOMPARE(controls->playButtonIconName(), QStringLiteral("PauseIcon"));
    // Alt is pressed with no modifiers held and released with Alt held, as a real key press and
    // release report them.
    QTest::keyPress(&pane, Qt::Key_Alt, Qt::NoModifier);
    QCOMPARE(controls->playButtonIconName(), QStringLiteral("StopIcon"));
    QTest::keyRelease(&pane, Qt::Key_Alt, Qt::AltModifier);
    QCOMPARE(controls->playButtonIconName(), QStringLiteral("PauseIcon"));

    // Alt let go while another window is active: the deactivation already cleared it.
    QTest::keyPress(&pane, Qt::Key_Alt, Qt::NoModifier);
    QCOMPARE(controls->playButtonIconName(), QStringLiteral("StopIcon"));
    QWidget other;
    other.show();
    other.activateWindow();
    // Activating another window deactivates the pane, which clears the modifiers; activation is
    // asynchronous, hence the wait.
    QTRY_COMPARE(controls->playButtonIconName(), QStringLiteral("PauseIcon"));
    QTest::keyRelease(&other, Qt::Key_Alt, Qt::AltModifier);
    // Releasing Alt over the other window changes nothing, since Pause was already back.
    QCOMPARE(controls->playButtonIconName(), QStringLiteral("PauseIcon"));
}

void TestPlayerPane::onlyADragMovesTheWindow_data()
{
    QTest::addColumn<QList<QPoint>>("path"); // where the pointer goes with the button held, from the press
    QTest::addColumn<bool>("desktopMoves");  // the window system carries out moves
    QTest::addColumn<int>("moveRequests");
    QTest::addColumn<QPoint>("moved"); // by the window itself
    // The drag ends 30, 10 from the press; the wobble's steps stay within a few pixels of it.
    const QList<QPoint> drag{{4, 0}, {12, 0}, {30, 10}};
    QTest::newRow("a tap") << QList<QPoint>{} << true << 0 << QPoint();
    QTest::newRow("a tap, no moves by the desktop") << QList<QPoint>{} << false << 0 << QPoint();
    QTest::newRow("a click that wobbles") << QList<QPoint>{{3, 2}, {-2, 1}} << true << 0 << QPoint();
    QTest::newRow("a drag: the desktop moves it") << drag << true << 1 << QPoint();
    QTest::newRow("a drag: the window follows the pointer") << drag << false << 1 << QPoint(30, 10);
}

// The backdrop moves the window as a title bar does, but only once the pointer has gone past the drag distance
// with the button held: a press and release (a touchpad tap) or a click that wobbles a little leave the window
// where it is, and the pointer moving afterwards with no button held takes nothing with it.
void TestPlayerPane::onlyADragMovesTheWindow()
{
    QFETCH(QList<QPoint>, path);
    QFETCH(bool, desktopMoves);
    QFETCH(int, moveRequests);
    QFETCH(QPoint, moved);
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    int requests = 0;
    // Each request for this pane's window is counted, and returning desktopMoves tells the handle
    // whether the window system took the move; when false the window moves itself.
    pane.windowMoveHandle().setSystemMove([&](QWindow &window) {
        if (&window == pane.windowHandle())
            ++requests;
        return desktopMoves;
    });
    const QPoint start = pane.pos();
    // The pointer goes where the desktop has it, wherever the window has moved to meanwhile.
    const QPoint pressed = pane.mapToGlobal(QPoint(320, 150)); // the backdrop, over the placeholder
    QTest::mousePress(&pane, Qt::LeftButton, {}, pane.mapFromGlobal(pressed));
    for (const QPoint &step : path)
        QTest::mouseMove(&pane, pane.mapFromGlobal(pressed + step));
    // A tap releases at the press point; otherwise at the path's last point.
    const QPoint released = pressed + (path.isEmpty() ? QPoint() : path.last());
    QTest::mouseRelease(&pane, Qt::LeftButton, {}, pane.mapFromGlobal(released));
    // A move after release with no button held must neither request a move nor shift the window.
    QTest::mouseMove(&pane, pane.mapFromGlobal(released + QPoint(40, 40)));
    QCOMPARE(requests, moveRequests);
    // The window's own travel: 30, 10 when it follows the pointer, none when the desktop moves it
    // or there was no drag.
    QCOMPARE(pane.pos() - start, moved);
}

void TestPlayerPane::backdrop_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    // Both rows fit a radius of the larger of half the width and the height: 800 / 2 = 400 over
    // 200, and 500 over 300 / 2.
    QTest::newRow("wide") << QSize(800, 200) << 400;
    QTest::newRow("tall") << QSize(300, 500) << 500;
}

void TestPlayerPane::backdrop()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    KSTPlayerBackgroundView view;
    view.resize(size);
    const QImage image = view.grab().toImage();
    // The corners at the top are the base colour and the bottom centre the glow colour; half is
    // their midpoint, e.g. red (0x1A + 0x3F) / 2 = 0x2C.
    const QColor base(0x1A, 0x1A, 0x25);
    const int w = size.width();
    const int h = size.height();
    QVERIFY(near(image.pixelColor(0, 0), base));
    QVERIFY(near(image.pixelColor(w - 1, 0), base));
    QVERIFY(near(image.pixelColor(w / 2, h - 1), QColor(0x3F, 0x46, 0x5A)));
    // Half-way along the radius the glow is half-way between the two colours; past the radius it is gone.
    const QColor half(0x2C, 0x30, 0x3F);
    const bool wide = w / 2 > h;
    // When half the width exceeds the height the glow is measured along the bottom edge, (600,
    // 199) for 800 × 200; otherwise straight up from the bottom centre, (150, 249) for 300 × 500.
    const QPoint halfWay = wide ? QPoint(w / 2 + radius / 2, h - 1) : QPoint(w / 2, h - 1 - radius / 2);
    QVERIFY(near(image.pixelColor(halfWay), half, 8));
    // One more point far from the glow: the bottom-right corner when wide, the top-left corner
    // when tall.
    QVERIFY(near(image.pixelColor(wide ? QPoint(w - 1, h - 1) : QPoint(0, 0)), base));
}

void TestPlayerPane::artwork()
{
    const KSTMoviePtr m = movie();
    m->setSnapshotImage(flatSnapshot(QColor(200, 40, 40)));
    KSTMovieViewController view;
    view.resize(320, 180);
    // A red snapshot in a 320 × 180 view: near black at the top-left, while at the bottom-right
    // red keeps above 120 and green below 40.
    view.setMovie(m, KSTMovieViewController::Forward);
    QImage image = view.grab().toImage();
    // Darkened from black at the top-left to 30 % black at the bottom-right.
    QVERIFY(qGray(image.pixel(2, 2)) < 10);
    const QColor corner = image.pixelColor(317, 177);
    QVERIFY(corner.red() > 120 && corner.green() < 40);

    // A movie that needs reloading is grey; colour again when cleared.
    m->setNeedsReload(true);
    image = view.grab().toImage();
    // Red equal to blue at the same pixel means the frame has lost its colour.
    QCOMPARE(image.pixelColor(317, 177).red(), image.pixelColor(317, 177).blue());
    m->setNeedsReload(false);
    QVERIFY(view.grab().toImage().pixelColor(317, 177).red() > 120);

    // After a resize the frame fills the new size.
    view.resize(640, 200);
    QVERIFY(view.grab().toImage().pixelColor(637, 197).red() > 120);
}

void TestPlayerPane::artworkDirection_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("frames");
    // frames is the count right after the change: two while different items slide past each other,
    // one when there was no movie before or the same one is chosen again.
    QTest::newRow("later item") << 0 << 1 << 2;
    QTest::newRow("earlier item") << 1 << 0 << 2;
    QTest::newRow("no movie before") << -1 << 0 << 1;
    QTest::newRow("same movie") << 0 << 0 << 1;
}

void TestPlayerPane::artworkDirection()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, frames);
    // Animations are switched on just for this test and off again at its end, so later tests keep
    // seeing results at once.
    KSTUIAnimation::setEnabled(true);
    PlayerRig rig(*m_defaults);
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlaylist playlist(*m_defaults);
    const QList<KSTMoviePtr> movies{movie(), movie()};
    playlist.insertItems(movies, 0);
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.setPlaylist(&playlist);
    pane.setPlayer(&rig.player);
    if (from >= 0) {
        playlist.selectItemAtIndex(from);
        rig.player.setMovie(movies[from]);
    }
    // Even with no movie set, one frame is expected once things settle.
    QTRY_COMPARE(pane.movieViewController()->frameCount(), 1);
    playlist.selectItemAtIndex(to);
    rig.player.setMovie(movies[to]);
    QCOMPARE(pane.movieViewController()->frameCount(), frames);
    // The outgoing frame is gone once the slide ended.
    QTRY_COMPARE(pane.movieViewController()->frameCount(), 1);
    KSTUIAnimation::setEnabled(false);
}

void TestPlayerPane::quickChangesAndLateSnapshot()
{
    KSTUIAnimation::setEnabled(true);
    const QList<KSTMoviePtr> movies{movie(), movie(), movie()};
    KSTMovieViewController view;
    view.resize(320, 180);
    view.setMovie(movies[0], KSTMovieViewController::Forward);
    view.setMovie(movies[1], KSTMovieViewController::Forward);
    view.setMovie(movies[2], KSTMovieViewController::Backward);
    // Three quick changes with animations on stack three frames, which reduce to one once the
    // slides end.
    QCOMPARE(view.frameCount(), 3);
    QTRY_COMPARE(view.frameCount(), 1);

    // A frame made later shows at once, without a slide.
    QVERIFY(view.currentImage().isNull());
    movies[2]->setSnapshotImage(flatSnapshot(QColor(40, 200, 40)));
    // A snapshot that arrives later fills the existing frame without adding a second one for a
    // slide.
    QCOMPARE(view.frameCount(), 1);
    QVERIFY(!view.currentImage().isNull());
    KSTUIAnimation::setEnabled(false);
}

// The slots defined below are declared in the class, so moc registers them and they run as tests
// like the rest.
QTEST_MAIN(TestPlayerPane)
#include "tst_player_pane.moc"

// The track titles take the room the pane has: whole at 1 000 px, and at the narrowest pane at least their first
// word, whatever the device's name; the titles, icons and buttons never overlap.
void TestPlayerPane::trackTitlesTakeTheRoom_data()
{
    // 0 stands for the pane's minimum width, as used just below.
    QTest::addColumn<int>("width"); // 0: the narrowest
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("whole");
    QTest::newRow("1000, no device") << 1000 << QString() << true;
    QTest::newRow("1000, long device name")
        << 1000 << QStringLiteral("The Television in the Living Room Beside the Window") << true;
    QTest::newRow("narrowest, no device") << 0 << QString() << false;
    QTest::newRow("narrowest, long device name")
        << 0 << QStringLiteral("The Television in the Living Room Beside the Window") << false;
}

void TestPlayerPane::trackTitlesTakeTheRoom()
{
    QFETCH(int, width);
    QFETCH(QString, device);
    QFETCH(bool, whole);
    PlayerRig rig(*m_defaults);
    KSTPlayerViewController pane;
    // Width 0 resizes the pane to its minimumWidth.
    pane.resize(width > 0 ? width : pane.minimumWidth(), 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setPlayer(&rig.player);
    pane.setDeviceName(device);
    const KSTMoviePtr m = movie();
    m->setSelectedAudioTrackIndex(0);
    rig.player.setMovie(m);
    // The subtitle tracks are emptied after setMovie, so the subtitle button must pick up "No
    // subtitles" from the later change.
    m->setSubtitleTracks({});
    QCOMPARE(pane.subtitlesButton()->text(), QStringLiteral("No subtitles"));
    QCOMPARE(pane.audioTrackButton()->text(), QStringLiteral("English, stereo"));

    for (KSTPopUpButton *button : {pane.audioTrackButton(), pane.subtitlesButton()}) {
        // shownTitle is the title as drawn, which may be shortened when room is short; text stays
        // the whole title.
        const QString shown = button->shownTitle();
        if (whole) {
            QCOMPARE(shown, button->text());
        } else {
            // The first word ends at a space or a comma: "English, stereo" gives "English" and "No
            // subtitles" gives "No".
            const QString firstWord = button->text().section(QRegularExpression(QStringLiteral("[ ,]")), 0, 0);
            QVERIFY2(shown.startsWith(firstWord), qPrintable(shown));
        }
        QVERIFY(pane.rect().contains(button->geometry()));
    }
    const QList<QWidget *> row = {pane.audioTrackButton(), pane.subtitlesButton(), pane.playlistButton(),
                                  pane.devicesButton()};
    // j starts after i, so each of the six pairs of the four buttons is checked once.
    for (qsizetype i = 0; i < row.size(); ++i)
        for (qsizetype j = i + 1; j < row.size(); ++j)
            QVERIFY(!row[i]->geometry().intersects(row[j]->geometry()));
}

// The scrubber's track stands out from the transport strip by 3:1, its played part and the rest, thin at rest and
// grown while active: measured from the drawn pane against the strip just above the bar.
void TestPlayerPane::scrubberTrackStandsOut_data()
{
    QTest::addColumn<bool>("active");
    QTest::newRow("at rest") << false;
    QTest::newRow("active") << true;
}

void TestPlayerPane::scrubberTrackStandsOut()
{
    QFETCH(bool, active);
    PlayerRig rig(*m_defaults);
    rig.player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setPlayer(&rig.player);
    rig.player.setMovie(movie());
    // The clip's length shows as 00:02, so position 1 puts the knob between the samples at a
    // quarter and three quarters: one on the played part, one on the rest.
    rig.player.setPosition(1);
    KSTScrubber *scrubber = pane.playerControlsViewController()->scrubber();
    QVERIFY(scrubber->isEnabled());
    pane.playerControlsViewController()->setScrubberActive(active, false);

    const QImage image = pane.grab().toImage();
    // The bar's rectangle in pane coordinates; the track is read at its bottom row and the strip 2
    // px above its top.
    const QRect bar(scrubber->mapTo(&pane, QPoint(0, 0)), scrubber->size());
    for (const double along : {0.25, 0.75}) {
        const int x = bar.left() + int(bar.width() * along);
        const QColor track = image.pixelColor(x, bar.bottom());
        const QColor strip = image.pixelColor(x, bar.top() - 2);
        const double ratio = contrast(track, strip);
        // The failure message gives the ratio to two decimals and the fraction along the bar where
        // it was measured.
        QVERIFY2(ratio >= 3, qPrintable(QStringLiteral("%1:1 at %2").arg(ratio, 0, 'f', 2).arg(along)));
    }
}
