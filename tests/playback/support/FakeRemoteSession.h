#pragma once

#include "playback/KSTRemoteSession.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"
#include "util/KSTError.h"

#include <QNetworkAccessManager>
#include <QStringList>

// A receiver session the test scripts. It records every operation it is sent (in `calls`, as
// "name:arguments"), answers `connect` with `connectAnswer`, and reports to its delegate only when the test
// calls a report function, unless `connectsAtOnce` (connects on the next turn) or `fetchesOnStart` (a start
// fetches "/" from the playback session's server, asynchronously) say otherwise.
//
// Presets: AirPlay-like (start as a fraction; disconnect keeps the state; stop moves to 4 and then reports a
// stop not at the end), and interval-start like a cast session (starts in seconds, with or without a subtitle
// index; disconnect moves to 0; the rate moves to 2 or 3; stop moves to 4).
class FakeRemoteSession final : public KSTRemoteSession
{
    Q_OBJECT

public:
    enum class Preset { AirPlayLike, IntervalStart };

    FakeRemoteSession(std::shared_ptr<KSTRemoteDevice> device, Preset preset);

    StartOperations operations;
    bool connectAnswer = true;
    bool connectsAtOnce = false;
    bool fetchesOnStart = false;

    QStringList calls;
    // The last start: its playback session, value and subtitle index (INT64_MIN for none sent).
    std::shared_ptr<KSTPlaybackSession> startedWith;
    double startValue = -1;
    qint64 startSubtitleIndex = std::numeric_limits<qint64>::min();
    // Whole replies of the fetches made at a start.
    QList<QByteArray> fetchedReplies;

    bool connect() override;
    void disconnect() override;
    void updateRate(double rate) override;
    void updatePosition(double seconds) override;
    void stop() override;
    StartOperations startOperations() const override { return operations; }
    void playStartPosition(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double fraction) override;
    void playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds) override;
    void playStartIntervalSelectedSubtitleIndex(const std::shared_ptr<KSTPlaybackSession> &playbackSession,
                                                double seconds, qint64 subtitleIndex) override;

    // Reports, as the receiver's protocol would.
    void reportConnected();
    void reportFailedToConnect(const KSTRemoteSessionFailure &failure, bool thenStopped = false);
    void reportError(const KSTRemoteSessionFailure &failure);
    void reportPosition(double seconds);
    void reportStop(bool atEnd);
    void moveTo(State state) { setState(state); }
    // Calls whose name starts with `prefix`.
    int count(const QString &prefix) const;

private:
    void started(const std::shared_ptr<KSTPlaybackSession> &playbackSession);

    const Preset m_preset;
    QNetworkAccessManager m_network;
};
