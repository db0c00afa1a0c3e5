// The transport strip over a real player and playlist with a scripted receiver session: the play icon and its words
// with and without Alt, the enabled buttons, the "Connecting"/"Loading" status through the session's states, the time
// labels, a drag of the scrubber that seeks once, on release, and the scrubber as a slider to screen readers.

#include "PlayerRig.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTAnimatedTextField.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace PlayerTestSupport;

// Each private slot is one test and each _data slot feeds rows to the slot of the same name;
// initTestCase runs once first and fills the fields that every test then shares.
class TestPlayerControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playIcon_data();
    void playIcon();
    void enabledButtons();
    void status();
    void timeLabels_data();
    void timeLabels();
    void unknownDuration();
    void dragSeeksOnce();
    void screenReadersSeeASlider();

private:
    // Holds the clip and the settings file made in initTestCase; m_tools is a second temporary
    // folder, handed to useProbeOnlyTools.
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_clip;
    // Made once in initTestCase and passed by reference to every PlayerRig and playlist, so it
    // must outlive them all; the unique_ptr keeps it for the whole test case.
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestPlayerControls::initTestCase()
{
    // Animations stay off for the whole test case, so every check right after a change reads the
    // final state and need not wait for it.
    KSTUIAnimation::setEnabled(false);
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    // Settings are redirected into the temporary folder before any defaults are made from it.
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_clip = m_folder.filePath(QStringLiteral("clip.mkv"));
    QVERIFY(makeClip(m_clip, 4));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("player.ini")));
}

// The rows show that Alt matters only while playing: it turns Pause into Stop, leaves Play alone,
// and Shift changes nothing.
void TestPlayerControls::playIcon_data()
{
    QTest::addColumn<bool>("playing");
    // Stored as an int and turned back into Qt::KeyboardModifiers in playIcon.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("words"); // the tool tip, and the name a screen reader says
    QTest::newRow("not playing") << false << int(Qt::NoModifier) << "PlayIcon"
                                 << "Play";
    QTest::newRow("not playing, Alt") << false << int(Qt::AltModifier) << "PlayIcon"
                                      << "Play";
    QTest::newRow("playing") << true << int(Qt::NoModifier) << "PauseIcon"
                             << "Pause";
    QTest::newRow("playing, Alt") << true << int(Qt::AltModifier) << "StopIcon"
                                  << "Stop";
    QTest::newRow("playing, Shift") << true << int(Qt::ShiftModifier) << "PauseIcon"
                                    << "Pause";
}

void TestPlayerControls::playIcon()
{
    QFETCH(bool, playing);
    QFETCH(int, modifiers);
    QFETCH(QString, icon);
    QFETCH(QString, words);
    PlayerRig rig(*m_defaults);
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    rig.player.setMovie(loadedMovie(m_clip));
    // The modifiers are set before the playing state changes, so the icon must be worked out again
    // when either input moves, not only on key changes.
    controls.flagsChanged(Qt::KeyboardModifiers(modifiers));
    rig.player.setPlaying(playing);
    QCOMPARE(controls.playButtonIconName(), icon);
    QCOMPARE(controls.playButton()->toolTip(), words);
    // The name a screen reader gets from Qt's accessibility interface must match the tool tip word
    // for word.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(controls.playButton());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), words);
    // The window sends no modifiers when it is deactivated, whatever was held.
    controls.flagsChanged(Qt::NoModifier);
    // Once the modifiers are cleared the icon depends only on playing: Pause while playing, Play
    // otherwise.
    QCOMPARE(controls.playButtonIconName(), playing ? QStringLiteral("PauseIcon") : QStringLiteral("PlayIcon"));
}

void TestPlayerControls::enabledButtons()
{
    PlayerRig rig(*m_defaults);
    KSTPlaylist playlist(*m_defaults);
    playlist.setPlayer(&rig.player);
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    controls.setPlaylist(&playlist);
    // With an empty playlist and no movie, all three transport buttons start disabled.
    QVERIFY(!controls.playButton()->isEnabled());
    QVERIFY(!controls.rewindButton()->isEnabled());
    QVERIFY(!controls.forwardButton()->isEnabled());

    // Two items made from the same clip; inserting them is enough to enable play, before any
    // selection or movie.
    playlist.insertItems({loadedMovie(m_clip), loadedMovie(m_clip)}, 0);
    QVERIFY(controls.playButton()->isEnabled());
    playlist.selectItemAtIndex(0);
    rig.player.setMovie(playlist.selectedMovie());
    rig.player.setPosition(0);
    // On the first item at position 0 there is nothing to go back to, but a second item follows,
    // so only forward is enabled.
    QVERIFY(!controls.rewindButton()->isEnabled());
    QVERIFY(controls.forwardButton()->isEnabled());
    // Past the start, back restarts the movie.
    rig.player.setPosition(1);
    QVERIFY(controls.rewindButton()->isEnabled());
    // Selecting index 1, the last of two, disables forward even though the player's movie is not
    // changed here, so forward follows the playlist's selection.
    playlist.selectItemAtIndex(1);
    QVERIFY(!controls.forwardButton()->isEnabled());
}

void TestPlayerControls::status()
{
    PlayerRig rig(*m_defaults);
    // Every session the fake device makes gets fetchesOnStart, so after connecting the receiver
    // fetches the playlist, which is what moves the label on to Loading.
    rig.device->configureSession = [](FakeRemoteSession &session) { session.fetchesOnStart = true; };
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    KSTAnimatedTextField *label = controls.statusLabel();
    rig.player.setMovie(loadedMovie(m_clip));
    QCOMPARE(label->text(), QString());
    QVERIFY(!label->isAnimating());

    rig.player.setPlaying(true); // connecting
    // stringValues are the frames the animated field cycles through; the first, with three dots,
    // is the one shown as text.
    QCOMPARE(label->stringValues(), (QStringList{"Connecting...", "Connecting", "Connecting.", "Connecting.."}));
    QCOMPARE(label->text(), QStringLiteral("Connecting..."));
    QVERIFY(label->isAnimating());
    const auto session = rig.session();
    session->reportConnected(); // loading, the receiver has not fetched the playlist yet
    QVERIFY(rig.player.isLoading());
    // While the player is still starting the video stream the label is expected to keep saying
    // Connecting, so that is checked only in that case.
    if (rig.player.isStartingVideoStream())
        QCOMPARE(label->text(), QStringLiteral("Connecting..."));
    // Waits up to 30 s for the fake session to have answered a fetch; only then are the Loading
    // frames expected.
    QTRY_VERIFY_WITH_TIMEOUT(!session->fetchedReplies.isEmpty(), 30000);
    QCOMPARE(label->stringValues(), (QStringList{"Loading...", "Loading", "Loading.", "Loading.."}));
    QVERIFY(label->isAnimating());
    // Playing clears the label and stops its animation; going back to Loading brings the text
    // back.
    session->moveTo(KSTRemoteSession::State::Playing);
    QCOMPARE(label->text(), QString());
    QVERIFY(!label->isAnimating());
    session->moveTo(KSTRemoteSession::State::Loading);
    QCOMPARE(label->text(), QStringLiteral("Loading..."));
    // Not playing: empty in every state.
    rig.player.setPlaying(false);
    QCOMPARE(label->text(), QString());
    QVERIFY(!label->isAnimating());
}

void TestPlayerControls::timeLabels_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("position");
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("remaining");
    // Worked rows: 2525 s is 42 min 5 s; 87.7 s shows as 01:27 while the 12.3 s left show as
    // -00:13, so the two add up to 100 s; 100 s is 01:40; 3600 s gains an hour field, 1:00:00,
    // while the 2537 s left stay as -42:17.
    QTest::newRow("start") << 2525.0 << 0.0 << "00:00"
                           << "-42:05";
    QTest::newRow("12.3 s left") << 100.0 << 87.7 << "01:27"
                                 << "-00:13";
    QTest::newRow("at the end") << 100.0 << 100.0 << "01:40"
                                << "-00:00";
    QTest::newRow("an hour in") << 6137.0 << 3600.0 << "1:00:00"
                                << "-42:17";
}

void TestPlayerControls::timeLabels()
{
    QFETCH(double, duration);
    QFETCH(double, position);
    QFETCH(QString, elapsed);
    QFETCH(QString, remaining);
    PlayerRig rig(*m_defaults);
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    const KSTMoviePtr movie = loadedMovie(m_clip);
    rig.player.setMovie(movie);
    // The duration is set after setMovie, so the scrubber's range and the labels must follow a
    // later change of the movie's length.
    movie->setDuration(duration);
    rig.player.setPosition(position);
    QVERIFY(controls.scrubber()->isEnabled());
    QCOMPARE(controls.scrubber()->maxValue(), duration);
    QCOMPARE(controls.scrubber()->doubleValue(), position);
    QCOMPARE(controls.positionLabel()->text(), elapsed);
    QCOMPARE(controls.remainingDurationLabel()->text(), remaining);
    QVERIFY(!controls.positionLabel()->isHidden());
}

void TestPlayerControls::unknownDuration()
{
    PlayerRig rig(*m_defaults);
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    // With no movie the scrubber is disabled and the elapsed label hidden.
    QVERIFY(!controls.scrubber()->isEnabled());
    QVERIFY(controls.positionLabel()->isHidden());
    const KSTMoviePtr movie = loadedMovie(m_clip);
    rig.player.setMovie(movie);
    QVERIFY(controls.scrubber()->isEnabled());
    // A NaN duration stands for an unknown length: the scrubber is disabled again and both time
    // labels are hidden.
    movie->setDuration(qQNaN());
    QVERIFY(!controls.scrubber()->isEnabled());
    QVERIFY(controls.positionLabel()->isHidden());
    QVERIFY(controls.remainingDurationLabel()->isHidden());
}

void TestPlayerControls::dragSeeksOnce()
{
    PlayerRig rig(*m_defaults);
    KSTPlayerControlsViewController controls;
    controls.resize(404, 64); // a scrubber 300 wide
    controls.setPlayer(&rig.player);
    const KSTMoviePtr movie = loadedMovie(m_clip);
    // start hands back the fake session for the movie; a null one means playback did not start.
    const auto session = rig.start(movie);
    QVERIFY(session);
    session->moveTo(KSTRemoteSession::State::Playing);
    movie->setDuration(288);
    rig.player.setPosition(0);
    // Seeks sent before the drag are counted here, so only those caused by the drag are compared
    // below.
    const int seeksBefore = session->count(QStringLiteral("updatePosition"));
    KSTScrubber *scrubber = controls.scrubber();
    QCOMPARE(scrubber->width(), 300);

    QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(150, 6)); // f = 144 / 288
    // The press at 150 is f = 144 / 288 and the move to 78 is 72 / 288 of the 288 s movie, so the
    // knob and the elapsed label read 72 s, 01:12, before any seek is sent.
    QTest::mouseMove(scrubber, QPoint(78, 6));
    QCOMPARE(scrubber->doubleValue(), 72.0);
    QCOMPARE(controls.positionLabel()->text(), QStringLiteral("01:12"));
    // A position report during the drag moves neither the knob nor the labels.
    session->moveTo(KSTRemoteSession::State::Playing);
    session->reportPosition(10);
    QCOMPARE(scrubber->doubleValue(), 72.0);
    QCOMPARE(controls.positionLabel()->text(), QStringLiteral("01:12"));
    // Neither the move nor the position report during the drag has sent a seek.
    QCOMPARE(session->count(QStringLiteral("updatePosition")), seeksBefore);

    // Releasing at the same point commits the drag: the player goes to 72 s with exactly one more
    // updatePosition.
    QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(78, 6));
    QCOMPARE(rig.player.position(), 72.0);
    QCOMPARE(session->count(QStringLiteral("updatePosition")), seeksBefore + 1);
}

// A screen reader finds a slider named "Position" that tells the position, the movie's length and the arrow keys'
// step, follows the receiver's position, and seeks when it sets the value or steps it, once each time, as the
// arrow keys do; without a movie it seeks nothing.
void TestPlayerControls::screenReadersSeeASlider()
{
    PlayerRig rig(*m_defaults);
    KSTPlayerControlsViewController controls;
    controls.setPlayer(&rig.player);
    KSTScrubber *scrubber = controls.scrubber();
    QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(scrubber);
    QVERIFY(slider);
    QCOMPARE(slider->role(), QAccessible::Slider);
    QCOMPARE(slider->text(QAccessible::Name), QStringLiteral("Position"));
    QAccessibleValueInterface *value = slider->valueInterface();
    QVERIFY(value);
    // Before a movie the slider is disabled, and setting its value leaves the player's position
    // NaN.
    QVERIFY(slider->state().disabled);
    value->setCurrentValue(30.0);
    QVERIFY(std::isnan(rig.player.position()));

    const KSTMoviePtr movie = loadedMovie(m_clip);
    const auto session = rig.start(movie);
    QVERIFY(session);
    session->moveTo(KSTRemoteSession::State::Playing);
    movie->setDuration(288);
    session->reportPosition(100);
    // Waits, since the reported 100 s has to reach the slider through the player.
    QTRY_COMPARE(value->currentValue().toDouble(), 100.0);
    QVERIFY(!slider->state().disabled);
    QCOMPARE(value->minimumValue().toDouble(), 0.0);
    QCOMPARE(value->maximumValue().toDouble(), 288.0);
    QCOMPARE(value->minimumStepSize().toDouble(), KSTScrubber::KeyStep);
    // The value a reader hears uses the elapsed label's format: 100 s reads 01:40.
    QCOMPARE(slider->text(QAccessible::Value), QStringLiteral("01:40"));

    const int seeksBefore = session->count(QStringLiteral("updatePosition"));
    // Each of the next four changes sends one seek: 150, then up by 5 to 155, down to 150, and
    // 1000 clamped to 288, which is what seeksBefore + 4 counts.
    value->setCurrentValue(150.0);
    QCOMPARE(rig.player.position(), 150.0);
    QCOMPARE(value->currentValue().toDouble(), 150.0);
    QAccessibleActionInterface *actions = slider->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(rig.player.position(), 155.0);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(rig.player.position(), 150.0);
    // Past the end stops at the end.
    value->setCurrentValue(1000.0);
    QCOMPARE(rig.player.position(), 288.0);
    QCOMPARE(session->count(QStringLiteral("updatePosition")), seeksBefore + 4);

    // The keys move the value a reader hears.
    QTest::keyClick(scrubber, Qt::Key_Left);
    // From 288 one Left key step gives 283, both in the slider's value and in the player.
    QCOMPARE(value->currentValue().toDouble(), 283.0);
    QCOMPARE(rig.player.position(), 283.0);
}

// QTEST_MAIN makes the application and runs the slots; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPlayerControls)
#include "tst_player_controls.moc"
