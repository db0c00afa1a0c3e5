/*
 * Converts between JSON payloads, Cast v2 protobuf messages and their length-prefixed frames.
 * Outgoing messages carry the JSON as a compact string payload and are framed with a 4-byte
 * big-endian size; incoming frame bodies are parsed, checked for required fields, and their JSON
 * object is extracted.
 */
#include "cast/halyard/HYCastMessage.h"

#include <QJsonDocument>
#include <QtEndian>

namespace HYCastMessage {

HYCastMessageProto messageWithPayload(const QString &protocolNamespace, const QString &sourceID,
                                      const QString &destinationID, const QJsonObject &payload)
{
    HYCastMessageProto message;
    message.set_protocol_version(HYCastMessageProto::CASTV2_1_0);
    message.set_source_id(sourceID.toStdString());
    message.set_destination_id(destinationID.toStdString());
    message.set_namespace_(protocolNamespace.toStdString());
    message.set_payload_type(HYCastMessageProto::STRING);
    message.set_payload_utf8(QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString());
    return message;
}

QByteArray dataForMessage(const HYCastMessageProto &message)
{
    // ByteSizeLong caches the sizes that SerializeWithCachedSizesToArray relies on, so it must run
    // before the serialisation.
    const size_t size = message.ByteSizeLong();
    // The frame can stay uninitialized because the header and the encoding fill all of it: a
    // 100-byte message gives a 104-byte frame beginning 00 00 00 64.
    QByteArray frame(qsizetype(size + 4), Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(size), frame.data());
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t *>(frame.data() + 4));
    return frame;
}

std::variant<HYCastMessageProto, DecodeFailure> decode(const QByteArray &body)
{
    HYCastMessageProto message;
    // The partial parse tells malformed bytes from a missing required field and prints nothing.
    if (!message.ParsePartialFromArray(body.constData(), int(body.size())))
        return DecodeFailure::Malformed;
    // A partial parse accepts a message lacking a required field; IsInitialized is what reports
    // that case separately.
    if (!message.IsInitialized())
        return DecodeFailure::MissingRequired;
    return message;
}

std::optional<QJsonObject> JSONPayloadForMessage(const HYCastMessageProto &message)
{
    if (message.payload_type() != HYCastMessageProto::STRING || !message.has_payload_utf8())
        return std::nullopt;
    const std::string &text = message.payload_utf8();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    // A top-level JSON array or scalar also gives none.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace HYCastMessage
