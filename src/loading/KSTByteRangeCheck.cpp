#include "loading/KSTByteRangeCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace KSTByteRangeCheck {

bool honoursRanges(const QUrl &url, std::chrono::milliseconds timeout)
{
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Range", "bytes=0-0");
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    bool partial = false;
    // The status is known with the headers: the body, the whole file from a server that ignores the range, is
    // never waited for.
    const auto decide = [&] {
        partial = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 206;
        loop.quit();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
            decide();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, decide);
    loop.exec();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    reply->abort();
    delete reply;
    return partial;
}

} // namespace KSTByteRangeCheck
