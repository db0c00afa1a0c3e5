// Feeds 20,000 MEDIA_STATUS frames (~500 bytes each) in random-size chunks through the frame reader, the
// multiplexer and the media channel (status applied, delegate told), and compares the time with a plain
// loop of protobuf parse + JSON parse over the same frames. Prints the ratio; the target is at most 1.5.

#include "../BenchDryRun.h"
#include "cast/halyard/HYChannelMultiplexer.h"
#include "cast/halyard/HYDevice.h"
#include "cast/halyard/HYDeviceManager.h"
#include "cast/halyard/HYFrameReader.h"
#include "cast/halyard/HYMediaControlChannel.h"

#include "../../tests/cast/support/test_cast_receiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

// Each pipeline round must also produce exactly this many status updates.
constexpr int kFrames = 20000;
constexpr int kRounds = 15; // interleaved; the best of each side damps the noise of a busy machine

// Counts status updates and sums their positions. The sum is printed at the end, so the updates'
// results are used.
class StatusCounter final : public QObject, public HYMediaControlChannelDelegate
{
public:
    qint64 updates = 0;
    double positions = 0;
    void mediaControlChannelDidReceiveMediaStatusUpdate(HYMediaControlChannel *, const HYMediaStatus *status) override
    {
        ++updates;
        // A null status adds nothing to the sum.
        positions += status ? status->currentTime() : 0;
    }
};

// Each frame carries the live channel's mediaSessionId and comes from the joined application's
// transport id. Every 50th frame is BUFFERING. currentTime is 12.5 + 0.25 × index, so frame 4
// reports 13.5.
QByteArray statusFrame(const QString &source, int index, const QJsonValue &sessionID)
{
    const QJsonObject status{
        {"mediaSessionId", sessionID},
        {"playbackRate", 1},
        {"playerState", index % 50 == 0 ? "BUFFERING" : "PLAYING"},
        {"currentTime", 12.5 + index * 0.25},
        {"supportedMediaCommands", 274447},
        {"volume", QJsonObject{{"level", 1}, {"muted", false}}},
        {"activeTrackIds", QJsonArray{}},
        {"media",
         QJsonObject{
             {"contentId", "http://192.168.1.20:50123/"},
             {"streamType", "LIVE"},
             {"contentType", "application/x-mpegURL"},
             {"metadata", QJsonObject{{"title", "A Movie With A Reasonably Long Title (2019)"}, {"metadataType", 0}}},
             {"duration", 5400.0}}},
        {"currentItemId", 1},
        {"repeatMode", "REPEAT_OFF"},
    };
    // The reference below skips 4 bytes of each frame before parsing, so the frame is a 4-byte
    // prefix followed by the message.
    return HYCastMessage::dataForMessage(HYCastMessage::messageWithPayload(
        HYCastNamespace::media, source, QStringLiteral("*"),
        {{"type", "MEDIA_STATUS"}, {"requestId", 0}, {"status", QJsonArray{status}}}));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);

    // A media channel with a loaded item, over a real connection to the in-process receiver.
    TestCastReceiver receiver;
    // Connects over loopback to the in-process receiver and waits up to 10 s.
    HYDeviceManager manager(std::make_shared<HYDevice>("127.0.0.1", receiver.port()));
    manager.connect();
    if (!QTest::qWaitFor([&] { return manager.isConnected(); }, 10000))
        return 1;
    // The receiver must know the default media application before the launch is asked for.
    receiver.addApplication(HYDefaultMediaReceiverApplicationID);
    std::optional<HYApplication> joined;
    manager.launchApplication(HYDefaultMediaReceiverApplicationID,
                              [&](const std::optional<HYApplication> &app, const HYOptionalError &) { joined = app; });
    if (!QTest::qWaitFor([&] { return joined.has_value(); }, 10000))
        return 1;
    // Delegate first, then the channel is added and a live item loaded. The wait ends once the
    // channel has a media status, whose session id the frames reuse.
    HYMediaControlChannel channel(*joined);
    StatusCounter counter;
    channel.setDelegate(&counter);
    manager.addChannel(&channel);
    channel.loadMediaItem(HYMediaItem(QStringLiteral("http://192.168.1.20:50123/"), HYMediaItem::StreamLive,
                                      QStringLiteral("application/x-mpegURL"), std::nullopt, {}, std::nullopt),
                          true);
    if (!QTest::qWaitFor([&] { return channel.mediaStatus().has_value(); }, 10000))
        return 1;

    QList<QByteArray> frames;
    QByteArray stream;
    // Frames are kept one by one for the reference and joined into one stream for the pipeline.
    for (int i = 0; i < kFrames; ++i) {
        frames.append(statusFrame(*joined->transportID(), i, channel.mediaStatus()->mediaSessionID()));
        stream.append(frames.last());
    }
    QList<QByteArray> chunks;
    // The fixed seed makes the chunks the same each run. 1 + bounded(1500) gives 1 to 1500 bytes,
    // and the last chunk is clipped.
    QRandomGenerator random(20261214);
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype size = std::min<qsizetype>(1 + random.bounded(1500), stream.size() - at);
        chunks.append(stream.mid(at, size));
        at += size;
    }
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // Start at the maximum, so the first round sets both bests.
    qint64 referenceBest = std::numeric_limits<qint64>::max();
    qint64 pipelineBest = std::numeric_limits<qint64>::max();
    double checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray &frame : frames) {
            HYCastMessageProto message;
            // Parses the protobuf after the 4-byte prefix, then the JSON payload. The checksum
            // adds each payload's top-level key count.
            message.ParsePartialFromArray(frame.constData() + 4, int(frame.size() - 4));
            const std::string &text = message.payload_utf8();
            // fromRawData wraps the payload string without copying it.
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
            checksum += document.object().size();
        }
        referenceBest = std::min(referenceBest, clock.nsecsElapsed());

        // Counts this round's updates as the difference from the count before the round.
        const qint64 updatesBefore = counter.updates;
        clock.restart();
        // A new reader every round, so no leftover bytes carry over between rounds.
        HYFrameReader reader;
        for (const QByteArray &chunk : chunks) {
            reader.append(chunk);
            // Drains every complete frame after each append and stops at the first result that is
            // not a frame.
            for (HYFrameReader::Result result = reader.next(); result.status == HYFrameReader::Status::Frame;
                 result = reader.next())
                manager.multiplexer()->didReceiveMessage(result.body);
        }
        pipelineBest = std::min(pipelineBest, clock.nsecsElapsed());
        // Any round that loses or duplicates an update fails the benchmark.
        if (counter.updates - updatesBefore != kFrames) {
            std::fprintf(stderr, "expected %d status updates, got %lld\n", kFrames,
                         qlonglong(counter.updates - updatesBefore));
            return 1;
        }
    }

    // The ratio of the best pipeline time to the best reference time.
    const double ratio = double(pipelineBest) / double(referenceBest);
    std::printf("cast_receive_bench: %d frames of ~%lld bytes in %lld chunks\n", kFrames,
                qlonglong(frames.first().size()), qlonglong(chunks.size()));
    std::printf("  reference (parse + JSON):            %8.2f ms\n", referenceBest / 1e6);
    std::printf("  reader + multiplexer + media channel: %8.2f ms\n", pipelineBest / 1e6);
    // A ratio above the target is flagged in the output, yet the exit status stays 0.
    std::printf("  ratio %.2f (target <= 1.5)%s\n", ratio, ratio <= 1.5 ? "" : "  ABOVE TARGET");
    std::printf("  (checksum %.0f, positions %.0f)\n", checksum, counter.positions);
    return 0;
}
