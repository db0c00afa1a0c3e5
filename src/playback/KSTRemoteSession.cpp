#include "playback/KSTRemoteSession.h"

#include "playback/KSTRemoteDevice.h"
#include "playback/KSTRemoteSessionDelegate.h"

KSTRemoteSession::KSTRemoteSession(std::shared_ptr<KSTRemoteDevice> device, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
{
}

KSTRemoteSession::~KSTRemoteSession() = default;

// The start operations a session does not offer do nothing: the player asks startOperations() first.
void KSTRemoteSession::playStartPosition(const std::shared_ptr<KSTPlaybackSession> &, double) {}

void KSTRemoteSession::playStartInterval(const std::shared_ptr<KSTPlaybackSession> &, double) {}

void KSTRemoteSession::playStartIntervalSelectedSubtitleIndex(const std::shared_ptr<KSTPlaybackSession> &, double,
                                                              qint64)
{
}

KSTRemoteSessionDelegate *KSTRemoteSession::delegate() const
{
    return m_delegate.get();
}

void KSTRemoteSession::setDelegate(KSTRemoteSessionDelegate *delegate)
{
    m_delegate.reset(delegate);
}

void KSTRemoteSession::setState(State state)
{
    if (state == m_state)
        return;
    const State old = std::exchange(m_state, state);
    emit stateChanged(state, old);
    emit activeChanged(isActiveState(state));
}

void KSTRemoteSession::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    emit connectedChanged(connected);
}
