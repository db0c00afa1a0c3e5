#pragma once

#include "cast/halyard/HYApplication.h"
#include "cast/halyard/HYRequestResponseChannel.h"

#include <QList>

class HYReceiverChannel;

// Told of every receiver status, before the completion it answers. May destroy the channel.
class HYReceiverChannelDelegate : public HYCastChannelDelegate
{
public:
    virtual void channelDidReceiveStatusUpdate(HYReceiverChannel *, const std::optional<QJsonObject> &) {}
};

// The receiver platform: launch and stop applications, volume, status. Each RECEIVER_STATUS, asked for
// or not, replaces the status and the application records; volume and mute change only with a "volume".
//
// Threads: main thread only. Owned by the device manager, its delegate, in an HYCastChannelPtr.
class HYReceiverChannel final : public HYRequestResponseChannel
{
    Q_OBJECT

public:
    using LaunchCompletion = std::function<void(const std::optional<HYApplication> &, const HYOptionalError &)>;
    using StatusCompletion = std::function<void(const std::optional<QJsonObject> &, const HYOptionalError &)>;

    explicit HYReceiverChannel(HYReceiverChannelDelegate *delegate = nullptr,
                               std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout,
                               QObject *parent = nullptr);

    // The completion gets the launched application (the one with the asked-for id in the answering status,
    // else the status's first) or the error. Called at most once, see HYRequestResponseChannel.
    void launchApplication(const QString &applicationID, LaunchCompletion completion = nullptr);
    void stopApplicationWithSessionID(const QString &sessionID);
    // Levels are limited to 0..1. Halyard's operations (Kestro leaves the volume to the receiver).
    void setVolume(float level);
    void setMuted(bool muted);
    void requestStatus();
    void requestStatusWithCompletion(StatusCompletion completion);

    const std::optional<QJsonObject> &status() const { return m_status; }
    const std::optional<QList<HYApplication>> &applications() const { return m_applications; }
    float volume() const { return m_volume; }
    bool isMuted() const { return m_muted; }

    void didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents) override;

private:
    void didReceiveStatusUpdate(const std::optional<QJsonObject> &status);

    std::optional<QJsonObject> m_status;
    std::optional<QList<HYApplication>> m_applications;
    float m_volume = 0;
    bool m_muted = false;
};
