#pragma once

#include "cast/halyard/HYCastChannel.h"
#include "cast/halyard/HYError.h"

#include <chrono>
#include <functional>
#include <map>

class QTimer;

// A channel whose requests carry "requestId" (1, 2, … per channel) and whose replies are matched back to
// the waiting completion.
//
// Each completion is called at most once: with the reply, with a time-out error when no reply came in
// time, or, when the request could not be sent for want of a connection, with a "not connected" error in
// a later event-loop turn. Completions still pending when the channel is closed are dropped uncalled
// (the connection's owner hears of the loss through its own disconnection report).
//
// Threads: main thread only; its reply timers run there. Owned as every channel is (HYCastChannel.h).
class HYRequestResponseChannel : public HYCastChannel
{
    Q_OBJECT

public:
    // reply: the reply's JSON contents (none without a reply); error: none for a status reply.
    using Completion = std::function<void(const std::optional<QJsonObject> &reply, const HYOptionalError &error)>;

    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{30000};

    HYRequestResponseChannel(const QString &protocolNamespace, const QString &sourceID, const QString &destinationID,
                             std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout, QObject *parent = nullptr);
    ~HYRequestResponseChannel() override;

    quint64 requestID() const { return m_requestID; }
    qsizetype pendingRequestCount() const { return qsizetype(m_pending.size()); }

    // Numbered like every request, without a completion.
    void sendMessage(const QJsonObject &payload) override;
    // Sends a copy of the payload with "requestId" set to the channel's next number (replacing the caller's).
    void sendMessage(const QJsonObject &payload, Completion completion);

    // Delegate first, then the completion of the matching request. Either may release the channel.
    void didReceiveMessage(const HYCastMessageProto &message, const std::optional<QJsonObject> &contents) override;
    void close() override;

    // "RECEIVER_STATUS" and "MEDIA_STATUS" are replies without error.
    static bool isValidResponse(const QJsonObject &reply);
    // 3 for "INVALID_REQUEST", 30 for "LOAD_FAILED", 99 for anything else (a non-string "type" included).
    static HYError errorForResponse(const QJsonObject &reply);
    // The request number a reply answers: only integral JSON numbers from 1 to 2^53 count.
    static std::optional<quint64> requestIDOfReply(const QJsonObject &reply);

private:
    struct Pending
    {
        Completion completion;
        QTimer *timer; // none for a request that could not be sent
    };

    void completeRequest(quint64 requestID, const std::optional<QJsonObject> &reply, const HYOptionalError &error);

    std::chrono::milliseconds m_replyTimeout;
    quint64 m_requestID = 0;
    std::map<quint64, Pending> m_pending;
};
