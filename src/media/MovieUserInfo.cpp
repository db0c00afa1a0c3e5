// The per-movie user data and watched progress of KSTMovie.

#include "media/Movie.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "media/MovieUserInfoStore.h"
#include "media/util/Log.h"

namespace {

const QString progressKey = QStringLiteral("Progress");
constexpr double kWatchedThreshold = 0.99;
constexpr double kUnwatchedThreshold = 0.01;

// mkdir -p with mode 0700 for every folder it makes; the system's text of the first failure, or empty.
QString makeFolder(const QString &path)
{
    QString partial;
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + component;
        const QByteArray encoded = QFile::encodeName(partial);
        if (mkdir(encoded.constData(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat status = {};
        if (error == EEXIST && stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return QStringLiteral("%1: %2").arg(partial,
                                            QString::fromLocal8Bit(std::strerror(error == EEXIST ? ENOTDIR : error)));
    }
    return {};
}

} // namespace

void KSTMovie::setUserInfoBaseURL(const QUrl &folder)
{
    KSTMovieUserInfoStore::setBaseURL(folder);
}

QUrl KSTMovie::userInfoBaseURL()
{
    return KSTMovieUserInfoStore::baseURL();
}

bool KSTMovie::prepareMovieUserInfoFolder(const void *logObject)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = QDir::cleanPath(dataHome + QStringLiteral("/kestro/Movie User Info"));
    const QString error = makeFolder(folder);
    if (!error.isEmpty()) {
        KST_LOG_ERROR(KSTLogContextGeneral, logObject, "Application Support directory could not be created: %s",
                      qUtf8Printable(error));
        setUserInfoBaseURL(QUrl());
        return false;
    }
    // An existing folder keeps the owner-only mode too.
    chmod(QFile::encodeName(folder).constData(), 0700);
    setUserInfoBaseURL(QUrl::fromLocalFile(folder));
    return true;
}

void KSTMovie::flushUserInfoWrites()
{
    KSTMovieUserInfoStore::waitForWrites();
}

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
