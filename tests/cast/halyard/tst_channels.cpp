/*
 * Tests cast channels end to end over a real TLS connection to `TestCastReceiver`. `Link` connects
 * an `HYSocket` through an `HYChannelMultiplexer`, and the multiplexer routes incoming messages to
 * each added channel. The tests check request numbering, how replies map to errors, the rules for
 * matching request ids, dispatch by namespace, dropping undecodable frames, timeouts and what
 * happens when channels are destroyed while in use. `Outcome` and `MessageCounter` record
 * completions and delegate calls so the tests can assert on them after event-loop waits.
 */
#include "cast/halyard/HYChannelMultiplexer.h"
#include "cast/halyard/HYReceiverChannel.h"
#include "cast/halyard/HYRequestResponseChannel.h"

#include "../support/test_cast_receiver.h"

#include "util/KSTLog.h"
#include "util/KSTLogger.h"

#include <QJsonDocument>
#include <QMutex>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Every channel under test uses this namespace unless it deliberately uses a different one.
const QString kTestNamespace = QStringLiteral("urn:x-cast:com.example.test");

// Channels on one secured connection to the test receiver.
struct Link
{
    TestCastReceiver receiver;
    HYChannelMultiplexer multiplexer;
    HYSocket socket{&multiplexer};

    bool connect()
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), receiver.port());
        // Waits up to 10 s until both ends report the connection, because either side may see it
        // first.
        return QTest::qWaitFor([&] { return socket.isConnected() && receiver.isConnected(); }, 10000);
    }
    void add(HYCastChannel *channel)
    {
        // The channel gets the socket it writes to, and the multiplexer gets the channel so
        // incoming messages are routed to it.
        channel->setSocket(&socket);
        multiplexer.addChannel(channel);
    }
    void reply(const QJsonObject &json, const QString &destination = HYCastEndpoint::defaultSender)
    {
        // Sends as receiver-0 on the test namespace. The destination defaults to the standard
        // sender id, and tests pass another one to check routing.
        receiver.sendJson(kTestNamespace, HYCastEndpoint::defaultReceiver, destination, json);
    }
};

// Records what a request completion received, and how many times it was called, for later
// assertions.
struct Outcome
{
    int calls = 0;
    std::optional<QJsonObject> reply;
    HYOptionalError error;
};

// Captures `outcome` by reference, so the `Outcome` must outlive every call of the completion.
HYRequestResponseChannel::Completion recordInto(Outcome &outcome)
{
    return [&outcome](const std::optional<QJsonObject> &reply, const HYOptionalError &error) {
        ++outcome.calls;
        outcome.reply = reply;
        outcome.error = error;
    };
}

// Delegate that keeps each message's parsed JSON, or nullopt, in arrival order.
class MessageCounter final : public QObject, public HYCastChannelDelegate
{
public:
    QList<std::optional<QJsonObject>> contents;
    void channelDidReceiveMessage(HYCastChannel *, const HYCastMessageProto &,
                                  const std::optional<QJsonObject> &json) override
    {
        contents.append(json);
    }
};

// Log sink whose `write` and `taken` share a mutex, so the test can read a copy of the messages
// while logging may still be writing.
class WarningSink final : public KSTLogSink
{
public:
    void write(const KSTLogMessage &message) override
    {
        QMutexLocker lock(&mutex);
        messages.append(message);
    }
    QList<KSTLogMessage> taken()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    QMutex mutex;
    QList<KSTLogMessage> messages;
};

// Text that does not parse to an object gives an empty `QJsonObject`.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestChannels : public QObject
{
    Q_OBJECT

private slots:
    void requestsAreNumberedPerChannel();
    void repliesMapToErrors_data();
    void repliesMapToErrors();
    void onlyIntegralRequestIdsMatch_data();
    void onlyIntegralRequestIdsMatch();
    void dispatchByExactNamespace();
    void undecodableFramesAreDroppedWithAWarning();
    void requestWithoutConnectionCompletesLater();
    void unansweredRequestTimesOut();
    void releasedChannelsAreSkipped();
    void channelReleasedInsideItsCompletion();
    void receiverVolumeMessages_data();
    void receiverVolumeMessages();
};

void TestChannels::requestsAreNumberedPerChannel()
{
    Link link;
    QVERIFY(link.connect());
    HYRequestResponseChannel first(kTestNamespace, "sender-0", "receiver-0");
    HYRequestResponseChannel second(kTestNamespace, "sender-0", "receiver-0");
    link.add(&first);
    link.add(&second);
    first.sendMessage({{"type", "A"}});
    first.sendMessage({{"type", "B"}});
    const QJsonObject callers{{"type", "GET_STATUS"}, {"requestId", 99}};
    // The caller's object carries requestId 99, but the channel puts its own id into the message
    // it sends. The next line checks that the caller's copy still has 99.
    second.sendMessage(callers, [](const auto &, const auto &) {});
    QCOMPARE(callers.value("requestId").toInt(), 99);
    QTRY_COMPARE(link.receiver.messages(kTestNamespace).size(), 3);
    QList<int> ids;
    for (const ReceivedCastMessage &message : link.receiver.messages(kTestNamespace))
        ids.append(message.json->value("requestId").toInt());
    // Each channel numbers its own requests from 1: first sends 1 and 2, and second sends 1.
    QCOMPARE(ids, (QList<int>{1, 2, 1}));
    QCOMPARE(link.receiver.messages(kTestNamespace).last().type(), QStringLiteral("GET_STATUS"));
}

void TestChannels::repliesMapToErrors_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("code"); // 0: no error
    QTest::addColumn<QString>("description");
    // Column code is the expected error code. The type column is raw JSON text, so non-string
    // types such as 5 and null can be tested.
    QTest::newRow("receiver status") << QByteArray(R"("RECEIVER_STATUS")") << 0 << QString();
    QTest::newRow("media status") << QByteArray(R"("MEDIA_STATUS")") << 0 << QString();
    QTest::newRow("invalid request") << QByteArray(R"("INVALID_REQUEST")") << 3 << QString();
    QTest::newRow("load failed") << QByteArray(R"("LOAD_FAILED")") << 30 << "Chromecast was unable to load media item.";
    QTest::newRow("launch error") << QByteArray(R"("LAUNCH_ERROR")") << 99 << QString();
    QTest::newRow("numeric type") << QByteArray("5") << 99 << QString();
    QTest::newRow("no type") << QByteArray("null") << 99 << QString();
}

void TestChannels::repliesMapToErrors()
{
    QFETCH(QByteArray, type);
    QFETCH(int, code);
    QFETCH(QString, description);
    Link link;
    QVERIFY(link.connect());
    HYRequestResponseChannel channel(kTestNamespace, "sender-0", "receiver-0");
    link.add(&channel);
    Outcome outcome;
    channel.sendMessage({{"type", "GET_STATUS"}}, recordInto(outcome));
    // Joins the raw type text into the reply, so a row like "5" gives a numeric type field.
    const QJsonObject reply = object("{\"type\":" + type + ",\"requestId\":1}");
    link.reply(reply);
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.reply, std::optional<QJsonObject>(reply));
    if (code == 0) {
        QVERIFY(!outcome.error);
    } else {
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain, QStringLiteral("HYErrorDomain"));
        QCOMPARE(outcome.error->code, code);
        QCOMPARE(outcome.error->localizedDescription, description);
        QCOMPARE(outcome.error->userInfo, reply);
    }
    // The same id again finds nothing.
    link.reply(reply);
    link.reply({{"type", "PING"}});
    // The only message the receiver has seen is the original GET_STATUS, so the channel answered
    // neither the replay nor the PING.
    QTRY_COMPARE(link.receiver.messages().size(), 1); // nothing else was sent meanwhile
    QTest::qWait(100);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(channel.pendingRequestCount(), 0);
}

void TestChannels::onlyIntegralRequestIdsMatch_data()
{
    QTest::addColumn<QByteArray>("requestId");
    QTest::newRow("fraction") << QByteArray("5.5");
    QTest::newRow("string") << QByteArray(R"("5")");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-1");
    QTest::newRow("huge") << QByteArray("1e300");
    QTest::newRow("object") << QByteArray("{}");
}

void TestChannels::onlyIntegralRequestIdsMatch()
{
    QFETCH(QByteArray, requestId);
    Link link;
    QVERIFY(link.connect());
    HYRequestResponseChannel channel(kTestNamespace, "sender-0", "receiver-0");
    link.add(&channel);
    // Five requests get ids 1 to 5, so a reply id that coerced to 5 would reach the last
    // completion.
    QList<Outcome> outcomes(5);
    for (Outcome &outcome : outcomes)
        channel.sendMessage({{"type", "GET_STATUS"}}, recordInto(outcome));
    // Sends the malformed id first, then a proper id 5. The wait ends once id 5 is handled, and by
    // then the earlier reply has also been processed.
    link.reply(object(R"({"type":"MEDIA_STATUS","requestId":)" + requestId + "}"));
    link.reply(object(R"({"type":"MEDIA_STATUS","requestId":5})"));
    QTRY_COMPARE(outcomes[4].calls, 1);
    // None of the malformed ids completed any of requests 1 to 4.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(outcomes[i].calls, 0);
}

void TestChannels::dispatchByExactNamespace()
{
    Link link;
    QVERIFY(link.connect());
    HYCastChannel fromSender(kTestNamespace, "sender-0", "receiver-0");
    HYCastChannel fromClient(kTestNamespace, "client-12345", "transport-1");
    // The same namespace in upper case, which should receive nothing because matching is
    // case-sensitive.
    HYCastChannel otherCase(kTestNamespace.toUpper(), "sender-0", "receiver-0");
    MessageCounter senderCounter, clientCounter, otherCounter;
    fromSender.setDelegate(&senderCounter);
    fromClient.setDelegate(&clientCounter);
    otherCase.setDelegate(&otherCounter);
    for (HYCastChannel *channel : {&fromSender, &fromClient, &otherCase})
        link.add(channel);
    // Sends one message to each of the three destination ids, with "*" last.
    for (const char *destination : {"sender-0", "client-12345", "*"})
        link.reply({{"type", "HELLO"}, {"to", destination}}, QString::fromLatin1(destination));
    // Both channels on the exact namespace receive all three messages, whatever the destination or
    // their own sender and receiver ids.
    QTRY_COMPARE(senderCounter.contents.size(), 3);
    QTRY_COMPARE(clientCounter.contents.size(), 3);
    QCOMPARE(otherCounter.contents.size(), 0);
    QCOMPARE(clientCounter.contents.last()->value("to").toString(), QStringLiteral("*"));
}

void TestChannels::undecodableFramesAreDroppedWithAWarning()
{
    auto sink = std::make_shared<WarningSink>();
    KSTLogger::shared().addSink(sink);
    // Lets every level through so warnings reach the sink. The old level is kept and restored
    // later.
    const unsigned previousLevel = KSTLog::globalLevel.exchange(KSTLogLevelAll);
    Link link;
    QVERIFY(link.connect());
    HYCastChannel channel(kTestNamespace);
    MessageCounter counter;
    channel.setDelegate(&counter);
    link.add(&channel);

    HYCastMessageProto oldVersion =
        HYCastMessage::messageWithPayload(kTestNamespace, "receiver-0", "sender-0", {{"type", "X"}});
    QByteArray oldVersionBytes = QByteArray::fromStdString(oldVersion.SerializeAsString());
    // The protobuf library writes field 1 first, as tag then value, so byte 1 is the
    // protocol_version value.
    oldVersionBytes[1] = 1; // protocol_version 1
    const QByteArray garbage = QByteArray::fromHex("0a0b0c0d0e0f");
    for (const QByteArray &body : {garbage, oldVersionBytes, QByteArray()}) {
        QByteArray frame = QByteArray::fromHex("00000000") + body;
        // Puts the body length in the last byte of the 4-byte big-endian prefix. This works for
        // these bodies, which are all shorter than 256 bytes.
        frame[3] = char(body.size());
        link.receiver.sendRaw(frame);
    }
    link.reply({{"type", "AFTER"}});
    // Only the valid message sent after the three bad frames reaches the delegate, so every bad
    // frame was dropped without closing the link.
    QTRY_COMPARE(counter.contents.size(), 1);
    QCOMPARE(counter.contents.first()->value("type").toString(), QStringLiteral("AFTER"));
    QVERIFY(link.socket.isConnected());
    // Flushes so every warning logged so far has reached the sink before it is read.
    KSTLogger::shared().flush();
    KSTLog::globalLevel.store(previousLevel);
    int warnings = 0;
    for (const KSTLogMessage &message : sink->taken()) {
        if (message.flag == KSTLogFlagWarning && message.context == KSTLogContextChromecast)
            ++warnings;
    }
    // Restores the level and removes the sink before the final comparison, so the cleanup runs
    // even if the count is wrong.
    KSTLogger::shared().removeAllSinks();
    // One Chromecast warning is expected for each of the three dropped frames.
    QCOMPARE(warnings, 3);
}

void TestChannels::requestWithoutConnectionCompletesLater()
{
    // This channel has no socket.
    HYRequestResponseChannel channel(kTestNamespace, "sender-0", "receiver-0");
    Outcome outcome;
    channel.sendMessage({{"type", "GET_STATUS"}}, recordInto(outcome));
    // The NotConnected completion is never called inside `sendMessage` itself, only later from the
    // event loop.
    QCOMPARE(outcome.calls, 0);
    QTRY_COMPARE(outcome.calls, 1);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->code, int(HYErrorCodeNotConnected));
    QTest::qWait(50);
    QCOMPARE(outcome.calls, 1);
}

void TestChannels::unansweredRequestTimesOut()
{
    Link link;
    QVERIFY(link.connect());
    // A 200 ms reply timeout instead of the default.
    HYRequestResponseChannel channel(kTestNamespace, "sender-0", "receiver-0", 200ms);
    link.add(&channel);
    Outcome outcome;
    channel.sendMessage({{"type", "GET_STATUS"}}, recordInto(outcome));
    QTRY_COMPARE(outcome.calls, 1);
    QCOMPARE(outcome.error->code, int(HYErrorCodeTimedOut));
    // A reply that arrives after the timeout finds no pending request and does not complete it a
    // second time.
    link.reply(object(R"({"type":"MEDIA_STATUS","requestId":1})"));
    QTest::qWait(100);
    QCOMPARE(outcome.calls, 1);
}

void TestChannels::releasedChannelsAreSkipped()
{
    Link link;
    QVERIFY(link.connect());
    auto *released = new HYCastChannel(kTestNamespace);
    HYCastChannel kept(kTestNamespace);
    MessageCounter counter;
    kept.setDelegate(&counter);
    link.add(released);
    link.add(&kept);
    // Deleting the channel has to take it out of the multiplexer before the next message is
    // routed.
    delete released;
    link.reply({{"type", "HELLO"}});
    QTRY_COMPARE(counter.contents.size(), 1);
    QCOMPARE(link.multiplexer.channels(), QList<HYCastChannel *>{&kept});
}

void TestChannels::channelReleasedInsideItsCompletion()
{
    Link link;
    QVERIFY(link.connect());
    // `make` returns an owning handle, so the completion can destroy the channel by resetting it.
    auto channel = HYCastChannel::make<HYRequestResponseChannel>(kTestNamespace, "sender-0", "receiver-0");
    MessageCounter counter;
    channel->setDelegate(&counter);
    link.add(channel.get());
    int calls = 0;
    channel->sendMessage({{"type", "GET_STATUS"}}, [&](const auto &, const auto &) {
        ++calls;
        // Destroys the channel while its own completion is running, with request 2 still pending.
        channel.reset();
    });
    channel->sendMessage({{"type", "GET_STATUS"}}, [&](const auto &, const auto &) { ++calls; });
    link.reply(object(R"({"type":"MEDIA_STATUS","requestId":1})"));
    link.reply(object(R"({"type":"MEDIA_STATUS","requestId":2})"));
    // The delegate saw the reply to request 1 only, because the channel was gone before reply 2
    // arrived.
    QTRY_COMPARE(counter.contents.size(), 1);
    QTest::qWait(100);
    QCOMPARE(calls, 1); // the second completion went with its channel
}

void TestChannels::receiverVolumeMessages_data()
{
    QTest::addColumn<QVariant>("setting"); // a float sets the level, a bool the mute state
    QTest::addColumn<QJsonObject>("volume");
    QTest::newRow("level") << QVariant(0.25f) << QJsonObject{{"level", 0.25}};
    // Levels are clamped to 0 to 1, and NaN is sent as 0. For example, 2.0 becomes 1.0 and -0.5
    // becomes 0.0.
    QTest::newRow("level above one") << QVariant(2.0f) << QJsonObject{{"level", 1.0}};
    QTest::newRow("level below zero") << QVariant(-0.5f) << QJsonObject{{"level", 0.0}};
    QTest::newRow("level not a number") << QVariant(std::nanf("")) << QJsonObject{{"level", 0.0}};
    QTest::newRow("mute") << QVariant(true) << QJsonObject{{"muted", true}};
    QTest::newRow("unmute") << QVariant(false) << QJsonObject{{"muted", false}};
}

void TestChannels::receiverVolumeMessages()
{
    QFETCH(QVariant, setting);
    QFETCH(QJsonObject, volume);
    Link link;
    QVERIFY(link.connect());
    HYReceiverChannel channel;
    link.add(&channel);
    // A bool row calls `setMuted`, and the volume object then holds only "muted". Any other row
    // calls `setVolume` with a level only.
    if (setting.typeId() == QMetaType::Bool)
        channel.setMuted(setting.toBool());
    else
        channel.setVolume(setting.toFloat());
    QTRY_COMPARE(link.receiver.messages(HYCastNamespace::receiver).size(), 1);
    const ReceivedCastMessage message = link.receiver.messages(HYCastNamespace::receiver).first();
    QCOMPARE(message.type(), QStringLiteral("SET_VOLUME"));
    QCOMPARE(message.json->value("volume").toObject(), volume);
}

QTEST_MAIN(TestChannels)
#include "tst_channels.moc"
