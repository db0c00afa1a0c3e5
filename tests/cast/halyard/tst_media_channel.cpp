/*
 * Tests the media control channel end to end against a local TestCastReceiver. MediaSession
 * connects a device manager, launches the default media receiver application and adds a media
 * channel whose delegate is a CastRecorder. Every test must call open() first. Tests then drive
 * the channel and check two things: the JSON messages the receiver recorded on the media
 * namespace, and the event strings and errors the recorder captured. settle() and load() provide
 * the waiting points between sending and checking. The receiver's public fields (status overrides,
 * reply types, session ids, unanswered types) choose how it answers.
 */
#include "cast/halyard/HYDevice.h"
#include "cast/halyard/HYDeviceManager.h"
#include "cast/halyard/HYMediaControlChannel.h"

#include "../support/cast_recorders.h"
#include "../support/test_cast_receiver.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Parses a JSON literal; input that does not parse to an object yields an empty QJsonObject.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Builds the live HLS item that the expected LOAD JSON in loadRequestIsExact spells out member by
// member.
HYMediaItem movie(const QList<HYMediaTrack> &tracks = {}, std::optional<HYMediaTextTrackStyle> style = {})
{
    return HYMediaItem(QStringLiteral("http://127.0.0.1:8080/"), HYMediaItem::StreamLive,
                       QStringLiteral("application/x-mpegURL"), HYMediaItemMetadata(QStringLiteral("Big Movie")),
                       tracks, style);
}

// A connected manager with the media application joined and its media channel added.
struct MediaSession
{
    // Local receiver whose recorded messages and adjustable replies the tests inspect.
    TestCastReceiver receiver;
    // Delegate that records each channel report as an event string and keeps the last error.
    CastRecorder recorder;
    std::unique_ptr<HYDeviceManager> manager;
    HYCastChannelPtr<HYMediaControlChannel> channel;

    // Returns false rather than asserting, so a caller's QVERIFY fails when the connection or the
    // launch does not happen within 10 seconds.
    bool open()
    {
        HYDeviceManager::Options options;
        // The short reply timeout keeps the unanswered-LOAD case in failedLoadKeepsTheStatus
        // quick.
        options.replyTimeout = 500ms;
        manager = std::make_unique<HYDeviceManager>(std::make_shared<HYDevice>("127.0.0.1", receiver.port()), options);
        manager->connect();
        if (!QTest::qWaitFor([&] { return manager->isConnected(); }, 10000))
            return false;
        // The receiver must know the application before launchApplication asks for it.
        receiver.addApplication(HYDefaultMediaReceiverApplicationID);
        std::optional<HYApplication> joined;
        // The callback stores the joined application in a local, which stays alive because
        // qWaitFor blocks until it is set.
        manager->launchApplication(
            HYDefaultMediaReceiverApplicationID,
            [&](const std::optional<HYApplication> &application, const HYOptionalError &) { joined = application; });
        if (!QTest::qWaitFor([&] { return joined.has_value(); }, 10000))
            return false;
        channel = HYCastChannel::make<HYMediaControlChannel>(*joined, 500ms);
        channel->setDelegate(&recorder);
        // The channel is added only after the delegate is set, so no report from the receiver can
        // be missed.
        manager->addChannel(channel.get());
        return true;
    }

    // Returns the messages of one type that the receiver received on the media namespace, in
    // arrival order.
    QList<ReceivedCastMessage> sent(const QString &type) const
    {
        return receiver.messages(HYCastNamespace::media, type);
    }

    // Waits until the receiver has answered everything sent so far (it answers in order).
    bool settle()
    {
        // Two pings avoid a race. If the first PONG was not yet counted, its arrival raises the
        // count. Otherwise the second PONG does. Either PONG follows everything sent before the
        // first ping.
        receiver.sendPing();
        const qsizetype pongs = receiver.messages(HYCastNamespace::heartbeat, "PONG").size();
        receiver.sendPing();
        return QTest::qWaitFor([&] { return receiver.messages(HYCastNamespace::heartbeat, "PONG").size() > pongs; });
    }

    // Starts playback with autoplay at 12.5 seconds and waits for either load outcome.
    bool load(const HYMediaItem &item = movie())
    {
        // Only events after this index count, so the outcome of an earlier load cannot satisfy the
        // wait.
        const qsizetype before = recorder.events.size();
        channel->loadMediaItem(item, true, 12.5);
        return QTest::qWaitFor([&] {
            return recorder.events.mid(before).contains("load") || recorder.events.mid(before).contains("load failed");
        });
    }
};

} // namespace

class TestMediaChannel : public QObject
{
    Q_OBJECT

private slots:
    void loadRequestIsExact();
    void successfulLoadReportsStatusLoadStatus();
    void failedLoadKeepsTheStatus();
    void sessionCommandsCarryTheSessionID_data();
    void sessionCommandsCarryTheSessionID();
    void nothingIsSentWithoutASession();
    void broadcastStatusesAreFollowed_data();
    void broadcastStatusesAreFollowed();
    void malformedStatusesNeverCrash_data();
    void malformedStatusesNeverCrash();
    void releasedInsideItsReports_data();
    void releasedInsideItsReports();
};

void TestMediaChannel::loadRequestIsExact()
{
    MediaSession session;
    QVERIFY(session.open());
    const HYMediaTrack english(3, QStringLiteral("http://127.0.0.1:8080/subtitles/3"), QStringLiteral("text/vtt"),
                               HYMediaTrack::TypeText, HYMediaTrack::SubtypeSubtitles, QStringLiteral("English"),
                               QStringLiteral("en"));
    const HYMediaTextTrackStyle style(HYColor{0, 0, 0, 0}, HYColor{0, 0, 0, 1}, HYMediaTextTrackStyle::EdgeOutline,
                                      std::nullopt, HYMediaTextTrackStyle::FontSansSerif, 1.0,
                                      HYMediaTextTrackStyle::FontStyleNormal, HYColor{1, 1, 1, 1});
    // Not autoplaying, starting at 90 seconds, with track 3 active.
    session.channel->loadMediaItem(movie({english}, style), false, 90.0, {3});
    QTRY_COMPARE(session.sent("LOAD").size(), 1);
    const ReceivedCastMessage load = session.sent("LOAD").first();
    QCOMPARE(load.sourceID, session.channel->application().sourceID());
    // LOAD goes to the media session's transport rather than to the platform receiver.
    QCOMPARE(load.destinationID, QStringLiteral("transport-1"));
    // requestId is 1 because this is the channel's first request, and fontFamily is absent because
    // the style gives none.
    const QJsonObject expected = object(R"({"type":"LOAD","requestId":1,"autoplay":false,"currentTime":90,)"
                                        R"("activeTrackIds":[3],"media":{"contentId":"http://127.0.0.1:8080/",)"
                                        R"("streamType":"LIVE","contentType":"application/x-mpegURL",)"
                                        R"("metadata":{"title":"Big Movie"},"tracks":[{"trackId":3,"type":"TEXT",)"
                                        R"("subtype":"SUBTITLES","trackContentId":"http://127.0.0.1:8080/subtitles/3",)"
                                        R"("trackContentType":"text/vtt","name":"English","language":"en"}],)"
                                        R"("textTrackStyle":{"backgroundColor":"#00000000","edgeColor":"#000000FF",)"
                                        R"("edgeType":"OUTLINE","fontGenericFamily":"SANS_SERIF","fontScale":1,)"
                                        R"("fontStyle":"NORMAL","foregroundColor":"#FFFFFFFF"}}})");
    // Whole objects are compared, so any extra or missing member fails the test.
    QCOMPARE(*load.json, expected);

    // With the defaults, currentTime is 0 and activeTrackIds is still sent as an empty array,
    // while tracks and textTrackStyle are omitted.
    session.channel->loadMediaItem(movie(), true);
    QTRY_COMPARE(session.sent("LOAD").size(), 2);
    const QJsonObject plain = *session.sent("LOAD").last().json;
    QCOMPARE(plain.value("activeTrackIds").toArray(), QJsonArray());
    QCOMPARE(plain.value("currentTime").toDouble(), 0.0);
    QVERIFY(!plain.value("media").toObject().contains("tracks"));
    QVERIFY(!plain.value("media").toObject().contains("textTrackStyle"));
}

void TestMediaChannel::successfulLoadReportsStatusLoadStatus()
{
    MediaSession session;
    QVERIFY(session.open());
    // Every status the receiver sends now reports BUFFERING, which makes the status events
    // recognizable.
    session.receiver.mediaStatusOverride = {{"playerState", "BUFFERING"}};
    QVERIFY(session.load());
    QVERIFY(session.settle());
    // The first status is reported before the load itself, and a further status follows.
    QCOMPARE(session.recorder.events, (QStringList{"status:BUFFERING", "load", "status:BUFFERING"}));
    QCOMPARE(session.channel->mediaStatus()->mediaSessionID(), QJsonValue(2));
    // The position taken from the answering status is the 12.5 seconds that load() passed.
    QCOMPARE(session.channel->mediaStatus()->currentTime(), 12.5);
}

void TestMediaChannel::failedLoadKeepsTheStatus()
{
    MediaSession session;
    QVERIFY(session.open());
    QVERIFY(session.load());
    const QJsonValue sessionID = session.channel->mediaStatus()->mediaSessionID();
    session.recorder.events.clear();
    // From here the receiver answers LOAD with LOAD_FAILED instead of a status.
    session.receiver.loadReplyType = QStringLiteral("LOAD_FAILED");
    QVERIFY(session.load());
    // A failed load reports only the failure, with no status event.
    QCOMPARE(session.recorder.events, QStringList{"load failed"});
    QCOMPARE(session.recorder.lastError->code, int(HYErrorCodeLoadFailed));
    QCOMPARE(session.recorder.lastError->localizedDescription,
             QStringLiteral("Chromecast was unable to load media item."));
    // The session from the earlier successful load survives the failed one.
    QCOMPARE(session.channel->mediaStatus()->mediaSessionID(), sessionID);
    // A LOAD nobody answers fails through the reply time-out.
    session.receiver.unansweredTypes.insert("LOAD");
    QVERIFY(session.load());
    // With the 500 ms reply timeout from open(), the unanswered LOAD fails as timed out.
    QCOMPARE(session.recorder.lastError->code, int(HYErrorCodeTimedOut));
}

void TestMediaChannel::sessionCommandsCarryTheSessionID_data()
{
    QTest::addColumn<QJsonValue>("sessionID");
    // Session ids are checked as both numbers and strings, and must come back unchanged in either
    // form.
    QTest::newRow("number") << QJsonValue(41);
    QTest::newRow("string") << QJsonValue("c0ffee-7");
}

void TestMediaChannel::sessionCommandsCarryTheSessionID()
{
    QFETCH(QJsonValue, sessionID);
    MediaSession session;
    QVERIFY(session.open());
    // The receiver hands out this id as the session of the next load.
    session.receiver.nextMediaSessionID = sessionID;
    QVERIFY(session.load());
    session.channel->pause();
    session.channel->seekToTimeInterval(600.25);
    session.channel->play();
    session.channel->requestMediaStatus();
    session.channel->setStreamVolume(2.0f);
    session.channel->stop();
    QVERIFY(session.settle());
    QStringList types;
    for (const ReceivedCastMessage &message : session.receiver.messages(HYCastNamespace::media)) {
        types.append(message.type());
        if (message.type() != u"LOAD")
            QCOMPARE(message.json->value("mediaSessionId"), sessionID);
    }
    // Commands reach the receiver in the order they were issued.
    QCOMPARE(types, (QStringList{"LOAD", "PAUSE", "SEEK", "PLAY", "GET_STATUS", "SET_VOLUME", "STOP"}));
    QCOMPARE(session.sent("SEEK").first().json->value("currentTime").toDouble(), 600.25);
    // The requested volume of 2.0 goes out as 1.0, the level's upper end.
    QCOMPARE(session.sent("SET_VOLUME").first().json->value("volume").toObject(), QJsonObject({{"level", 1.0}}));
    // The status answering STOP reports idle and cancelled while keeping the position from the
    // earlier SEEK.
    QTRY_COMPARE(session.channel->mediaStatus()->playerState(), HYMediaStatus::PlayerStateIdle);
    QCOMPARE(session.channel->mediaStatus()->playerIdleReason(), HYMediaStatus::IdleReasonCancelled);
    QCOMPARE(session.channel->mediaStatus()->currentTime(), 600.25);
}

void TestMediaChannel::nothingIsSentWithoutASession()
{
    MediaSession session;
    QVERIFY(session.open());
    // Before any load there is no session, so these commands must not be sent at all.
    session.channel->pause();
    session.channel->play();
    QVERIFY(session.settle());
    QVERIFY(session.receiver.messages(HYCastNamespace::media).isEmpty());
    // Without a status, the approximate position is 0.
    QCOMPARE(session.channel->approximateStreamPosition(), 0.0);
    // A status without a session id takes the session away again.
    QVERIFY(session.load());
    // The next broadcast status carries no mediaSessionId.
    session.receiver.mediaSessionID = QJsonValue::Undefined;
    session.receiver.broadcastMediaStatus();
    QTRY_VERIFY(session.channel->mediaStatus()->mediaSessionID().isUndefined());
    session.channel->pause();
    QVERIFY(session.settle());
    // With the session gone, pause is dropped again.
    QVERIFY(session.sent("PAUSE").isEmpty());
}

void TestMediaChannel::broadcastStatusesAreFollowed_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<double>("time");
    QTest::addColumn<HYMediaStatus::PlayerState>("expectedState");
    QTest::addColumn<HYMediaStatus::IdleReason>("expectedReason");
    // The duration is 5400 s in every row, so the two buffering rows sit 0.6 s and 1.1 s before
    // the end; only the first turns into idle/finished.
    QTest::newRow("paused") << "PAUSED"
                            << "" << 30.0 << HYMediaStatus::PlayerStatePaused << HYMediaStatus::IdleReasonNone;
    QTest::newRow("buffering at the end")
        << "BUFFERING"
        << "" << 5399.4 << HYMediaStatus::PlayerStateIdle << HYMediaStatus::IdleReasonFinished;
    QTest::newRow("buffering before the end")
        << "BUFFERING"
        << "" << 5398.9 << HYMediaStatus::PlayerStateBuffering << HYMediaStatus::IdleReasonNone;
    QTest::newRow("finished") << "IDLE"
                              << "FINISHED" << 5400.0 << HYMediaStatus::PlayerStateIdle
                              << HYMediaStatus::IdleReasonFinished;
    QTest::newRow("error") << "IDLE"
                           << "ERROR" << 10.0 << HYMediaStatus::PlayerStateIdle << HYMediaStatus::IdleReasonError;
}

void TestMediaChannel::broadcastStatusesAreFollowed()
{
    QFETCH(QString, state);
    QFETCH(QString, reason);
    QFETCH(double, time);
    QFETCH(HYMediaStatus::PlayerState, expectedState);
    QFETCH(HYMediaStatus::IdleReason, expectedReason);
    MediaSession session;
    QVERIFY(session.open());
    QVERIFY(session.load());
    session.receiver.duration = 5400.0;
    session.receiver.playerState = state;
    session.receiver.idleReason = reason;
    session.receiver.currentTime = time;
    session.receiver.broadcastMediaStatus();
    QTRY_COMPARE(session.channel->mediaStatus()->currentTime(), time);
    QCOMPARE(session.channel->mediaStatus()->playerState(), expectedState);
    QCOMPARE(session.channel->mediaStatus()->playerIdleReason(), expectedReason);
    // The duration reported in the status also reaches the channel's media item.
    QCOMPARE(session.channel->mediaStatus()->mediaItem().streamDuration(), 5400.0);
}

void TestMediaChannel::malformedStatusesNeverCrash_data()
{
    QTest::addColumn<QByteArray>("message");
    // Each row is valid JSON but has the wrong shape somewhere, and each is delivered as an
    // unsolicited broadcast.
    QTest::newRow("status not an array") << QByteArray(R"({"type":"MEDIA_STATUS","status":{"playerState":"PLAYING"}})");
    QTest::newRow("entry not an object") << QByteArray(R"({"type":"MEDIA_STATUS","status":["PLAYING"]})");
    QTest::newRow("empty status") << QByteArray(R"({"type":"MEDIA_STATUS","status":[]})");
    QTest::newRow("no status") << QByteArray(R"({"type":"MEDIA_STATUS"})");
    // Every member here has a type the model must reject.
    QTest::newRow("members of the wrong type")
        << QByteArray(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":[1],"currentTime":"x","volume":3,)"
                      R"("playerState":7,"idleReason":{},"media":"none","playbackRate":null}]})");
    QTest::newRow("type not a string") << QByteArray(R"({"type":["MEDIA_STATUS"],"status":[{"currentTime":99}]})");
}

void TestMediaChannel::malformedStatusesNeverCrash()
{
    QFETCH(QByteArray, message);
    MediaSession session;
    QVERIFY(session.open());
    QVERIFY(session.load());
    const double timeBefore = session.channel->mediaStatus()->currentTime();
    const QJsonObject json = object(message);
    // Guards the data: a row that failed to parse would send an empty object and test nothing.
    QVERIFY(!json.isEmpty());
    session.receiver.sendJson(HYCastNamespace::media, "transport-1", "*", json);
    QVERIFY(session.settle());
    QVERIFY(session.channel->mediaStatus());
    // Only the wrongly typed row is applied as a status, and its missing session id ends the
    // session. Every other row leaves the position as it was.
    if (!QByteArray(QTest::currentDataTag()).startsWith("members"))
        QCOMPARE(session.channel->mediaStatus()->currentTime(), timeBefore);
    else
        QVERIFY(session.channel->mediaStatus()->mediaSessionID().isUndefined());
    // A malformed message must not tear down the connection either.
    QVERIFY(session.manager->isConnected());
}

void TestMediaChannel::releasedInsideItsReports_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("failLoad");
    // Each row names the recorder event during which the channel is released.
    QTest::newRow("first status") << "status:PLAYING" << false;
    QTest::newRow("load") << "load" << false;
    QTest::newRow("load failed") << "load failed" << true;
}

void TestMediaChannel::releasedInsideItsReports()
{
    QFETCH(QString, event);
    QFETCH(bool, failLoad);
    MediaSession session;
    QVERIFY(session.open());
    if (failLoad)
        session.receiver.loadReplyType = QStringLiteral("LOAD_FAILED");
    session.recorder.actOn = event;
    // Dropping the channel's last owner from inside its own delegate callback.
    session.recorder.action = [&] { session.channel.reset(); };
    session.channel->loadMediaItem(movie(), true);
    // The channel pointer is emptied by the action, not by the test.
    QTRY_VERIFY(!session.channel);
    QVERIFY(session.settle());
    // Nothing more is reported once the channel has been released inside the report.
    QCOMPARE(session.recorder.events.last(), event);
}

QTEST_MAIN(TestMediaChannel)
#include "tst_media_channel.moc"
