/*
 * Numbers outgoing requests and matches replies to waiting completions through a map keyed by
 * request number. A request with a completion gets a pending entry. If the request can be sent,
 * the entry also gets a single-shot timer. The entry leaves the map on the first of three events:
 * a reply, a time-out, or the posted not-connected error. Removing it is what limits each
 * completion to one call. Incoming messages go to the base channel first, and then a valid
 * requestId finishes the matching entry. A reply whose type is neither status type is completed
 * with an error. Closing discards every entry and its timer without calling any completion.
 */
#include "cast/halyard/HYRequestResponseChannel.h"

#include "util/KSTMainThread.h"

#include <QTimer>

#include <cmath>

namespace {
// Above this value a double cannot hold every integer, so a larger requestId could not be matched
// exactly.
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53
}

HYRequestResponseChannel::HYRequestResponseChannel(const QString &protocolNamespace, const QString &sourceID,
                                                   const QString &destinationID, std::chrono::milliseconds replyTimeout,
                                                   QObject *parent)
    : HYCastChannel(protocolNamespace, sourceID, destinationID, parent)
    , m_replyTimeout(replyTimeout)
{
}

HYRequestResponseChannel::~HYRequestResponseChannel() = default;

void HYRequestResponseChannel::sendMessage(const QJsonObject &payload)
{
    sendMessage(payload, nullptr);
}

void HYRequestResponseChannel::sendMessage(const QJsonObject &payload, Completion completion)
{
    // Incremented before use, so the first request is 1. The number advances even for requests
    // without a completion and for requests that are never sent.
    const quint64 requestID = ++m_requestID;
    if (completion && !canSend()) {
        // Callers expect completions from later turns; a synchronous call could re-enter them. Pending until
        // then, so that closing the channel drops it.
        m_pending.emplace(requestID, Pending{std::move(completion), nullptr});
        // Runs on a later turn; if close() has emptied the table by then, completeRequest finds
        // nothing and the completion is never called.
        KSTMainThread::post(this, [this, requestID] {
            completeRequest(requestID, std::nullopt, HYError::withType(HYErrorCodeNotConnected));
        });
        return;
    }
    if (completion) {
        // Parented to the channel. completeRequest or close() stops the timer and deletes it
        // later.
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, requestID] {
            completeRequest(requestID, std::nullopt, HYError::withType(HYErrorCodeTimedOut, {{"operation", "reply"}}));
        });
        timer->start(m_replyTimeout);
        m_pending.emplace(requestID, Pending{std::move(completion), timer});
    }
    // Works on a copy so the caller's object is untouched. The insert replaces any requestId the
    // payload already had.
    QJsonObject numbered = payload;
    numbered.insert("requestId", qint64(requestID));
    HYCastChannel::sendMessage(numbered);
}

void HYRequestResponseChannel::didReceiveMessage(const HYCastMessageProto &message,
                                                 const std::optional<QJsonObject> &contents)
{
    HYCastChannel::didReceiveMessage(message, contents);
    // Messages without JSON contents, or without a usable requestId, have already reached the base
    // class but complete nothing.
    if (!contents)
        return;
    const std::optional<quint64> requestID = requestIDOfReply(*contents);
    if (!requestID)
        return;
    // For example, a LOAD_FAILED reply to request 7 completes request 7 with that reply and an
    // error of code 30 that carries it.
    const HYOptionalError error = isValidResponse(*contents) ? HYOptionalError() : errorForResponse(*contents);
    completeRequest(*requestID, contents, error);
}

void HYRequestResponseChannel::completeRequest(quint64 requestID, const std::optional<QJsonObject> &reply,
                                               const HYOptionalError &error)
{
    const auto found = m_pending.find(requestID);
    // Unknown numbers are ignored. These include replies arriving after a time-out, duplicate
    // replies, and replies to requests sent without a completion.
    if (found == m_pending.end())
        return;
    // Out of the table before the call, so that a second reply (or the completion itself) finds nothing.
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    if (pending.timer) {
        pending.timer->stop();
        pending.timer->deleteLater(); // it may be the timer whose time-out is running now
    }
    pending.completion(reply, error);
}

void HYRequestResponseChannel::close()
{
    HYCastChannel::close();
    // Swapped out first so the table is empty afterwards; the completions are destroyed without
    // being called.
    for (auto &[requestID, pending] : std::exchange(m_pending, {})) {
        if (pending.timer) {
            pending.timer->stop();
            pending.timer->deleteLater();
        }
    }
}

bool HYRequestResponseChannel::isValidResponse(const QJsonObject &reply)
{
    const QJsonValue type = reply.value(QLatin1String("type"));
    return type.isString() && (type.toString() == u"RECEIVER_STATUS" || type.toString() == u"MEDIA_STATUS");
}

HYError HYRequestResponseChannel::errorForResponse(const QJsonObject &reply)
{
    const QString type = reply.value(QLatin1String("type")).toString();
    // Any other type falls to the generic code. A missing or non-string type reads as an empty
    // string and lands here too.
    int code = HYErrorCodeOther;
    if (type == u"INVALID_REQUEST")
        code = HYErrorCodeInvalidRequest;
    else if (type == u"LOAD_FAILED")
        code = HYErrorCodeLoadFailed;
    return HYError::withType(code, reply);
}

std::optional<quint64> HYRequestResponseChannel::requestIDOfReply(const QJsonObject &reply)
{
    const QJsonValue value = reply.value(QLatin1String("requestId"));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // For example, 3.0 gives 3, while 2.5, 0, -1, NaN and 2^53+2 all give none.
    if (!std::isfinite(number) || std::trunc(number) != number || number < 1 || number > kLargestExactInteger)
        return std::nullopt;
    return quint64(number);
}
