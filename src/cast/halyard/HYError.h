#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The package's error domain. Codes 3, 30 and 99 mirror the receiver's error replies; the others are
// raised by the package itself when it cannot get an answer at all.
inline constexpr auto HYErrorDomain = "HYErrorDomain";

enum HYErrorCode : int {
    HYErrorCodeInvalidRequest = 3,    // reply "INVALID_REQUEST"
    HYErrorCodeLoadFailed = 30,       // reply "LOAD_FAILED"
    HYErrorCodeOther = 99,            // any other reply that is no status, or an unusable status
    HYErrorCodeNotConnected = 100,    // a request made while there is no connection to the receiver
    HYErrorCodeTimedOut = 101,        // connect, resolution or reply deadline passed
    HYErrorCodeProtocolError = 102,   // the receiver broke the framing (oversize frame)
    HYErrorCodeInvalidArgument = 103, // a connection that cannot start (bad port, empty host)
};

// A failure as the package reports it: domain and code, a user-facing description (empty when the
// domain has none for the code) and the details, for reply errors the receiver's JSON reply.
struct HYError
{
    QString domain;
    int code = 0;
    QString localizedDescription;
    QJsonObject userInfo;

    // An error of HYErrorDomain; adds the description of codes that have one.
    static HYError withType(int code, const QJsonObject &userInfo = {});
    // The user-facing text of an HYErrorDomain code, empty for codes without one.
    static QString localizedDescriptionForType(int code);
};

using HYOptionalError = std::optional<HYError>;
