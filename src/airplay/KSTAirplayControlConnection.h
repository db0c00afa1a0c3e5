#pragma once

#include "airplay/KSTAirplayConnection.h"
#include "airplay/KSTAirplayControlQueue.h"

#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// An AirPlay session's control connection: rate, scrub, stop and the playback-information poll, one request at a
// time through the control queue, which waits while the connection is being opened and verified. Once started, the
// poll is asked first on every new connection, and again a poll interval after each answer (pollLater). Each answer
// is told to the request it answers: the poll's as `playbackInfoReceived`, a stop's as `stopAnswered`.
//
// A request left unanswered for the control time-out (pairing's too) reports `timedOut`; the session then replaces
// the connection. The user's requests still unanswered on a replaced connection are not lost: the newest state they
// ask for (a stop, else a seek and a rate) is written first on the next one, ahead of anything queued.
//
// Owned by its session (a member); owns the connection (released with deleteLater) and the control queue. Main
// thread only.
class KSTAirplayControlConnection final : public KSTAirplayConnection
{
    Q_OBJECT

public:
    KSTAirplayControlConnection(std::chrono::duration<double> timeout, std::chrono::duration<double> pollInterval,
                                QObject *parent = nullptr);

    // Verified (or needing no verification) and open: requests are written.
    bool isSecured() const;

    // Opens `socket` as the control connection; requests wait until it is secured.
    void open(KSTHTTPSocket::Ptr socket);
    // Opens `socket` in place of the current connection, whose unanswered requests are carried over.
    void replace(KSTHTTPSocket::Ptr socket);
    // Waiting requests are dropped, the time-out and the poll stop and the connection closes.
    void close();

    // The user's requests, queued and kept until answered.
    void requestRate(double rate);
    void requestPosition(double seconds);
    void requestStop();
    // Asks for the playback information now, and from then on first on every new connection.
    void startPolling();
    // Asks for it again after the poll interval.
    void pollLater() { m_pollTimer.start(); }
    // Writes a stop now, ahead of anything waiting, and closes the connection once it has left, or after `limit`
    // seconds; `hold` is kept until then. Only on a secured connection.
    void writeStopAndClose(double limit, std::shared_ptr<void> hold);

    // Counts a connection lost before it answered a control request; returns how many were lost so in a row.
    int countFailure() { return ++m_failures; }

    // The newest state that requests made in this order ask for: a stop alone, else the last seek and the last
    // rate.
    static QStringList newestRequestedState(const QStringList &requests);

signals:
    void timedOut();
    // The answer to a poll, when it is a property list.
    void playbackInfoReceived(const std::optional<QVariant> &answer);
    void stopAnswered();

protected:
    // Carried requests are written first, then the waiting ones.
    void wasSecured() override;
    void requestWritten() override { m_timeoutTimer.start(); }
    void answerArrived() override { m_timeoutTimer.stop(); }

private:
    struct Unanswered
    {
        KSTHTTPRequestId request;
        QString path;
    };

    bool isWritable() const;
    void enqueue(const QString &path);
    void write(const QString &path);
    void poll();
    void userRequestAnswered(KSTHTTPRequestId request);

    KSTAirplayControlQueue m_queue;
    QTimer m_timeoutTimer;
    QTimer m_pollTimer;
    bool m_pollStarted = false;
    int m_failures = 0;
    // The user's requests written on the current connection and not yet answered, in order; and what of them a
    // replaced connection left to be written first on the next one.
    std::vector<Unanswered> m_unanswered;
    QStringList m_carried;
};
