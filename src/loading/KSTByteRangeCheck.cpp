#include "loading/KSTByteRangeCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace KSTByteRangeCheck {

Answer ask(const QUrl &url, std::chrono::milliseconds timeout, qsizetype headLength,
           const std::function<bool(QByteArrayView head)> &enough)
{
    Answer answer;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return answer;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Range", "bytes=0-0");
    // The lengths and bytes of the file itself, not of a compressed body.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(int(timeout.count()));
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(headLength);
    QEventLoop loop;
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    // The status is known with the headers; of the whole file, which a server that ignores the range sends, only
    // the head is waited for.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull() && status() != 200)
            loop.quit();
    });
    const auto readHead = [&] {
        if (status() == 200)
            answer.head += reply->read(headLength - answer.head.size());
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        readHead();
        if (status() == 200 && (answer.head.size() >= headLength || enough(answer.head)))
            loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    answer.honoursRanges = status() == 206;
    if (status() == 200) {
        readHead();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            answer.length = length.toLongLong();
    }
    reply->abort();
    delete reply;
    return answer;
}

} // namespace KSTByteRangeCheck
