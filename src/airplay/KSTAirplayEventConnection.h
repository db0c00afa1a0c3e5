#pragma once

#include "airplay/KSTAirplayConnection.h"

#include <QTimer>

#include <chrono>

// An AirPlay session's event connection, opened once playback starts: secured, it asks with "/reverse" to be turned
// around, so that the receiver sends its events as requests, each answered at once and told as `eventReceived`. A
// connection lost while the session is active is opened again after the retry delay, until it has failed the most
// times allowed in a row; the session then goes on without events.
//
// Owned by its session (a member); owns the connection (released with deleteLater). Main thread only.
class KSTAirplayEventConnection final : public KSTAirplayConnection
{
    Q_OBJECT

public:
    KSTAirplayEventConnection(std::chrono::duration<double> retryDelay, int maximumFailures, QObject *parent = nullptr);

    // A connection has been opened.
    bool isStarted() const { return m_started; }

    // Opens `socket` as the event connection, in place of any earlier one; a retry still due is dropped.
    void open(KSTHTTPSocket::Ptr socket);
    // The connection failed (`what` says how, for the log) and closes; it is opened again later when `retry`.
    void closeAfterFailure(const char *what, bool retry);
    // A retry still due is dropped and the connection closes.
    void close();

signals:
    // The retry delay has passed: the session opens a new connection.
    void retryDue();
    // An event the receiver sent, when it is a property list.
    void eventReceived(const QVariant &event);

protected:
    // Asks to be turned around.
    void wasSecured() override;
    void requestReceived(const QByteArray &method, const QString &url, const KSTHTTPHeaders &headers,
                         const QByteArray &body) override;

private:
    const std::chrono::duration<double> m_retryDelay;
    QTimer m_retryTimer;
    const int m_maximumFailures;
    int m_failures = 0; // connections lost before an event, in a row
    bool m_started = false;
};
