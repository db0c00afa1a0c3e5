#pragma once

#include "airplay/KSTAirplayControlQueue.h"
#include "airplay/KSTHTTPSocket.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

// An AirPlay session's control connection: rate, scrub, stop and the playback-information poll, one request at a
// time through the control queue, which waits while the connection is being opened and verified. Once started, the
// poll is asked first on every new connection, and again a poll interval after each answer (pollLater).
//
// A request left unanswered for the control time-out reports `timedOut`; the session then replaces the
// connection. The user's requests still unanswered on a replaced connection are not lost: the newest state they ask
// for (a stop, else a seek and a rate) is written first on the next one, ahead of anything queued.
//
// Owned by its session (a member); owns the connection (released with deleteLater) and the control queue. The
// session makes each connection, is its delegate and routes its events here. Main thread only.
class KSTAirplayControlConnection final : public QObject
{
    Q_OBJECT

public:
    KSTAirplayControlConnection(std::chrono::duration<double> timeout, std::chrono::duration<double> pollInterval,
                                QObject *parent = nullptr);

    KSTHTTPSocket *socket() const { return m_socket.get(); }
    // Verified (or needing no verification) and open: requests are written.
    bool isSecured() const;

    // Opens `socket` as the control connection; requests wait until it is secured.
    void open(KSTHTTPSocket::Ptr socket);
    // Opens `socket` in place of the current connection, whose unanswered requests are carried over.
    void replace(KSTHTTPSocket::Ptr socket);
    // The connection is secured: carried requests are written first, then the waiting ones.
    void secured();
    // Waiting requests are dropped, the time-out and the poll stop and the connection closes.
    void close();

    // Queues a request: "POST" for the user's (kept until answered), "GET" for the poll.
    void enqueue(const QByteArray &method, const QString &path);
    // Asks for the playback information now, and from then on first on every new connection.
    void startPolling();
    // Asks for it again after the poll interval.
    void pollLater() { m_pollTimer.start(); }
    // Writes a stop now, ahead of anything waiting, and closes the connection once it has left, or after `limit`
    // seconds; `hold` is kept until then. Only on a secured connection.
    void writeStopAndClose(double limit, std::shared_ptr<void> hold);

    // From the connection's delegate: a request was written; an answer (to `url`) arrived.
    void requestWritten();
    void answerReceived(const QString &url);

    // Counts a connection lost before it answered a control request; returns how many were lost so in a row.
    int countFailure() { return ++m_failures; }

    // The newest state that requests made in this order ask for: a stop alone, else the last seek and the last
    // rate.
    static QStringList newestRequestedState(const QStringList &requests);

signals:
    void timedOut();

private:
    void write(const QByteArray &method, const QString &path);
    void poll();

    KSTHTTPSocket::Ptr m_socket;
    KSTAirplayControlQueue m_queue;
    QTimer m_timeoutTimer;
    QTimer m_pollTimer;
    bool m_pollStarted = false;
    int m_failures = 0;
    // The user's requests written on the current connection and not yet answered, in order; and what of them a
    // replaced connection left to be written first on the next one.
    QStringList m_unanswered;
    QStringList m_carried;
};
