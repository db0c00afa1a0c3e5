// The per-movie user data and watched progress of KSTMovie.

#include "media/KSTMovie.h"

#include <cmath>

#include "media/KSTMovieUserInfoStore.h"
#include "util/KSTLog.h"

namespace {

const QString progressKey = QStringLiteral("Progress");
constexpr double kWatchedThreshold = 0.99;
constexpr double kUnwatchedThreshold = 0.01;

} // namespace

QString KSTMovie::keyForUserInfoPersistence() const
{
    return m_userInfo->key();
}

QUrl KSTMovie::userInfoURL() const
{
    return m_userInfo->fileURL();
}

QVariantMap KSTMovie::userInfo() const
{
    return m_userInfo->userInfo();
}

void KSTMovie::setUserInfo(const QVariantMap &userInfo)
{
    m_userInfo->setUserInfo(userInfo);
    Q_EMIT userInfoChanged();
}

double KSTMovie::progress() const
{
    const QVariant value = userInfo().value(progressKey);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return value.toDouble();
    default:
        return 0; // missing, or not a number
    }
}

void KSTMovie::setProgress(double seconds)
{
    // A non-finite position would later become the start position of a playback.
    if (!std::isfinite(seconds)) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Progress %f not stored for %s", seconds, qUtf8Printable(title()));
        return;
    }
    QVariantMap info = userInfo();
    info.insert(progressKey, seconds);
    setUserInfo(info);
    Q_EMIT progressChanged();
    Q_EMIT relativeProgressChanged();
    Q_EMIT watchedChanged();
    Q_EMIT unwatchedChanged();
}

double KSTMovie::relativeProgress() const
{
    return progress() / duration();
}

void KSTMovie::setRelativeProgress(double fraction)
{
    setProgress(duration() * fraction);
}

bool KSTMovie::isWatched() const
{
    return relativeProgress() >= kWatchedThreshold; // false for NaN
}

bool KSTMovie::isUnwatched() const
{
    return relativeProgress() <= kUnwatchedThreshold; // false for NaN
}

void KSTMovie::markWatched()
{
    setRelativeProgress(1.0);
}

void KSTMovie::markUnwatched()
{
    // The start of the movie, known even when its duration is not.
    setProgress(0);
}
