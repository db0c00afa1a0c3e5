/*
 * Drives the receiver namespace on top of the numbered request channel. Each operation sends one
 * JSON message, and launch and status requests may wait for the matching reply. An incoming
 * RECEIVER_STATUS is parsed before the base class dispatches the message. As a result, the stored
 * status, application list, volume and mute are already current when the delegate or a completion
 * runs. Launch completions read the launched application from that freshly stored list.
 */
#include "cast/halyard/HYReceiverChannel.h"

#include "cast/halyard/HYVolumeMessage.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

HYReceiverChannel::HYReceiverChannel(HYReceiverChannelDelegate *delegate, std::chrono::milliseconds replyTimeout,
                                     QObject *parent)
    : HYRequestResponseChannel(HYCastNamespace::receiver, HYCastEndpoint::defaultSender,
                               HYCastEndpoint::defaultReceiver, replyTimeout, parent)
{
    setDelegate(delegate);
}

void HYReceiverChannel::launchApplication(const QString &applicationID, LaunchCompletion completion)
{
    // Stays empty when the caller gives no completion, so the base class sends the request without
    // a pending entry or a timer.
    Completion onReply;
    if (completion) {
        // Completions run from this channel only: it is there.
        onReply = [this, applicationID, completion = std::move(completion)](const std::optional<QJsonObject> &,
                                                                            const HYOptionalError &error) {
            // Read from the stored list, not from the reply. A RECEIVER_STATUS reply has just
            // replaced that list. After a time-out the list is whatever the last status left, and
            // it may be unset.
            std::optional<HYApplication> launched;
            if (m_applications && !m_applications->isEmpty()) {
                const QList<HYApplication> &applications = *m_applications;
                const auto wanted = std::find_if(applications.begin(), applications.end(), [&](const HYApplication &a) {
                    return a.applicationID() == applicationID;
                });
                // Falls back to the first application when none has the asked-for id. For example,
                // launching "A" while the status lists only "B" reports "B".
                launched = wanted != applications.end() ? *wanted : applications.first();
            }
            completion(launched, error);
        };
    }
    sendMessage({{"type", "LAUNCH"}, {"appId", applicationID}}, std::move(onReply));
}

void HYReceiverChannel::stopApplicationWithSessionID(const QString &sessionID)
{
    sendMessage({{"type", "STOP"}, {"sessionId", sessionID}});
}

void HYReceiverChannel::setVolume(float level)
{
    sendMessage(HYVolumeMessage::setLevel(level));
}

void HYReceiverChannel::setMuted(bool muted)
{
    sendMessage(HYVolumeMessage::setMuted(muted));
}

void HYReceiverChannel::requestStatus()
{
    sendMessage({{"type", "GET_STATUS"}});
}

void HYReceiverChannel::requestStatusWithCompletion(StatusCompletion completion)
{
    Completion onReply;
    if (completion) {
        onReply = [this, completion = std::move(completion)](const std::optional<QJsonObject> &,
                                                             const HYOptionalError &error) {
            // Passes the stored status rather than the reply. For a RECEIVER_STATUS reply they are
            // the same; after a time-out it is the last status known, possibly none.
            completion(m_status, error);
        };
    }
    sendMessage({{"type", "GET_STATUS"}}, std::move(onReply));
}

void HYReceiverChannel::didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents)
{
    // The status first, so that the delegate and the completion see the channel already updated.
    if (contents && contents->value("type").toString() == u"RECEIVER_STATUS") {
        const QJsonValue status = contents->value("status");
        // A status that is not an object is recorded as none, which also empties the application
        // list below.
        didReceiveStatusUpdate(status.isObject() ? std::optional<QJsonObject>(status.toObject()) : std::nullopt);
    }
    HYRequestResponseChannel::didReceiveMessage(message, contents);
}

void HYReceiverChannel::didReceiveStatusUpdate(const std::optional<QJsonObject> &status)
{
    m_status = status;
    // Built fresh on each status, so applications missing from the new status disappear. Entries
    // that are not objects are skipped.
    QList<HYApplication> applications;
    if (status) {
        for (const QJsonValue &entry : status->value("applications").toArray()) {
            if (entry.isObject())
                applications.append(HYApplication(entry.toObject()));
        }
        const QJsonValue volume = status->value("volume");
        // Without a volume object, the previous level and mute flag are kept.
        if (volume.isObject()) {
            const QJsonValue level = volume.toObject().value(QLatin1String("level"));
            const double number = level.toDouble(0.0);
            m_volume = std::isfinite(number) ? float(number) : 0.0f;
            m_muted = volume.toObject().value(QLatin1String("muted")).toBool(false);
        }
    }
    // Set even when the status is none, so applications() becomes an empty list rather than
    // staying unset.
    m_applications = applications;
    // Called only after every field is updated, so the delegate reads the new values.
    if (auto *delegate = weakDelegate().as<HYReceiverChannelDelegate>())
        delegate->channelDidReceiveStatusUpdate(this, status);
}
