#pragma once

#include "cast/halyard/HYCastChannel.h"

#include <QTimer>

#include <chrono>

// Keeps the connection alive with a PING every interval, the first one interval after the start. PINGs
// and PONGs from the receiver reach the delegate unchanged; answering them is the delegate's part.
//
// Threads: main thread only; its timer runs there. Owned by the device manager in an HYCastChannelPtr.
class HYHeartbeatChannel final : public HYCastChannel
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultInterval{5000};

    explicit HYHeartbeatChannel(std::chrono::milliseconds interval = kDefaultInterval, QObject *parent = nullptr);

    // Starting a running heartbeat does nothing: one PING per interval, never two.
    void startHeartbeat();
    void stopHeartbeat();
    bool isRunning() const { return m_timer.isActive(); }

    void sendPing();
    void sendPong();

private:
    QTimer m_timer;
};
