#include "cast/halyard/HYHeartbeatChannel.h"

HYHeartbeatChannel::HYHeartbeatChannel(std::chrono::milliseconds interval, QObject *parent)
    : HYCastChannel(HYCastNamespace::heartbeat, HYCastEndpoint::defaultSender, HYCastEndpoint::defaultReceiver, parent)
{
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, this, &HYHeartbeatChannel::sendPing);
}

void HYHeartbeatChannel::startHeartbeat()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void HYHeartbeatChannel::stopHeartbeat()
{
    m_timer.stop();
}

void HYHeartbeatChannel::sendPing()
{
    sendMessage({{"type", "PING"}});
}

void HYHeartbeatChannel::sendPong()
{
    sendMessage({{"type", "PONG"}});
}
