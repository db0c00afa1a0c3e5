#include "airplay/KSTAirplayPlaybackInfo.h"

namespace {

std::optional<double> numberValue(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

KSTAirplayPlaybackInfo::Answer KSTAirplayPlaybackInfo::parse(const std::optional<QVariant> &answer)
{
    Answer read;
    read.isDictionary = answer && answer->typeId() == QMetaType::QVariantMap;
    if (!read.isDictionary)
        return read;
    read.info = answer->toMap();
    const QString readyKey = QStringLiteral("readyToPlay");
    const QVariant ready = read.info.value(readyKey);
    if (ready.typeId() == QMetaType::Bool && ready.toBool()) {
        read.position = numberValue(read.info, QStringLiteral("position"));
        if (read.position) {
            read.rate = numberValue(read.info, QStringLiteral("rate"));
            if (read.rate)
                read.duration = numberValue(read.info, QStringLiteral("duration")).value_or(0);
        }
    } else {
        read.saysNotReady = read.info.contains(readyKey) || read.info.isEmpty();
    }
    return read;
}
