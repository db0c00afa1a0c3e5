#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;

// Posts a report body to the root path of a report service: problem reports and crash reports. Only HTTPS
// goes out (plain HTTP to a loopback address too, for tests); redirects are followed only for 307 and 308 to
// such a URL, never from HTTPS down to HTTP. Only a 200 answer counts as sent. No path ignores TLS errors.
//
// One attempt at a time: each `upload` is an attempt with a token of its own, voided by `cancel` or by the next
// `upload`; a voided attempt reports nothing more. Main thread only. A member of what sends reports (the problem
// report window, the crash reporter).
class KSTReportUploader final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Sent,       // answered 200
        Failed,     // any other answer, a refused or broken connection, a redirect not followed, a time-out
        NotAllowed, // the service URL may not be used: nothing was connected
        Cancelled,  // voided by `cancel` or by the next `upload`
    };
    // Called exactly once per `upload`, never from inside `upload` itself. It may destroy the uploader.
    using Completion = std::function<void(Outcome outcome)>;

    // `tls` is the TLS set-up of every request (tests add their certificate authority to it).
    explicit KSTReportUploader(QSslConfiguration tls = QSslConfiguration::defaultConfiguration(),
                               QObject *parent = nullptr);
    ~KSTReportUploader() override;

    // HTTPS with a host, or HTTP to 127.0.0.0/8 or ::1.
    static bool isAllowedServiceURL(const QUrl &url);

    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // Posts `body` to "/" of `serviceURL`. Voids an attempt still running.
    void upload(const QUrl &serviceURL, const QByteArray &body, const QString &contentType, Completion completion);
    // Voids the running attempt (its completion gets Cancelled at once) and aborts its connection.
    void cancel();
    bool isUploading() const { return static_cast<bool>(m_completion); }
    // Why the last attempt ended Failed, in words for the user; empty after any other outcome.
    QString failureReason() const { return m_failureReason; }

signals:
    // Bytes of the body written so far, of `total`.
    void progress(qint64 written, qint64 total);

private:
    void finish(quint64 attempt, Outcome outcome);

    const QSslConfiguration m_tls;
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_transferTimeout = std::chrono::seconds(60);
    quint64 m_attempt = 0;
    QPointer<QNetworkReply> m_reply;
    Completion m_completion;
    QString m_failureReason;
};
