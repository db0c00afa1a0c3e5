#pragma once

// A reply of the HLS server before it goes on the wire: a status, and for data replies the body with its
// header fields. Status-only replies carry no Content-Type and no Access-Control-Allow-Origin.

#include <QByteArray>
#include <QList>
#include <QPair>

struct KSTHTTPResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> httpHeaders;
    bool hasData = false; // a data reply: byte ranges apply to its body

    // A 200 reply over `body` typed `contentType`, readable by pages of any origin.
    static KSTHTTPResponse typedData(QByteArray body, const QByteArray &contentType)
    {
        return {200, std::move(body), {{"Content-Type", contentType}, {"Access-Control-Allow-Origin", "*"}}, true};
    }

    static KSTHTTPResponse statusOnly(int status, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        return {status, {}, std::move(headers), false};
    }

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : httpHeaders) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};
