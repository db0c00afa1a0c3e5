/*
 * Tests the media model's conversions without a receiver. It checks the JSON built by HYMediaItem,
 * HYMediaItemMetadata, HYImage and HYMediaTextTrackStyle, including which members are left out,
 * and the colour hex notation. It also checks how HYMediaStatus::setValuesWithDictionary reads
 * receiver statuses: the near-end buffering rule, unknown texts and ill-typed members. Finally it
 * checks that the approximate position runs only while playing, and how HYError fills in its
 * descriptions. Each status test builds a fresh HYMediaStatus from liveItem(), so earlier rows
 * cannot influence later ones.
 */
#include "cast/halyard/HYError.h"
#include "cast/halyard/HYMediaItem.h"
#include "cast/halyard/HYMediaStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

// Parses a JSON literal into an object; input that does not parse gives an empty object.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A live item without a text track style; the expected JSON in itemJson_data follows its values.
HYMediaItem liveItem(const QList<HYMediaTrack> &tracks = {})
{
    return HYMediaItem(QStringLiteral("http://10.0.0.2:8080/"), HYMediaItem::StreamLive,
                       QStringLiteral("application/x-mpegurl"), HYMediaItemMetadata(QStringLiteral("Movie")), tracks,
                       std::nullopt);
}

} // namespace

class TestMediaModel : public QObject
{
    Q_OBJECT

private slots:
    void itemJson_data();
    void itemJson();
    void itemLeavesOutAbsentMembers();
    void colorNotation_data();
    void colorNotation();
    void textTrackStyleJson();
    void bufferingNearTheEnd_data();
    void bufferingNearTheEnd();
    void illTypedMembers_data();
    void illTypedMembers();
    void positionAdvancesOnlyWhilePlaying();
    void errorDescriptions();
};

void TestMediaModel::itemJson_data()
{
    QTest::addColumn<QList<HYMediaTrack>>("tracks");
    QTest::addColumn<QByteArray>("expected");
    // Keys appear alphabetically because QJsonObject keeps its members sorted by key, which makes
    // the byte comparison in itemJson stable.
    QTest::newRow("no tracks") << QList<HYMediaTrack>{}
                               << QByteArray(
                                      R"({"contentId":"http://10.0.0.2:8080/","contentType":"application/x-mpegurl",)"
                                      R"("metadata":{"title":"Movie"},"streamType":"LIVE"})");
    QTest::newRow("named track")
        << QList<HYMediaTrack>{HYMediaTrack(
               2, QStringLiteral("http://10.0.0.2:8080/subtitles/2"), QStringLiteral("text/vtt"),
               HYMediaTrack::TypeText, HYMediaTrack::SubtypeSubtitles, QStringLiteral("English"), QStringLiteral("en"))}
        << QByteArray(R"({"contentId":"http://10.0.0.2:8080/","contentType":"application/x-mpegurl",)"
                      R"("metadata":{"title":"Movie"},"streamType":"LIVE","tracks":[{"language":"en","name":"English",)"
                      R"("subtype":"SUBTITLES","trackContentId":"http://10.0.0.2:8080/subtitles/2",)"
                      R"("trackContentType":"text/vtt","trackId":2,"type":"TEXT"}]})");
    // Whatever the type says, only text subtitles are ever described; absent strings are left out.
    QTest::newRow("bare audio-typed track")
        << QList<HYMediaTrack>{HYMediaTrack(7, std::nullopt, QStringLiteral("text/vtt"), HYMediaTrack::TypeAudio,
                                            HYMediaTrack::SubtypeChapters, std::nullopt, std::nullopt)}
        << QByteArray(R"({"contentId":"http://10.0.0.2:8080/","contentType":"application/x-mpegurl",)"
                      R"("metadata":{"title":"Movie"},"streamType":"LIVE","tracks":[{"subtype":"SUBTITLES",)"
                      R"("trackContentType":"text/vtt","trackId":7,"type":"TEXT"}]})");
}

void TestMediaModel::itemJson()
{
    QFETCH(QList<HYMediaTrack>, tracks);
    QFETCH(QByteArray, expected);
    // Compact serialization is compared byte for byte, so member order and number formatting count
    // too.
    QCOMPARE(QJsonDocument(liveItem(tracks).dictionaryRepresentation()).toJson(QJsonDocument::Compact), expected);
}

void TestMediaModel::itemLeavesOutAbsentMembers()
{
    // Stream type 17 is outside the known values and, with every other member absent, nothing is
    // written.
    const HYMediaItem item(std::nullopt, 17, std::nullopt, std::nullopt, {}, std::nullopt);
    QVERIFY(item.dictionaryRepresentation().isEmpty());
    // An item without a duration reports -1.
    QCOMPARE(item.streamDuration(), -1.0);
    QCOMPARE(HYMediaItemMetadata().dictionaryRepresentation(), QJsonObject());
    const QJsonObject emptyImages = object(R"({"title":"T","images":[]})");
    // A title with an empty image list still writes "images" as an empty array, unlike metadata
    // built with no arguments.
    QCOMPARE(HYMediaItemMetadata(QStringLiteral("T"), {}).dictionaryRepresentation(), emptyImages);
    const QJsonObject bareImage = object(R"({"width":0,"height":0})");
    // A default image has no url, but width and height are written as 0.
    QCOMPARE(HYImage().dictionaryRepresentation(), bareImage);
    const QJsonObject fullImage = object(R"({"url":"http://h/i.jpg","width":640,"height":360})");
    QCOMPARE(HYImage(QStringLiteral("http://h/i.jpg"), 640, 360).dictionaryRepresentation(), fullImage);
}

void TestMediaModel::colorNotation_data()
{
    QTest::addColumn<double>("red");
    QTest::addColumn<double>("green");
    QTest::addColumn<double>("blue");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<QString>("expected");
    QTest::newRow("transparent black") << 0.0 << 0.0 << 0.0 << 0.0 << "#00000000";
    QTest::newRow("opaque black") << 0.0 << 0.0 << 0.0 << 1.0 << "#000000FF";
    QTest::newRow("opaque white") << 1.0 << 1.0 << 1.0 << 1.0 << "#FFFFFFFF";
    // Each channel is scaled by 255 and truncated, then limited: 0.5 gives 127 (7F), 1.7 gives FF,
    // -0.3 gives 00, and 0.999 gives 254.7, truncated to 254 (FE).
    QTest::newRow("truncated, limited") << 0.5 << 1.7 << -0.3 << 0.999 << "#7FFF00FE";
    // A NaN channel comes out as 00.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0 << 0.0 << 1.0 << "#000000FF";
}

void TestMediaModel::colorNotation()
{
    QFETCH(double, red);
    QFETCH(double, green);
    QFETCH(double, blue);
    QFETCH(double, alpha);
    QFETCH(QString, expected);
    QCOMPARE(HYMediaTextTrackStyle::hexNotationForColor({red, green, blue, alpha}), expected);
}

void TestMediaModel::textTrackStyleJson()
{
    const HYMediaTextTrackStyle full(HYColor{0, 0, 0, 0}, HYColor{0, 0, 0, 1}, HYMediaTextTrackStyle::EdgeOutline,
                                     QStringLiteral("Helvetica"), HYMediaTextTrackStyle::FontSerif, 1.25,
                                     HYMediaTextTrackStyle::FontStyleBoldItalic, HYColor{1, 1, 1, 1});
    const QJsonObject fullJson =
        object(R"({"backgroundColor":"#00000000","edgeColor":"#000000FF","edgeType":"OUTLINE",)"
               R"("fontFamily":"Helvetica","fontGenericFamily":"SERIF","fontScale":1.25,)"
               R"("fontStyle":"BOLD_ITALIC","foregroundColor":"#FFFFFFFF"})");
    QCOMPARE(full.dictionaryRepresentation(), fullJson);
    // Values outside the tables and absent colours are left out; the scale is always there.
    const HYMediaTextTrackStyle bare(std::nullopt, std::nullopt, 5, std::nullopt, -1, 1.0, 4, std::nullopt);
    const QJsonObject bareJson = object(R"({"fontScale":1})");
    QCOMPARE(bare.dictionaryRepresentation(), bareJson);
}

void TestMediaModel::bufferingNearTheEnd_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<HYMediaStatus::PlayerState>("state");
    QTest::addColumn<HYMediaStatus::IdleReason>("reason");
    // 5400 minus 5399.4 leaves 0.6 s, less than the one-second margin, so buffering is reported as
    // idle and finished.
    QTest::newRow("within 1 s of the end")
        << QByteArray(R"({"playerState":"BUFFERING","currentTime":5399.4,"media":{"duration":5400.0}})")
        << HYMediaStatus::PlayerStateIdle << HYMediaStatus::IdleReasonFinished;
    // At 1.1 s before the end the buffering state is kept.
    QTest::newRow("1.1 s before the end")
        << QByteArray(R"({"playerState":"BUFFERING","currentTime":5398.9,"media":{"duration":5400.0}})")
        << HYMediaStatus::PlayerStateBuffering << HYMediaStatus::IdleReasonNone;
    // A null duration means the near-end rule cannot apply.
    QTest::newRow("no duration ever") << QByteArray(
        R"({"playerState":"BUFFERING","currentTime":0.5,"media":{"duration":null}})")
                                      << HYMediaStatus::PlayerStateBuffering << HYMediaStatus::IdleReasonNone;
    // An unrecognised player state becomes Unknown, and an unrecognised idle reason becomes None.
    QTest::newRow("unknown texts") << QByteArray(R"({"playerState":"DANCING","idleReason":"BORED"})")
                                   << HYMediaStatus::PlayerStateUnknown << HYMediaStatus::IdleReasonNone;
    QTest::newRow("idle cancelled") << QByteArray(R"({"playerState":"IDLE","idleReason":"CANCELLED"})")
                                    << HYMediaStatus::PlayerStateIdle << HYMediaStatus::IdleReasonCancelled;
}

void TestMediaModel::bufferingNearTheEnd()
{
    QFETCH(QByteArray, status);
    QFETCH(HYMediaStatus::PlayerState, state);
    QFETCH(HYMediaStatus::IdleReason, reason);
    HYMediaStatus mediaStatus(liveItem());
    mediaStatus.setValuesWithDictionary(object(status));
    QCOMPARE(mediaStatus.playerState(), state);
    QCOMPARE(mediaStatus.playerIdleReason(), reason);
}

// Receivers differ in what they put in a status; nothing ill-typed may leak into the model.
void TestMediaModel::illTypedMembers_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QJsonValue>("sessionID");
    QTest::addColumn<double>("currentTime");
    QTest::addColumn<double>("duration");
    // Integral numbers and strings are accepted as session ids.
    QTest::newRow("numeric session") << QByteArray(R"({"mediaSessionId":5,"currentTime":12.5})") << QJsonValue(5)
                                     << 12.5 << 90.0;
    QTest::newRow("string session") << QByteArray(R"({"mediaSessionId":"ab-1"})") << QJsonValue("ab-1") << 0.0 << 90.0;
    // A fractional session id is rejected, and the id of 1 from the first status is cleared as
    // well.
    QTest::newRow("fractional session") << QByteArray(R"({"mediaSessionId":5.5})") << QJsonValue(QJsonValue::Undefined)
                                        << 0.0 << 90.0;
    // A number far outside the integer range is rejected like a fraction.
    QTest::newRow("huge session") << QByteArray(R"({"mediaSessionId":1e300})") << QJsonValue(QJsonValue::Undefined)
                                  << 0.0 << 90.0;
    // Text time, a numeric volume and media given as an array are all ignored; the time stays at 0
    // because the first status set none.
    QTest::newRow("object session, text time")
        << QByteArray(R"({"mediaSessionId":{},"currentTime":"12","volume":7,"media":[]})")
        << QJsonValue(QJsonValue::Undefined) << 0.0 << 90.0;
    // A duration given as text leaves the earlier 90 seconds in place.
    QTest::newRow("duration text") << QByteArray(R"({"media":{"duration":"long"}})")
                                   << QJsonValue(QJsonValue::Undefined) << 0.0 << 90.0;
    QTest::newRow("new duration") << QByteArray(R"({"media":{"duration":120}})") << QJsonValue(QJsonValue::Undefined)
                                  << 0.0 << 120.0;
}

void TestMediaModel::illTypedMembers()
{
    QFETCH(QByteArray, status);
    QFETCH(QJsonValue, sessionID);
    QFETCH(double, currentTime);
    QFETCH(double, duration);
    HYMediaStatus mediaStatus(liveItem());
    // The first status sets session 1 and a 90-second duration, so each row shows what the second
    // status keeps, clears or replaces.
    mediaStatus.setValuesWithDictionary(object(R"({"mediaSessionId":1,"media":{"duration":90}})"));
    mediaStatus.setValuesWithDictionary(object(status));
    QCOMPARE(mediaStatus.mediaSessionID(), sessionID);
    QCOMPARE(mediaStatus.currentTime(), currentTime);
    QCOMPARE(mediaStatus.mediaItem().streamDuration(), duration);
}

void TestMediaModel::positionAdvancesOnlyWhilePlaying()
{
    HYMediaStatus status(liveItem());
    // Before any status the position is 0.
    QCOMPARE(status.approximateStreamPosition(), 0.0);
    status.setValuesWithDictionary(object(R"({"playerState":"PAUSED","currentTime":30,"playbackRate":1})"));
    // 20 ms pass while paused; the position must still be exactly the reported 30.
    QTest::qWait(20);
    QCOMPARE(status.approximateStreamPosition(), 30.0);
    status.setValuesWithDictionary(object(R"({"playerState":"PLAYING","currentTime":30,"playbackRate":1})"));
    // Once playing at rate 1, the position runs past the reported time as wall-clock time passes.
    QTRY_VERIFY(status.approximateStreamPosition() > 30.0);
}

void TestMediaModel::errorDescriptions()
{
    const QJsonObject reply = object(R"({"type":"LOAD_FAILED","requestId":3})");
    // The reply JSON is handed over as userInfo.
    const HYError loadFailed = HYError::withType(HYErrorCodeLoadFailed, reply);
    QCOMPARE(loadFailed.domain, QStringLiteral("HYErrorDomain"));
    // The load-failed code has the value 30.
    QCOMPARE(loadFailed.code, 30);
    QCOMPARE(loadFailed.localizedDescription, QStringLiteral("Chromecast was unable to load media item."));
    QCOMPARE(loadFailed.userInfo, reply);
    // These codes have no description text.
    QVERIFY(HYError::withType(HYErrorCodeInvalidRequest).localizedDescription.isEmpty());
    QVERIFY(HYError::withType(HYErrorCodeOther).localizedDescription.isEmpty());
}

QTEST_GUILESS_MAIN(TestMediaModel)
#include "tst_media_model.moc"
