#pragma once

#include "airplay/KSTHTTPSocket.h"

#include <QObject>
#include <QTimer>

#include <chrono>

// An AirPlay session's event connection, opened once playback starts: secured, it asks with "/reverse" to be turned
// around, so that the receiver sends its events as requests, each answered at once. A connection lost while the
// session is active is opened again after the retry delay, until it has failed the most times allowed in a row; the
// session then goes on without events.
//
// Owned by its session (a member); owns the connection (released with deleteLater). The session makes each
// connection, is its delegate and routes its events here. Main thread only.
class KSTAirplayEventConnection final : public QObject
{
    Q_OBJECT

public:
    KSTAirplayEventConnection(std::chrono::duration<double> retryDelay, int maximumFailures, QObject *parent = nullptr);

    KSTHTTPSocket *socket() const { return m_socket.get(); }
    // A connection has been opened.
    bool isStarted() const { return m_started; }

    // Opens `socket` as the event connection, in place of any earlier one; a retry still due is dropped.
    void open(KSTHTTPSocket::Ptr socket);
    // The connection is secured: it asks to be turned around.
    void secured();
    // The connection failed (`what` says how, for the log) and closes; it is opened again later when `retry`.
    void failed(const char *what, bool retry);
    // Answers the request the receiver sent.
    void answerRequest();
    // A retry still due is dropped and the connection closes.
    void close();

signals:
    // The retry delay has passed: the session opens a new connection.
    void retryDue();

private:
    KSTHTTPSocket::Ptr m_socket;
    const std::chrono::duration<double> m_retryDelay;
    QTimer m_retryTimer;
    const int m_maximumFailures;
    int m_failures = 0; // connections lost before an event, in a row
    bool m_started = false;
};
