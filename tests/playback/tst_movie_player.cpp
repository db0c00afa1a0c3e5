// The movie player on fake receivers with real playback sessions for generated clips: setting the movie, the
// start, mirroring the receiver, failures, the end, stopping and restarts.

#include "FakeRemoteSession.h"
#include "PlayerRig.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"
#include "cast/halyard/HYError.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "streaming/KSTStreamingSettingsKeys.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace PlayerTestSupport;

namespace {

constexpr qint64 NoSubtitle = std::numeric_limits<qint64>::max();
// Stands for an unknown duration in the start rows and in unknownDurationKeepsPosition, and for a
// position report that is not a number in positionReports.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Keeps only the recorded calls whose name begins with "play". These are the start requests,
// recorded as "name:arguments", so the rows can compare one whole call string such as
// "playStartPosition:0.5".
QStringList startCalls(const FakeRemoteSession &session)
{
    return session.calls.filter(QRegularExpression(QStringLiteral("^play")));
}

} // namespace

// Each slot builds its own PlayerRig around the shared settings object. A fake remote session
// records each call the player makes and lets the slot script the receiver's reports: connected,
// state changes, positions, stops and failures.
class TestMoviePlayer : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all slots. It builds the folder, the tools, both clips and the settings
    // file that every later slot reuses.
    void initTestCase();
    // Runs before every slot. It clears the settings keys that some slots set, so one slot's value
    // never changes how the next slot's player behaves.
    void init();

    void settingMovieBuildsServingSession();
    void positionComesFromStoredProgress();
    void movieNeedingReloadGetsNoPlaybackSession();
    void noMovieWhilePlayingDisconnects();
    void sameMovieAgainRebuildsBothSessions();

    void startChoice_data();
    void startChoice();
    void pauseOnNextConnect();

    void mirroring_data();
    void mirroring();
    void externalToggles_data();
    void externalToggles();
    void positionReports_data();
    void positionReports();
    void flagsFollowTheSession();

    void connectFailures_data();
    void connectFailures();
    void unreachableReceiverResolvesAgain();
    void receivedErrors_data();
    void receivedErrors();
    void startFailures_data();
    void startFailures();
    void pauseOrStopDuringTheReloadWins_data();
    void pauseOrStopDuringTheReloadWins();

    void endOfMovie_data();
    void endOfMovie();
    void unknownDurationKeepsPosition();
    void stopDropsPlaybackSession();
    void spentSessionIsNeverReconnected();

    void restarts_data();
    void restarts();

    void ownerActsInsideReports_data();
    void ownerActsInsideReports();

private:
    // The rows that need an unread movie call KSTMovie::create directly. These two helpers are the
    // path for a movie from one of the generated clips.
    KSTMoviePtr plainMovie() { return loadedMovie(m_plainClip); }
    KSTMoviePtr subtitledMovie() { return loadedMovie(m_subtitledClip); }

    // Holds the two generated clips, the garbage file from startFailures and the settings file.
    // All of them go away with the temporary directory.
    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    QString m_plainClip;
    QString m_subtitledClip;
    // Shared by every rig in the run. Slots that write keys rely on init to remove them again.
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestMoviePlayer::initTestCase()
{
    // The clips and the settings file are written into these directories, so an invalid one has to
    // stop the run here.
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    m_plainClip = m_folder.filePath(QStringLiteral("plain.mkv"));
    m_subtitledClip = m_folder.filePath(QStringLiteral("subtitled.mkv"));
    // Both clips get the same first numeric argument. The subtitled one takes an extra argument,
    // and subtitledMovie rows expect subtitle tracks from it.
    QVERIFY(makeClip(m_plainClip, 4));
    QVERIFY(makeClip(m_subtitledClip, 4, 2));
    m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("player.ini")));
}

// Removing a key, rather than writing false, lets the player fall back to whatever default it has.
// restarts relies on this when it flips the AAC key from its current value.
void TestMoviePlayer::init()
{
    for (const QString &key :
         {KSTPlaybackSettingsKeys::EnableConnectOnLoad, QStringLiteral("KSTServeChromecastAAC"),
          KSTStreamingSettingsKeys::TranscodeBurnInTextSubtitles, QStringLiteral("KSTTranscodeAllowH264Passthrough"),
          QStringLiteral("KSTTranscodeUseHardwareAcceleratedEncoding")})
        m_defaults->remove(key);
}

// Setting the movie alone must bring up a local HTTP server for it. The slot checks that server
// with a real request on the loopback address.
void TestMoviePlayer::settingMovieBuildsServingSession()
{
    PlayerRig rig(*m_defaults);
    rig.player.setMovie(plainMovie());
    const auto playbackSession = rig.player.playbackSession();
    QVERIFY(playbackSession);
    QVERIFY(playbackSession->serverPort() > 0);
    QNetworkAccessManager network;
    QNetworkReply *reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(playbackSession->serverPort()))));
    // The reply finishes only while the event loop spins. QTRY keeps spinning it for up to 30 s
    // instead of blocking.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;
    // Resolved device, not playing, connect-on-load off: a session made but not connected.
    QVERIFY(rig.session());
    QCOMPARE(rig.session()->count(QStringLiteral("connect")), 0);
}

// With no movie the position is NaN. After setMovie it is the movie's stored progress, here 2.5,
// without any report from a receiver.
void TestMoviePlayer::positionComesFromStoredProgress()
{
    PlayerRig rig(*m_defaults);
    QVERIFY(std::isnan(rig.player.position()));
    const KSTMoviePtr movie = plainMovie();
    movie->setProgress(2.5);
    rig.player.setMovie(movie);
    QCOMPARE(rig.player.position(), 2.5);
}

void TestMoviePlayer::movieNeedingReloadGetsNoPlaybackSession()
{
    PlayerRig rig(*m_defaults);
    // KSTMovie::create gives a movie that still needs a reload. The player builds no playback
    // session for it until the read is done.
    rig.player.setMovie(KSTMovie::create(QUrl::fromLocalFile(m_plainClip)));
    QVERIFY(!rig.player.playbackSession());
    QVERIFY(rig.session()); // the receiver session does not wait for the movie
}

// Clearing the movie while the receiver plays must tear everything down at once. That means the
// playing flag, the delegate link, exactly one disconnect and both sessions.
void TestMoviePlayer::noMovieWhilePlayingDisconnects()
{
    PlayerRig rig(*m_defaults);
    const auto session = rig.start(plainMovie());
    session->moveTo(KSTRemoteSession::State::Playing);
    QSignalSpy playing(&rig.player, &KSTMoviePlayer::playingChanged);
    rig.player.setMovie(nullptr);
    QVERIFY(!rig.player.isPlaying());
    // playingChanged has to carry false. Polling isPlaying alone would not show that observers
    // were told.
    QCOMPARE(playing.last().at(0).toBool(), false);
    // The old session no longer points back at the player, so its late reports cannot reach it.
    QVERIFY(!session->delegate());
    QCOMPARE(session->count(QStringLiteral("disconnect")), 1);
    QVERIFY(!rig.player.playbackSession());
    QVERIFY(!rig.player.remoteSession());
}

// Passing the very same movie pointer again is not a no-op. The receiver session and the playback
// session are both replaced.
void TestMoviePlayer::sameMovieAgainRebuildsBothSessions()
{
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr movie = plainMovie();
    const auto session = rig.start(movie);
    const auto playbackSession = rig.player.playbackSession();
    session->moveTo(KSTRemoteSession::State::Playing);
    session->reportPosition(3);
    QCOMPARE(rig.player.position(), 3.0);
    rig.player.setMovie(movie);
    QVERIFY(rig.session() && rig.session() != session);
    QVERIFY(rig.player.playbackSession() && rig.player.playbackSession() != playbackSession);
    // The position comes back as 0.0 rather than the 3 that the old receiver reported, so reported
    // positions do not carry over a fresh setMovie.
    QCOMPARE(rig.player.position(), 0.0);
    QCOMPARE(session->count(QStringLiteral("disconnect")), 1);
}

// Each row picks how the player starts the receiver. A fraction of the duration is used when the
// preset starts by position, seconds when it starts by interval, and the subtitle index is added
// when the session allows it and a track is chosen.
void TestMoviePlayer::startChoice_data()
{
    QTest::addColumn<bool>("intervalPreset");
    QTest::addColumn<int>("operations"); // 0: the preset's
    QTest::addColumn<bool>("subtitled");
    QTest::addColumn<quint64>("subtitleIndex");
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration"); // -1: the clip's
    QTest::addColumn<QString>("expected");

    const quint64 automatic = KSTMovieTrackIndexAutomatic, off = KSTMovieSubtitleTrackIndexOff;
    const int positionOnly = KSTRemoteSession::StartPosition, intervalOnly = KSTRemoteSession::StartInterval;
    // clang-format off
    QTest::newRow("fraction, unwatched")        << false << 0            << false << automatic << 0.0 << -1.0 << "playStartPosition:0";
    // With a position of 2.0 and a duration of 4.0 the fraction is 2 / 4 = 0.5.
    QTest::newRow("fraction, halfway")          << false << 0            << false << automatic << 2.0 << 4.0  << "playStartPosition:0.5";
    // An unknown or zero duration gives no usable fraction, so the start falls back to 0 rather
    // than dividing.
    QTest::newRow("fraction, duration NaN")     << false << 0            << false << automatic << 2.0 << NaN  << "playStartPosition:0";
    QTest::newRow("fraction, duration 0")       << false << 0            << false << automatic << 2.0 << 0.0  << "playStartPosition:0";
    // A session limited to starting by position uses the fraction even with a subtitle selected.
    // No subtitle call is made.
    QTest::newRow("fraction only, subtitles")   << false << positionOnly << true  << quint64(1) << 2.0 << 4.0  << "playStartPosition:0.5";
    // With no subtitle tracks, automatic selection sends the largest qint64 as the index, the same
    // value as NoSubtitle.
    QTest::newRow("seconds, automatic, none")   << true  << 0            << false << automatic << 2.0 << -1.0 << "playStartIntervalSelectedSubtitleIndex:2,9223372036854775807";
    // Automatic selection on the subtitled clip resolves to track 0.
    QTest::newRow("seconds, automatic, tracks") << true  << 0            << true  << automatic << 2.0 << -1.0 << "playStartIntervalSelectedSubtitleIndex:2,0";
    QTest::newRow("seconds, explicit index")    << true  << 0            << true  << quint64(1) << 2.0 << -1.0 << "playStartIntervalSelectedSubtitleIndex:2,1";
    // Subtitles switched off drop the index and use the plain interval start.
    QTest::newRow("seconds, subtitles off")     << true  << 0            << true  << off       << 2.0 << -1.0 << "playStartInterval:2";
    QTest::newRow("seconds only, subtitles")    << true  << intervalOnly << true  << quint64(1) << 2.0 << -1.0 << "playStartInterval:2";
    // clang-format on
}

// Only the first connect and the first start are checked. They show which start operation was
// chosen and that it used the player's own playback session.
void TestMoviePlayer::startChoice()
{
    QFETCH(bool, intervalPreset);
    QFETCH(int, operations);
    QFETCH(bool, subtitled);
    QFETCH(quint64, subtitleIndex);
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(QString, expected);
    PlayerRig rig(*m_defaults,
                  intervalPreset ? FakeRemoteSession::Preset::IntervalStart : FakeRemoteSession::Preset::AirPlayLike);
    // The hook runs on each session the device makes. A nonzero column replaces the preset's
    // allowed start operations with just that one.
    if (operations)
        rig.device->configureSession = [operations](FakeRemoteSession &session) {
            session.operations = KSTRemoteSession::StartOperations(operations);
        };
    const KSTMoviePtr movie = subtitled ? subtitledMovie() : plainMovie();
    movie->setSelectedSubtitleTrackIndex(subtitleIndex);
    // A duration of -1 keeps the clip's own duration, while NaN and 0 are written so the fraction
    // has to cope with them.
    if (duration >= 0 || std::isnan(duration))
        movie->setDuration(duration);
    rig.player.setMovie(movie);
    rig.player.setPosition(position);
    rig.player.setPlaying(true);
    const auto session = rig.session();
    // Pressing play only connects. The start waits for reportConnected below.
    QCOMPARE(session->calls, QStringList{QStringLiteral("connect")});
    session->reportConnected();
    QCOMPARE(startCalls(*session), QStringList{expected});
    QCOMPARE(session->startedWith, rig.player.playbackSession());
    // Starting playback reports the chosen device to the delegate exactly once.
    QCOMPARE(rig.delegate.selectionHistory.size(), size_t(1));
    QCOMPARE(rig.delegate.selectionHistory.front(), std::shared_ptr<KSTRemoteDevice>(rig.device));
    QVERIFY(rig.player.isPlaying());
}

// The pause flag still lets the start go out, but the player does not count as playing and the
// flag is consumed. The pause is sent as rate 0 only once the receiver reports Playing, not
// before.
void TestMoviePlayer::pauseOnNextConnect()
{
    PlayerRig rig(*m_defaults);
    rig.player.setShouldPauseOnNextConnect(true);
    const auto session = rig.start(plainMovie());
    QCOMPARE(startCalls(*session).size(), 1);
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(!rig.player.shouldPauseOnNextConnect());
    // No rate change may be sent while the receiver is still loading.
    QCOMPARE(session->count(QStringLiteral("updateRate")), 0);
    session->moveTo(KSTRemoteSession::State::Playing);
    QCOMPARE(session->calls.last(), QStringLiteral("updateRate:0"));
}

// Each row is a receiver state change that the player must copy into its own playing flag. Loading
// after a pause counts as playing, since a receiver seek loads before it resumes.
void TestMoviePlayer::mirroring_data()
{
    QTest::addColumn<KSTRemoteSession::State>("from");
    QTest::addColumn<KSTRemoteSession::State>("to");
    QTest::addColumn<bool>("playingBefore");
    QTest::addColumn<bool>("playingAfter");
    QTest::newRow("receiver resumes") << KSTRemoteSession::State::Paused << KSTRemoteSession::State::Playing << false
                                      << true;
    QTest::newRow("receiver seeks while paused")
        << KSTRemoteSession::State::Paused << KSTRemoteSession::State::Loading << false << true;
    QTest::newRow("receiver pauses") << KSTRemoteSession::State::Playing << KSTRemoteSession::State::Paused << true
                                     << false;
    QTest::newRow("receiver stops") << KSTRemoteSession::State::Playing << KSTRemoteSession::State::Stopped << true
                                    << false;
}

void TestMoviePlayer::mirroring()
{
    QFETCH(KSTRemoteSession::State, from);
    QFETCH(KSTRemoteSession::State, to);
    QFETCH(bool, playingBefore);
    QFETCH(bool, playingAfter);
    PlayerRig rig(*m_defaults);
    const auto session = rig.start(plainMovie());
    // Moving through Playing first makes "from" a real transition even when it is Paused.
    session->moveTo(KSTRemoteSession::State::Playing);
    session->moveTo(from);
    QCOMPARE(rig.player.isPlaying(), playingBefore);
    session->moveTo(to);
    QCOMPARE(rig.player.isPlaying(), playingAfter);
}

// A pause and resume by the receiver alone, close together in time, counts as one external toggle.
// A one-second gap, or a pause the user asked for, counts as none.
void TestMoviePlayer::externalToggles_data()
{
    QTest::addColumn<bool>("userPauses");
    QTest::addColumn<double>("gap");
    QTest::addColumn<int>("toggles");
    QTest::newRow("pause and resume 0.5 s apart") << false << 0.5 << 1;
    QTest::newRow("pause and resume 1 s apart") << false << 1.0 << 0;
    QTest::newRow("user's pause, receiver's resume") << true << 0.5 << 0;
}

void TestMoviePlayer::externalToggles()
{
    QFETCH(bool, userPauses);
    QFETCH(double, gap);
    QFETCH(int, toggles);
    PlayerRig rig(*m_defaults);
    const auto session = rig.start(plainMovie());
    session->moveTo(KSTRemoteSession::State::Playing);
    if (userPauses)
        rig.player.setPlaying(false);
    session->moveTo(KSTRemoteSession::State::Paused);
    // The rig's clock is advanced by hand, so the gap is exact and no real time passes.
    rig.clock.advance(gap);
    session->moveTo(KSTRemoteSession::State::Playing);
    QCOMPARE(rig.delegate.externalToggles, toggles);
}

// The movie's progress of 2 is the starting position. A report replaces it only when it is finite,
// the receiver is playing or paused, and it lies more than 0.1 s away.
void TestMoviePlayer::positionReports_data()
{
    QTest::addColumn<KSTRemoteSession::State>("state");
    QTest::addColumn<double>("report");
    QTest::addColumn<double>("expected");
    QTest::newRow("playing, far") << KSTRemoteSession::State::Playing << 12.0 << 12.0;
    QTest::newRow("paused, far") << KSTRemoteSession::State::Paused << 12.0 << 12.0;
    // 2.05 is only 0.05 s from 2, so the report is dropped and the position stays 2.0.
    QTest::newRow("playing, within 0.1 s") << KSTRemoteSession::State::Playing << 2.05 << 2.0;
    // Reports that arrive while the receiver is still loading are ignored.
    QTest::newRow("loading") << KSTRemoteSession::State::Loading << 12.0 << 2.0;
    QTest::newRow("not a number") << KSTRemoteSession::State::Playing << NaN << 2.0;
    QTest::newRow("infinite") << KSTRemoteSession::State::Playing << std::numeric_limits<double>::infinity() << 2.0;
}

void TestMoviePlayer::positionReports()
{
    QFETCH(KSTRemoteSession::State, state);
    QFETCH(double, report);
    QFETCH(double, expected);
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr movie = plainMovie();
    movie->setProgress(2);
    const auto session = rig.start(movie);
    // The Loading row skips Playing, so the receiver goes straight from its start into loading.
    if (state != KSTRemoteSession::State::Loading)
        session->moveTo(KSTRemoteSession::State::Playing);
    session->moveTo(state);
    session->reportPosition(report);
    QCOMPARE(rig.player.position(), expected);
    QCOMPARE(session->count(QStringLiteral("updatePosition")), 0); // a report never seeks
}

// Follows the connecting, loading, active-session and starting-stream flags through one start.
// fetchesOnStart makes the fake receiver request "/" from the playback server the way a real one
// would.
void TestMoviePlayer::flagsFollowTheSession()
{
    PlayerRig rig(*m_defaults);
    rig.device->configureSession = [](FakeRemoteSession &session) { session.fetchesOnStart = true; };
    rig.player.setMovie(plainMovie());
    // Setting a movie with connect-on-load off leaves every flag down.
    QVERIFY(!rig.player.isConnecting() && !rig.player.isLoading() && !rig.player.hasActiveSession());
    rig.player.setPlaying(true);
    QVERIFY(rig.player.isConnecting());
    const auto session = rig.session();
    // The spy is created before the connect, so any change of the starting flag from then on is
    // counted.
    QSignalSpy starting(&rig.player, &KSTMoviePlayer::startingVideoStreamChanged);
    session->reportConnected();
    QVERIFY(!rig.player.isConnecting());
    QVERIFY(rig.player.isLoading());
    QVERIFY(rig.player.hasActiveSession());
    // The receiver's fetch of "/" confirms connectivity: the stream is no longer starting.
    QTRY_VERIFY_WITH_TIMEOUT(!session->fetchedReplies.isEmpty(), 30000);
    // The server's answer for "/" begins with the playlist header "#EXTM3U".
    QVERIFY(session->fetchedReplies.first().startsWith("#EXTM3U"));
    QVERIFY(!rig.player.isStartingVideoStream());
    QVERIFY(starting.size() > 0);
    session->moveTo(KSTRemoteSession::State::Playing);
    QVERIFY(!rig.player.isLoading());
    QVERIFY(rig.player.hasActiveSession());
}

// Each row decides when the player reports a failed connect. The error comes at once only when the
// user was already waiting on play and the failure came later; otherwise it waits for the next
// press of play.
void TestMoviePlayer::connectFailures_data()
{
    QTest::addColumn<bool>("connectAnswersNo");
    QTest::addColumn<bool>("connectOnLoad");
    QTest::addColumn<bool>("waiting"); // the user pressed Play before the connect
    QTest::newRow("connect answers NO: at the next press") << true << false << true;
    QTest::newRow("connect answers NO, connect on load: at the next press") << true << true << true;
    QTest::newRow("connect fails later while the user waits: at once") << false << false << true;
    QTest::newRow("connect on load fails later: at the next press") << false << true << false;
}

void TestMoviePlayer::connectFailures()
{
    QFETCH(bool, connectAnswersNo);
    QFETCH(bool, connectOnLoad);
    QFETCH(bool, waiting);
    PlayerRig rig(*m_defaults);
    // The key is written before setMovie, which is where connect-on-load is read.
    m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, connectOnLoad);
    if (connectAnswersNo)
        rig.device->configureSession = [](FakeRemoteSession &session) { session.connectAnswer = false; };
    // Pressing play before a movie is set means the connect comes from the press, not from the
    // load.
    if (waiting)
        rig.player.setPlaying(true);
    rig.player.setMovie(plainMovie());
    const auto failed = rig.session();
    // Every row gets exactly one connect, either from the waiting press or from connect on load.
    QCOMPARE(failed->count(QStringLiteral("connect")), 1);
    const KSTError connectError(HYErrorDomain, 101, QStringLiteral("Timed out"));
    // When connect answered yes, the failure arrives later as a report carrying the underlying
    // error.
    if (!connectAnswersNo)
        failed->reportFailedToConnect({KSTRemoteSessionFailure::Reason::Other, connectError});
    if (connectAnswersNo || !waiting) {
        QVERIFY(rig.delegate.errors.isEmpty()); // reported at the next setPlaying only
        rig.player.setPlaying(true);
    }
    QVERIFY(!rig.player.isPlaying());
    QCOMPARE(rig.delegate.errors.size(), 1);
    const KSTError &error = rig.delegate.errors.first();
    QVERIFY(error.is(KSTMoviePlayerError, 1));
    QCOMPARE(error.localizedDescription(), QStringLiteral("Could not connect to playback device."));
    QCOMPARE(error.recoverySuggestion(), QStringLiteral("Please reset the device’s network connection and try again."));
    // The failed session is always replaced. The fresh one connects at once only when connect on
    // load is on.
    const auto fresh = rig.session();
    QVERIFY(fresh && fresh != failed);
    QCOMPARE(fresh->count(QStringLiteral("connect")), connectOnLoad ? 1 : 0);
    // connectionError keeps the receiver's own error, domain and code, and not the player's
    // generic one.
    if (!connectAnswersNo)
        QVERIFY(rig.player.connectionError()
                && rig.player.connectionError()->is(QLatin1StringView(HYErrorDomain), 101));
}

// An unreachable receiver is not an error. The player drops the session, asks the device's service
// to resolve the address again, stays playing, and connects a new session once the address
// arrives.
void TestMoviePlayer::unreachableReceiverResolvesAgain()
{
    PlayerRig rig(*m_defaults);
    rig.player.setMovie(plainMovie());
    rig.player.setPlaying(true);
    const auto unreachable = rig.session();
    const int resolveRequests = rig.device->fakeService().resolveRequests;
    unreachable->reportFailedToConnect({KSTRemoteSessionFailure::Reason::Unreachable, KSTError()}, true);
    QVERIFY(!rig.player.remoteSession());
    QCOMPARE(rig.device->fakeService().resolveRequests, resolveRequests + 1);
    QVERIFY(rig.player.isPlaying());
    // A second press while the address is being resolved must not produce an error either.
    rig.player.setPlaying(true);
    QVERIFY(rig.delegate.errors.isEmpty());
    rig.device->fakeService().reportAddress();
    const auto next = rig.session();
    QVERIFY(next && next != unreachable);
    QCOMPARE(next->count(QStringLiteral("connect")), 1);
}

// Password and code requests become authentication prompts instead of errors. Only the password
// prompt allows remembering the credential.
void TestMoviePlayer::receivedErrors_data()
{
    using Reason = KSTRemoteSessionFailure::Reason;
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<int>("authentication"); // -1 none, else allowRemember
    QTest::newRow("password") << Reason::NeedsPassword << 1;
    QTest::newRow("code") << Reason::NeedsCode << 0;
    QTest::newRow("refused") << Reason::Refused << -1;
    QTest::newRow("other") << Reason::Other << -1;
}

void TestMoviePlayer::receivedErrors()
{
    QFETCH(KSTRemoteSessionFailure::Reason, reason);
    QFETCH(int, authentication);
    PlayerRig rig(*m_defaults);
    const auto session = rig.start(plainMovie());
    session->reportError({reason, KSTError(HYErrorDomain, 30)});
    // None of these reports stops playback on its own. The delegate decides what to do next.
    QVERIFY(rig.player.isPlaying());
    if (authentication < 0) {
        QVERIFY(rig.delegate.authentications.empty());
        QCOMPARE(rig.delegate.errors.size(), 1);
        QVERIFY(rig.delegate.errors.first().is(QLatin1StringView(HYErrorDomain), 30));
    } else {
        QVERIFY(rig.delegate.errors.isEmpty());
        QCOMPARE(rig.delegate.authentications.size(), size_t(1));
        QCOMPARE(rig.delegate.authentications.front().device, std::shared_ptr<KSTRemoteDevice>(rig.device));
        QCOMPARE(rig.delegate.authentications.front().allowRemember, bool(authentication));
    }
}

// The three ways the start can fail before anything is sent to the receiver: the file cannot be
// read, the server cannot be built, or the movie never finishes reloading.
void TestMoviePlayer::startFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("movie cannot be loaded") << "load";
    QTest::newRow("server cannot start") << "server";
    QTest::newRow("movie needs a reload after loading") << "reload again";
}

// Each failure must yield exactly one error, a stopped player and no start call.
void TestMoviePlayer::startFailures()
{
    QFETCH(QString, failure);
    PlayerRig rig(*m_defaults);
    KSTMoviePtr movie;
    KSTError expected;
    if (failure == QLatin1String("load")) {
        const QString garbage = m_folder.filePath(QStringLiteral("garbage.mkv"));
        // 4096 bytes of 'x' give a file the loader cannot make a movie from.
        QVERIFY(KSTGeneratedClips::writeFile(garbage, QByteArray(4096, 'x')));
        movie = KSTMovie::create(QUrl::fromLocalFile(garbage));
    } else if (failure == QLatin1String("server")) {
        expected = KSTError(KSTPOSIXErrorDomain, 98, QStringLiteral("Address in use"));
        // The factory replaces the player's own way of building a playback session. Returning null
        // with the error filled in makes the player report that error as it stands.
        rig.player.setPlaybackSessionFactory([expected](const KSTMoviePtr &, KSTError *error) {
            *error = expected;
            return std::shared_ptr<KSTPlaybackSession>();
        });
        movie = plainMovie();
    } else {
        movie = KSTMovie::create(QUrl::fromLocalFile(m_plainClip));
        // Whatever the loader does, the movie asks for another reload at once.
        QObject::connect(
            movie.get(), &KSTMovie::needsReloadChanged, movie.get(),
            [raw = movie.get()] {
                // The check stops the handler from looping. Setting the flag back to true emits
                // the signal again, but by then needsReload is already true.
                if (!raw->needsReload())
                    raw->setNeedsReload(true);
            },
            Qt::DirectConnection);
    }
    const auto session = rig.start(movie);
    // Loading happens off the call stack, so the error is awaited for up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(rig.delegate.errors.size(), 1, 30000);
    if (failure == QLatin1String("server"))
        QVERIFY(rig.delegate.errors.first().is(KSTPOSIXErrorDomain, 98));
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(startCalls(*session).isEmpty());
    QTest::qWait(50); // nothing more comes
    QCOMPARE(rig.delegate.errors.size(), 1);
}

void TestMoviePlayer::pauseOrStopDuringTheReloadWins_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("pause") << false;
    QTest::newRow("stop") << true;
}

// A pause or a stop while the movie is still being read must win over the pending start. When the
// read finishes, no start goes out and no error appears.
void TestMoviePlayer::pauseOrStopDuringTheReloadWins()
{
    QFETCH(bool, stop);
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_plainClip)); // read again before its start
    const auto session = rig.start(movie);
    // rig.start has triggered the read, but the read has not finished yet.
    QVERIFY(movie->needsReload());
    if (stop)
        rig.player.stop();
    else
        rig.player.setPlaying(false);
    // Waits until the read is over, so the check below sees what the player did with its result.
    QTRY_VERIFY_WITH_TIMEOUT(!movie->needsReload(), 30000);
    QTest::qWait(200); // the read's result reaches the player
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(startCalls(*session).isEmpty());
    // A stop may have replaced the receiver session. If it has, the new one must not have been
    // started either.
    if (const auto current = rig.session(); current && current != session)
        QVERIFY(startCalls(*current).isEmpty());
    QVERIFY(rig.delegate.errors.isEmpty());
}

// Whether the receiver stopped at the end or before it decides if the delegate hears of a finish
// and if the player stays playing.
void TestMoviePlayer::endOfMovie_data()
{
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("at the end") << true;
    QTest::newRow("stopped before the end") << false;
}

void TestMoviePlayer::endOfMovie()
{
    QFETCH(bool, atEnd);
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr movie = plainMovie();
    const auto session = rig.start(movie);
    session->moveTo(KSTRemoteSession::State::Playing);
    session->reportStop(atEnd); // then state 4, which must reach nobody
    // Either way the spent session is replaced at once.
    const auto next = rig.session();
    QVERIFY(next && next != session);
    // Only a stop at the end counts as a finish. It keeps the player playing, connects the next
    // session, and sets the position to the movie's duration.
    QCOMPARE(rig.delegate.finishes, atEnd ? 1 : 0);
    QCOMPARE(rig.player.isPlaying(), atEnd);
    QCOMPARE(next->count(QStringLiteral("connect")), atEnd ? 1 : 0);
    if (atEnd)
        QCOMPARE(rig.player.position(), movie->duration());
    QVERIFY(rig.delegate.errors.isEmpty());
}

// Without a known duration an end report cannot move the position to the end, so the last reported
// 3 s stays. A later session's report of 1 s, more than 0.1 s away, replaces it.
void TestMoviePlayer::unknownDurationKeepsPosition()
{
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr movie = plainMovie();
    movie->setDuration(NaN); // as an HTTP movie
    const auto session = rig.start(movie);
    session->moveTo(KSTRemoteSession::State::Playing);
    session->reportPosition(3);
    session->reportStop(true);
    QCOMPARE(rig.player.position(), 3.0);
    const auto next = rig.session();
    next->reportConnected();
    next->moveTo(KSTRemoteSession::State::Playing);
    next->reportPosition(1);
    QCOMPARE(rig.player.position(), 1.0);
}

// A user stop sends one stop to the receiver and drops the playback session. The next press builds
// a new receiver session and a new playback session rather than reusing the stopped ones.
void TestMoviePlayer::stopDropsPlaybackSession()
{
    PlayerRig rig(*m_defaults, FakeRemoteSession::Preset::IntervalStart);
    const auto session = rig.start(plainMovie());
    session->moveTo(KSTRemoteSession::State::Playing);
    rig.player.stop();
    QCOMPARE(session->count(QStringLiteral("stop")), 1);
    QVERIFY(!rig.player.isPlaying());
    QVERIFY(!rig.player.playbackSession());
    rig.player.setPlaying(true);
    const auto next = rig.session();
    QVERIFY(next && next != session);
    QCOMPARE(next->count(QStringLiteral("connect")), 1);
    // The stopped session is never asked to connect again.
    QCOMPARE(session->count(QStringLiteral("connect")), 1);
    next->reportConnected();
    QCOMPARE(startCalls(*next).size(), 1);
    QVERIFY(next->startedWith); // a new playback session for the start
}

// A session that stopped before it ever connected is treated as spent. Pressing play builds and
// connects a new one instead.
void TestMoviePlayer::spentSessionIsNeverReconnected()
{
    PlayerRig rig(*m_defaults);
    rig.player.setMovie(plainMovie());
    const auto spent = rig.session();
    spent->moveTo(KSTRemoteSession::State::Stopped); // stopped (by sleep) before it ever connected
    rig.player.setPlaying(true);
    QCOMPARE(spent->count(QStringLiteral("connect")), 0);
    const auto next = rig.session();
    QVERIFY(next && next != spent);
    QCOMPARE(next->count(QStringLiteral("connect")), 1);
    QVERIFY(rig.player.isPlaying());
}

// Each row changes one thing while the receiver plays. A restart replaces both sessions, while the
// other rows leave them as they are.
void TestMoviePlayer::restarts_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("passthrough setting") << "passthrough" << true;
    QTest::newRow("hardware encoding setting") << "hardware" << true;
    // Burning in subtitles changes nothing when the plain clip serves no subtitle.
    QTest::newRow("burn-in, no subtitle served") << "burn-in" << false;
    // The AAC key restarts only a device that lists it in restartingSettingsKeys, as the
    // Chromecast row sets up.
    QTest::newRow("AAC setting, AirPlay device") << "aac" << false;
    QTest::newRow("AAC setting, Chromecast device") << "aac chromecast" << true;
    QTest::newRow("selected audio track") << "audio track" << true;
    QTest::newRow("selected subtitle track") << "subtitle track" << true;
    // A different device object with the same ID counts as the same receiver.
    QTest::newRow("device with the same ID") << "same id" << false;
    QTest::newRow("other resolved device") << "other device" << true;
    // An unresolved or absent device gives nothing to restart onto, so the current sessions are
    // kept.
    QTest::newRow("other unresolved device") << "unresolved device" << false;
    QTest::newRow("no device") << "no device" << false;
    // A device without an ID that only resolves again must not be taken for a new one.
    QTest::newRow("same device without ID resolves again") << "resolves again" << false;
}

void TestMoviePlayer::restarts()
{
    QFETCH(QString, change);
    QFETCH(bool, restarted);
    // The row's device is built without an ID, so the player cannot compare it by ID.
    const bool withoutID = change == QLatin1String("resolves again");
    PlayerRig rig(*m_defaults, FakeRemoteSession::Preset::AirPlayLike,
                  withoutID ? std::nullopt : std::optional<QByteArray>("AA:AA"));
    if (change == QLatin1String("aac chromecast"))
        rig.device->restartingSettingsKeys = {QStringLiteral("KSTServeChromecastAAC")};
    const KSTMoviePtr movie = plainMovie();
    const auto session = rig.start(movie);
    session->moveTo(KSTRemoteSession::State::Playing);
    session->reportPosition(1.5);
    const auto playbackSession = rig.player.playbackSession();
    QVERIFY(playbackSession);

    // Flipping the AAC key from its current value works whatever its default is, because init
    // removed any stored value.
    if (change == QLatin1String("passthrough"))
        m_defaults->setValue(QStringLiteral("KSTTranscodeAllowH264Passthrough"), true);
    else if (change == QLatin1String("hardware"))
        m_defaults->setValue(QStringLiteral("KSTTranscodeUseHardwareAcceleratedEncoding"), true);
    else if (change == QLatin1String("burn-in"))
        m_defaults->setValue(KSTStreamingSettingsKeys::TranscodeBurnInTextSubtitles, true);
    else if (change.startsWith(QLatin1String("aac")))
        m_defaults->setValue(QStringLiteral("KSTServeChromecastAAC"),
                             !m_defaults->boolValue(QStringLiteral("KSTServeChromecastAAC")));
    else if (change == QLatin1String("audio track"))
        movie->setSelectedAudioTrackIndex(0);
    else if (change == QLatin1String("subtitle track"))
        movie->setSelectedSubtitleTrackIndex(KSTMovieSubtitleTrackIndexOff);
    else if (change == QLatin1String("same id") || change == QLatin1String("other device")
             || change == QLatin1String("unresolved device")) {
        // "Bedroom" only names the device. The ID decides whether it matches the rig's "AA:AA".
        const auto other = TestDevice::create(QStringLiteral("Bedroom"),
                                              QByteArray(change == QLatin1String("same id") ? "AA:AA" : "BB:BB"));
        if (change != QLatin1String("unresolved device"))
            other->resolveNow();
        rig.player.setRemoteDevice(other);
    } else if (change == QLatin1String("no device"))
        rig.player.setRemoteDevice(nullptr);
    else if (withoutID)
        rig.device->resolveNow();

    // Both checks use the same flag, so a restart always replaces both sessions together, never
    // just one.
    QCOMPARE(rig.player.playbackSession() != playbackSession, restarted);
    QCOMPARE(rig.session() != session, restarted);
    if (restarted) {
        QVERIFY(rig.player.playbackSession());
        // A new port shows that a new server was started, not the old one handed back.
        QVERIFY(rig.player.playbackSession()->serverPort() != playbackSession->serverPort());
        QCOMPARE(rig.session()->count(QStringLiteral("connect")), 1);
    }
    // The 1.5 s reported before the change survives both restarting and non-restarting rows.
    QCOMPARE(rig.player.position(), 1.5);
}

// Each row has the delegate change the player from inside the callback that the report raised.
void TestMoviePlayer::ownerActsInsideReports_data()
{
    QTest::addColumn<QString>("report");
    QTest::newRow("end of movie: the next movie") << "finish";
    QTest::newRow("failed connect: no movie") << "connect failure";
    QTest::newRow("receiver error: stop") << "error";
    QTest::newRow("external toggle: the next movie, playing") << "toggle";
}

// The window changes the player from inside its reports; the session that reported is retired meanwhile.
void TestMoviePlayer::ownerActsInsideReports()
{
    QFETCH(QString, report);
    PlayerRig rig(*m_defaults);
    const KSTMoviePtr next = plainMovie();
    // At the finish the window loads the next movie while the finishing session is still calling
    // back.
    rig.delegate.onFinish = [&] { rig.player.setMovie(next); };
    // A connect failure clears the movie, while a receiver error stops playback.
    rig.delegate.onError = [&](const KSTError &) {
        if (report == QLatin1String("connect failure"))
            rig.player.setMovie(nullptr);
        else
            rig.player.stop();
    };
    // The toggle callback both swaps the movie and presses play, so two changes run inside one
    // report.
    rig.delegate.onExternalToggle = [&] {
        rig.player.setMovie(next);
        rig.player.setPlaying(true);
    };
    // The rig's own session is the one that reports, so it is the one retired while its report is
    // still running.
    const auto session = rig.start(plainMovie());
    session->moveTo(KSTRemoteSession::State::Playing);
    if (report == QLatin1String("finish")) {
        session->reportStop(true);
        QCOMPARE(rig.player.movie(), next);
        QVERIFY(rig.player.isPlaying());
        QCOMPARE(rig.session()->count(QStringLiteral("connect")), 1);
    } else if (report == QLatin1String("connect failure")) {
        // rig.session() is taken here rather than the original session, because a connect failure
        // comes from whichever session is current.
        rig.session()->reportFailedToConnect({KSTRemoteSessionFailure::Reason::Other, KSTError(HYErrorDomain, 101)});
        // The failed connect is reported at this press, so the delegate clears the movie here and
        // no session is left.
        rig.player.setPlaying(true);
        QVERIFY(!rig.player.movie());
        QVERIFY(!rig.player.remoteSession());
    } else if (report == QLatin1String("error")) {
        session->reportError({KSTRemoteSessionFailure::Reason::Refused, KSTError(HYErrorDomain, 30)});
        QVERIFY(!rig.player.isPlaying());
        QVERIFY(!rig.player.playbackSession());
    } else {
        // A 0.3 s pause and resume counts as an external toggle.
        session->moveTo(KSTRemoteSession::State::Paused);
        rig.clock.advance(0.3);
        session->moveTo(KSTRemoteSession::State::Playing);
        QCOMPARE(rig.player.movie(), next);
        QVERIFY(rig.player.isPlaying());
    }
    // After every row the reporting session is either cut off from the player or is still its
    // current one, so it is never a stale session still wired to the player.
    QVERIFY(!session->delegate() || session == rig.session());
    QTest::qWait(10); // the retired sessions go on the next turn
}

// Runs the slots under a QCoreApplication. No GUI is needed, since only the network and the event
// loop are used.
QTEST_GUILESS_MAIN(TestMoviePlayer)
#include "tst_movie_player.moc"
