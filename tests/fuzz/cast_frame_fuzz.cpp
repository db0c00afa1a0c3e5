// Bad bytes from a Cast receiver for the frame reader, the message decoding and the channels that read the
// JSON payloads: nothing may crash or leak, no frame is longer than the reader allows, nothing comes out after
// an oversize prefix, and every decoded message frames and decodes again to itself.
//
// Input: the first byte sets the chunk length (1 to 256) in which the rest, the byte stream, arrives.
#include "fuzz_support.h"

#include "cast/halyard/HYApplication.h"
#include "cast/halyard/HYCastMessage.h"
#include "cast/halyard/HYChannelMultiplexer.h"
#include "cast/halyard/HYConnectionChannel.h"
#include "cast/halyard/HYFrameReader.h"
#include "cast/halyard/HYHeartbeatChannel.h"
#include "cast/halyard/HYMediaControlChannel.h"
#include "cast/halyard/HYMediaStatus.h"
#include "cast/halyard/HYReceiverChannel.h"

#include <QJsonArray>

#include <cstdint>
#include <initializer_list>
#include <variant>

using KSTFuzz::require;

namespace {

// The channels of a connection to a receiver with the default media application joined. None has a socket, so
// whatever they would answer is dropped.
struct Channels
{
    HYChannelMultiplexer multiplexer;
    HYConnectionChannel connection;
    HYHeartbeatChannel heartbeat;
    HYReceiverChannel receiver;
    HYMediaControlChannel media{HYApplication(QJsonObject{
        {"appId", HYDefaultMediaReceiverApplicationID}, {"sessionId", "fuzz-session"}, {"transportId", "web-1"}})};

    Channels()
    {
        for (HYCastChannel *channel :
             std::initializer_list<HYCastChannel *>{&connection, &heartbeat, &receiver, &media})
            multiplexer.addChannel(channel);
    }
};

void checkRoundTrip(const HYCastMessageProto &message)
{
    HYFrameReader reader;
    reader.append(HYCastMessage::dataForMessage(message));
    HYFrameReader::Result framed = reader.next();
    require(framed.status == HYFrameReader::Status::Frame && reader.next().status == HYFrameReader::Status::NeedMore,
            "a message does not frame to one frame");
    const auto decoded = HYCastMessage::decode(framed.body);
    require(std::holds_alternative<HYCastMessageProto>(decoded)
                && std::get<HYCastMessageProto>(decoded).SerializeAsString() == message.SerializeAsString(),
            "a message does not decode to itself");
}

// A media status as the media channel applies it once a LOAD has succeeded.
void applyMediaStatus(const HYCastMessageProto &message)
{
    const std::optional<QJsonObject> contents = HYCastMessage::JSONPayloadForMessage(message);
    const QJsonArray statuses = contents ? contents->value("status").toArray() : QJsonArray();
    if (statuses.isEmpty() || !statuses.first().isObject())
        return;
    HYMediaStatus status(HYMediaItem(QStringLiteral("http://127.0.0.1:8080/"), HYMediaItem::StreamBuffered,
                                     QStringLiteral("application/x-mpegURL"), std::nullopt, {}, std::nullopt));
    status.setValuesWithDictionary(statuses.first().toObject());
    status.approximateStreamPosition();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunkLength = qsizetype(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    Channels channels;
    HYFrameReader reader;
    bool oversize = false;
    for (qsizetype position = 0; position < stream.size(); position += chunkLength) {
        reader.append(stream.sliced(position, qMin(chunkLength, stream.size() - position)).toByteArray());
        for (;;) {
            HYFrameReader::Result result = reader.next();
            if (result.status == HYFrameReader::Status::Oversize) {
                oversize = true;
                break;
            }
            require(!oversize, "a frame after an oversize prefix");
            if (result.status == HYFrameReader::Status::NeedMore)
                break;
            require(result.body.size() <= qsizetype(HYFrameReader::kDefaultMaximumBodySize), "frame over the limit");
            const auto decoded = HYCastMessage::decode(result.body);
            if (const HYCastMessageProto *message = std::get_if<HYCastMessageProto>(&decoded)) {
                checkRoundTrip(*message);
                applyMediaStatus(*message);
            }
            channels.multiplexer.didReceiveMessage(result.body);
        }
    }
    return 0;
}
