/*
 * Sends one JSON report to a statistics service each time a registered movie player starts a new
 * playback. Registration connects to the player's hasActiveSessionChanged signal. On a change from
 * inactive to active, with usage reporting enabled, a report is built from the movie's properties,
 * the device's model and version and the local time. A report holding a non-finite number is
 * refused; any other is sent as the "data" query parameter of an HTTP GET to a URL built from the
 * configured service address. Replies are only logged and then deleted.
 */
#include "playback/KSTPlaybackMonitor.h"

#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTVideoTrack.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTRemoteDevice.h"
#include "util/KSTLog.h"
#include "util/KSTStringAdditions.h"
#include "util/KSTUserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>

namespace {

// The members every track has; "codec" and "language" only when the track has them.
QJsonObject trackProperties(const KSTTrack &track)
{
    QJsonObject properties{{QStringLiteral("bitRate"), qint64(track.bitRate())}};
    if (!track.codec().isEmpty())
        properties.insert(QStringLiteral("codec"), track.codec());
    if (!track.languageCode().isEmpty())
        properties.insert(QStringLiteral("language"), track.languageCode());
    return properties;
}

// The path of the first number that JSON cannot carry ("movie.duration"), or none. Qt's writer would turn such a
// number into null and send a report that lies, so the report is refused instead.
std::optional<QString> firstNonFiniteNumber(const QJsonValue &value, const QString &path)
{
    // A NaN or infinite double yields its path; strings, bools and null never do.
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? std::nullopt : std::optional<QString>(path);
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Array elements add their index to the path, as in "movie.videoTracks[0].bitRate".
            if (auto found = firstNonFiniteNumber(array.at(i), QStringLiteral("%1[%2]").arg(path).arg(i)))
                return found;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // At the top the path is empty, so a key appears without a leading dot: "movie", then
            // "movie.duration".
            if (auto found =
                    firstNonFiniteNumber(it.value(), path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key()))
                return found;
        }
    }
    return std::nullopt;
}

bool isAcceptableServiceBase(const QUrl &base)
{
    if (!base.isValid() || base.host().isEmpty())
        return false;
    if (base.scheme() == QLatin1String("https"))
        return true;
    // Plain http stays on this machine: it is for a test server, never the real service.
    return base.scheme() == QLatin1String("http")
        && (base.host() == QLatin1String("localhost") || QHostAddress(base.host()).isLoopback());
}

} // namespace

KSTPlaybackMonitor::KSTPlaybackMonitor(KSTUserDefaults &defaults, std::chrono::milliseconds transferTimeout,
                                       QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_transferTimeout(transferTimeout)
{
}

KSTPlaybackMonitor::~KSTPlaybackMonitor() = default;

void KSTPlaybackMonitor::registerMoviePlayer(KSTMoviePlayer *player)
{
    // Entries whose player is null are dropped first. A null player, or one already in the list,
    // is then ignored, so each player is observed at most once.
    std::erase_if(m_players, [](const Observed &observed) { return !observed.player; });
    if (!player || std::any_of(m_players.begin(), m_players.end(), [player](const Observed &observed) {
            return observed.player == player;
        }))
        return;
    Observed observed;
    observed.player = player;
    // Taking the state now means a player that is already active is not reported until it goes
    // inactive and then active again.
    observed.hadActiveSession = player->hasActiveSession();
    // The connection is kept so unregistering can cut it; with `this` as context it also ends when
    // the monitor is destroyed.
    observed.connection = connect(player, &KSTMoviePlayer::hasActiveSessionChanged, this,
                                  [this, player] { activeSessionDidChange(player); });
    m_players.push_back(std::move(observed));
}

void KSTPlaybackMonitor::unregisterMoviePlayer(KSTMoviePlayer *player)
{
    // Removes the given player's entry and also every entry whose player is null, disconnecting
    // each one.
    std::erase_if(m_players, [player](const Observed &observed) {
        if (observed.player && observed.player != player)
            return false;
        QObject::disconnect(observed.connection);
        return true;
    });
}

qsizetype KSTPlaybackMonitor::registeredPlayerCount() const
{
    // Only entries whose player is still set are counted.
    return std::count_if(m_players.begin(), m_players.end(), [](const Observed &observed) { return observed.player; });
}

void KSTPlaybackMonitor::activeSessionDidChange(KSTMoviePlayer *player)
{
    const auto observed = std::find_if(m_players.begin(), m_players.end(),
                                       [player](const Observed &entry) { return entry.player == player; });
    if (observed == m_players.end())
        return;
    // The player announces its session state on every change of the session, also when `active` stays: only a
    // change from inactive to active is a new playback.
    const bool hadActiveSession = std::exchange(observed->hadActiveSession, player->hasActiveSession());
    // Only false→true goes on: true→true, true→false and false→false all return here, as does a
    // true→false→true sequence while reporting is switched off.
    if (hadActiveSession || !observed->hadActiveSession
        || !m_defaults.boolValue(KSTPlaybackSettingsKeys::EnableUsageReporting))
        return;
    submitStatisticsForMovie(player->movie(), player->remoteDevice());
}

void KSTPlaybackMonitor::submitStatisticsForMovie(const KSTMoviePtr &movie,
                                                  const std::shared_ptr<KSTRemoteDevice> &device)
{
    // The date is the moment of submission, not the moment playback started.
    const QString date = reportDate(QDateTime::currentDateTime());
    const std::optional<QJsonObject> movieProperties = propertiesForMovie(movie.get());
    // With no movie there is nothing to describe, so nothing is sent.
    if (!movieProperties)
        return;
    submitDictionaryForStatistics(QJsonObject{{QStringLiteral("movie"), *movieProperties},
                                              {QStringLiteral("date"), date},
                                              {QStringLiteral("device"), propertiesForDevice(device.get())}});
}

void KSTPlaybackMonitor::submitDictionaryForStatistics(const QJsonObject &report)
{
    // The empty path makes top-level members read as "movie..." or "device..." in the warning.
    if (const std::optional<QString> member = firstNonFiniteNumber(report, QString())) {
        KST_LOG_WARN(KSTLogContextGeneral, this,
                     "Could not submit playback statistics because of JSON serialization error: %s",
                     qUtf8Printable(QStringLiteral("%1 is not a finite number").arg(*member)));
        return;
    }
    const QString serviceAddress = m_defaults.stringValue(KSTPlaybackSettingsKeys::StatisticsServiceURL);
    // No service is known until the maker publishes one: reports then go nowhere.
    if (serviceAddress.isEmpty()) {
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Not submitting movie statistics: no statistics service is set");
        return;
    }
    const QString json = QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact));
    const QUrl base(serviceAddress);
    const QUrl url = statisticsSubmissionURL(base, {{QStringLiteral("data"), json}});
    // statisticsSubmissionURL returns an empty, invalid URL when the base fails
    // isAcceptableServiceBase; a strict parse failure also lands here.
    if (!url.isValid()) {
        KST_LOG_WARN(KSTLogContextGeneral, this,
                     "Not submitting movie statistics: the statistics service address %s is not an HTTPS address",
                     qUtf8Printable(base.toString()));
        return;
    }
    QNetworkRequest request(url);
    // The transfer timeout is given in whole milliseconds; when it expires the reply finishes with
    // an error and no HTTP status.
    request.setTransferTimeout(int(m_transferTimeout.count()));
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyDidFinish(reply); });
}

void KSTPlaybackMonitor::replyDidFinish(QNetworkReply *reply)
{
    // deleteLater only deletes once control returns to the event loop, so the reply can still be
    // read below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status attribute means no HTTP response arrived, as after a timeout or connection
    // failure, so the network error code and text are logged instead.
    if (!status.isValid()) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Failed to submit movie statistics to server: %s (%ld) %s",
                     "QNetworkReply", long(reply->error()), qUtf8Printable(reply->errorString()));
    } else if (status.toInt() == 200) {
        KST_LOG_INFO(KSTLogContextGeneral, this, "Successfully submitted movie statistics to server.");
    } else {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Failed to submit movie statistics to server. Server responded %ld",
                     long(status.toInt()));
    }
}

QUrl KSTPlaybackMonitor::statisticsSubmissionURL(const QUrl &serviceBase,
                                                 const std::vector<std::pair<QString, QString>> &query)
{
    if (!isAcceptableServiceBase(serviceBase))
        return {};
    QStringList pairs;
    for (const auto &[name, value] : query)
        pairs << KSTStringAdditions::nv_urlEncode(name) + QLatin1Char('=') + KSTStringAdditions::nv_urlEncode(value);
    QByteArray address =
        serviceBase.adjusted(QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded();
    address += SubmissionPath.toLatin1() + '?' + pairs.join(QLatin1Char('&')).toLatin1();
    // Strict parsing keeps the encoding as made above, brackets included.
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

std::optional<QJsonObject> KSTPlaybackMonitor::propertiesForMovie(const KSTMovie *movie)
{
    if (!movie)
        return std::nullopt;
    // The duration can be non-finite; firstNonFiniteNumber catches that later and the whole report
    // is refused.
    QJsonObject properties{{QStringLiteral("containerFormat"), movie->containerFormat()},
                           {QStringLiteral("duration"), movie->duration()}};
    // Only a file has a size to read; an HTTP(S) movie, or a file gone missing, leaves the member out.
    const QUrl url = movie->urlReference() ? movie->urlReference()->url() : QUrl();
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        if (file.isFile())
            properties.insert(QStringLiteral("fileSize"), file.size());
    }
    QJsonArray videoTracks, audioTracks, subtitleTracks;
    // Video entries add width and height, audio entries add the channel count, and subtitle
    // entries keep only the common members. All three arrays are present even when they are empty.
    for (const KSTVideoTrackPtr &track : movie->videoTracks()) {
        QJsonObject entry = trackProperties(*track);
        entry.insert(QStringLiteral("width"), track->dimensions().width());
        entry.insert(QStringLiteral("height"), track->dimensions().height());
        videoTracks.append(entry);
    }
    for (const KSTAudioTrackPtr &track : movie->audioTracks()) {
        QJsonObject entry = trackProperties(*track);
        entry.insert(QStringLiteral("channels"), qint64(track->channelCount()));
        audioTracks.append(entry);
    }
    for (const KSTSubtitleTrackPtr &track : movie->subtitleTracks())
        subtitleTracks.append(trackProperties(*track));
    properties.insert(QStringLiteral("videoTracks"), videoTracks);
    properties.insert(QStringLiteral("audioTracks"), audioTracks);
    properties.insert(QStringLiteral("subtitleTracks"), subtitleTracks);
    return properties;
}

QJsonObject KSTPlaybackMonitor::propertiesForDevice(const KSTRemoteDevice *device)
{
    // With no device or no attributes, both members fall back to "unknown".
    const KSTRemoteDeviceAttributes *attributes = device ? device->attributes().get() : nullptr;
    std::optional<QString> model, version;
    if (attributes) {
        model = attributes->modelName();
        version = attributes->deviceVersion();
        // The device version is preferred, with the software version as the fallback; if both are
        // missing the value is "unknown".
        if (!version)
            version = attributes->softwareVersion();
    }
    const QString unknown = QStringLiteral("unknown");
    return QJsonObject{{QStringLiteral("model"), model.value_or(unknown)},
                       {QStringLiteral("version"), version.value_or(unknown)}};
}

QString KSTPlaybackMonitor::reportDate(const QDateTime &moment)
{
    // Qt's own format method writes the Gregorian calendar with ASCII digits whatever the user's locale: a
    // server cannot read Arabic-Indic digits or a Persian or Buddhist year.
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}
