#pragma once

#include "airplay/http/KSTHTTPHeaders.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

// Errors of the receivers' HTTP layer.
inline constexpr QLatin1StringView KSTHTTPErrorDomain{"KSTHTTPErrorDomain"};
enum KSTHTTPErrorCode : int {
    KSTHTTPProtocolError = 1,              // the peer broke HTTP/1.1 or a size limit; the connection closes
    KSTHTTPFrameError = 2,                 // an encrypted frame failed to open; the connection closes
    KSTHTTPInvalidMessageError = 3,        // a message of ours with CR, LF or NUL where none may be
    KSTHTTPAuthenticationRefusedError = 4, // a challenge we cannot answer (scheme, algorithm, qop)
};

// One HTTP/1.1 request or response: start line, header fields in wire order, body. A plain value.
struct KSTHTTPMessage
{
    bool isRequest = true;
    QByteArray method;  // requests
    QByteArray target;  // requests: the request target as written
    int statusCode = 0; // responses
    QByteArray reason;  // responses
    QByteArray version = "HTTP/1.1";
    KSTHTTPHeaders headers;
    QByteArray body;

    static KSTHTTPMessage request(QByteArray method, QByteArray target)
    {
        KSTHTTPMessage message;
        message.method = std::move(method);
        message.target = std::move(target);
        return message;
    }
    static KSTHTTPMessage response(int statusCode, QByteArray reason)
    {
        KSTHTTPMessage message;
        message.isRequest = false;
        message.statusCode = statusCode;
        message.reason = std::move(reason);
        return message;
    }

    // The path of a request target: what comes before its query.
    static QString pathOf(const QString &target)
    {
        const qsizetype query = target.indexOf(u'?');
        return query < 0 ? target : target.left(query);
    }

    // "HTTP/1.1 200 OK" for a response, "GET / HTTP/1.1" for a request.
    QByteArray startLine() const
    {
        if (isRequest)
            return method + ' ' + target + ' ' + version;
        return version + ' ' + QByteArray::number(statusCode) + ' ' + reason;
    }

    friend bool operator==(const KSTHTTPMessage &, const KSTHTTPMessage &) = default;
};
