#pragma once

#include "cast_channel.pb.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

// The Cast v2 protocol message (generated from cast_channel.proto).
using HYCastMessageProto = extensions::api::cast_channel::CastMessage;

// Building, framing and decoding CastMessages.
namespace HYCastMessage {

// A STRING message carrying the JSON object compactly as UTF-8.
HYCastMessageProto messageWithPayload(const QString &protocolNamespace, const QString &sourceID,
                                      const QString &destinationID, const QJsonObject &payload);
// The frame of a message: its encoded size as 4 bytes big-endian, then the encoding.
QByteArray dataForMessage(const HYCastMessageProto &message);

enum class DecodeFailure { Malformed, MissingRequired };
// Decodes one frame body. Unknown fields are kept (and written again after the known ones).
std::variant<HYCastMessageProto, DecodeFailure> decode(const QByteArray &body);

// The JSON object in payload_utf8; none for a binary payload, invalid JSON or a non-object.
std::optional<QJsonObject> JSONPayloadForMessage(const HYCastMessageProto &message);

} // namespace HYCastMessage
