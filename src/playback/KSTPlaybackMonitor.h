#pragma once

#include "media/KSTMovie.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class KSTMoviePlayer;
class KSTRemoteDevice;
class KSTUserDefaults;

// Sends one anonymous report to the maker's statistics service each time a registered movie player's receiver
// session becomes active, when the user consents (`KSTEnableUsageReporting`, read at each activation). The
// report describes the movie's container, duration, size and tracks and the receiver's model and version; it
// names no file, title or person. Nothing is retried or stored; failures are logged only.
//
// Each player window registers its player when made and unregisters it when it goes. Players are held weakly:
// one that is destroyed is forgotten. Settings are read from the defaults given at construction, which must
// outlive the monitor. main() makes and owns the application's one. Threads: main thread only; requests run on the
// monitor's own network access manager.
class KSTPlaybackMonitor final : public QObject
{
    Q_OBJECT

public:
    // The statistics service's base address: HTTPS; plain http only for a loopback host.
    static inline const QString SubmissionPath = QStringLiteral("/analytics/movie_playback");
    static constexpr std::chrono::milliseconds DefaultTransferTimeout{30000};

    explicit KSTPlaybackMonitor(KSTUserDefaults &defaults,
                                std::chrono::milliseconds transferTimeout = DefaultTransferTimeout,
                                QObject *parent = nullptr);
    ~KSTPlaybackMonitor() override;

    // Follows the player's `hasActiveSession` from its current value on. A player registered twice is
    // followed once.
    void registerMoviePlayer(KSTMoviePlayer *player);
    void unregisterMoviePlayer(KSTMoviePlayer *player);
    qsizetype registeredPlayerCount() const;

    // Builds and sends the report; nothing without a movie.
    void submitStatisticsForMovie(const KSTMoviePtr &movie, const std::shared_ptr<KSTRemoteDevice> &device);
    // Serialises and sends the report. Every number in it must be finite; otherwise only a warning is logged.
    void submitDictionaryForStatistics(const QJsonObject &report);

    // "<base>/analytics/movie_playback?name=value&…" with names and values percent-encoded, or an invalid URL
    // when the base is neither HTTPS nor plain http on a loopback host.
    static QUrl statisticsSubmissionURL(const QUrl &serviceBase, const std::vector<std::pair<QString, QString>> &query);
    // The "movie" object; none for no movie.
    static std::optional<QJsonObject> propertiesForMovie(const KSTMovie *movie);
    // The "device" object: "model" and "version", each "unknown" when the device's attributes give none.
    static QJsonObject propertiesForDevice(const KSTRemoteDevice *device);
    // The report's date: local time, Gregorian, ASCII digits, "yyyy-MM-ddTHH:mm:ss.zzz" without a zone.
    static QString reportDate(const QDateTime &moment);

private:
    struct Observed
    {
        QPointer<KSTMoviePlayer> player;
        bool hadActiveSession = false;
        QMetaObject::Connection connection;
    };

    void activeSessionDidChange(KSTMoviePlayer *player);
    void replyDidFinish(QNetworkReply *reply);

    KSTUserDefaults &m_defaults;
    const std::chrono::milliseconds m_transferTimeout;
    QNetworkAccessManager m_network;
    std::vector<Observed> m_players;
};
