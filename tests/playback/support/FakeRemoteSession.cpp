#include "FakeRemoteSession.h"

#include "streaming/KSTPlaybackSession.h"

#include <QNetworkReply>
#include <QTimer>

FakeRemoteSession::FakeRemoteSession(std::shared_ptr<KSTRemoteDevice> device, Preset preset)
    : KSTRemoteSession(std::move(device))
    , operations(preset == Preset::AirPlayLike ? StartOperations(StartPosition)
                                               : StartOperations(StartInterval | StartIntervalWithSubtitle))
    , m_preset(preset)
{
}

bool FakeRemoteSession::connect()
{
    calls << QStringLiteral("connect");
    if (!connectAnswer && m_preset == Preset::AirPlayLike)
        return false;
    setState(State::Connecting);
    if (connectsAtOnce)
        QTimer::singleShot(0, this, [this] { reportConnected(); });
    return true;
}

void FakeRemoteSession::disconnect()
{
    calls << QStringLiteral("disconnect");
    setConnected(false);
    if (m_preset == Preset::IntervalStart)
        setState(State::Connected);
}

void FakeRemoteSession::updateRate(double rate)
{
    calls << QStringLiteral("updateRate:%1").arg(rate);
    if (m_preset == Preset::IntervalStart)
        setState(rate < 0.1 ? State::Paused : State::Playing);
}

void FakeRemoteSession::updatePosition(double seconds)
{
    calls << QStringLiteral("updatePosition:%1").arg(seconds);
}

void FakeRemoteSession::stop()
{
    calls << QStringLiteral("stop");
    setState(State::Stopped);
    if (m_preset == Preset::AirPlayLike && delegate())
        delegate()->remoteSessionDidStop(*this, false);
}

void FakeRemoteSession::playStartPosition(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double fraction)
{
    calls << QStringLiteral("playStartPosition:%1").arg(fraction);
    startValue = fraction;
    started(playbackSession);
}

void FakeRemoteSession::playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds)
{
    calls << QStringLiteral("playStartInterval:%1").arg(seconds);
    startValue = seconds;
    started(playbackSession);
}

void FakeRemoteSession::playStartIntervalSelectedSubtitleIndex(
    const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds, qint64 subtitleIndex)
{
    calls << QStringLiteral("playStartIntervalSelectedSubtitleIndex:%1,%2").arg(seconds).arg(subtitleIndex);
    startValue = seconds;
    startSubtitleIndex = subtitleIndex;
    started(playbackSession);
}

void FakeRemoteSession::started(const std::shared_ptr<KSTPlaybackSession> &playbackSession)
{
    startedWith = playbackSession;
    setState(State::Loading);
    if (!fetchesOnStart || !playbackSession)
        return;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(playbackSession->serverPort()));
    QNetworkReply *reply = m_network.get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        fetchedReplies << reply->readAll();
        reply->deleteLater();
    });
}

void FakeRemoteSession::reportConnected()
{
    setConnected(true);
    setState(State::Connected);
    if (delegate())
        delegate()->remoteSessionDidConnect(*this);
}

void FakeRemoteSession::reportFailedToConnect(const KSTRemoteSessionFailure &failure, bool thenStopped)
{
    if (delegate())
        delegate()->remoteSessionDidFailToConnect(*this, failure);
    if (thenStopped)
        setState(State::Stopped);
}

void FakeRemoteSession::reportError(const KSTRemoteSessionFailure &failure)
{
    if (delegate())
        delegate()->remoteSessionDidReceiveError(*this, failure);
}

void FakeRemoteSession::reportPosition(double seconds)
{
    if (delegate())
        delegate()->remoteSessionDidMoveToPosition(*this, seconds);
}

void FakeRemoteSession::reportStop(bool atEnd)
{
    if (delegate())
        delegate()->remoteSessionDidStop(*this, atEnd);
    setState(State::Stopped);
}

int FakeRemoteSession::count(const QString &prefix) const
{
    int n = 0;
    for (const QString &call : calls)
        n += call.startsWith(prefix);
    return n;
}
