#pragma once

#include <QJsonObject>

// The SET_VOLUME payloads, the same on the receiver channel (the device's volume) and the media channel (the
// stream's volume; that channel adds its mediaSessionId). Each sets one field and leaves the other as it is.
namespace HYVolumeMessage {

// The level clamped to 0…1; NaN counts as 0.
QJsonObject setLevel(float level);
QJsonObject setMuted(bool muted);

} // namespace HYVolumeMessage
