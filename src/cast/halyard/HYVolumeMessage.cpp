#include "cast/halyard/HYVolumeMessage.h"

#include <algorithm>
#include <cmath>

namespace {

QJsonObject setVolume(const QJsonObject &volume)
{
    return {{"type", "SET_VOLUME"}, {"volume", volume}};
}

} // namespace

QJsonObject HYVolumeMessage::setLevel(float level)
{
    return setVolume({{"level", std::isnan(level) ? 0.0 : std::clamp(double(level), 0.0, 1.0)}});
}

QJsonObject HYVolumeMessage::setMuted(bool muted)
{
    return setVolume({{"muted", muted}});
}
