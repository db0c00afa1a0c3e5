#pragma once

#include "airplay/KSTAirplayConnection.h"

// An AirPlay session's first connection, the one that won the connection pool's race (pipelined): pairing, "/play"
// and the keep-alive.
//
// Owned by its session (a member); owns the connection (released with deleteLater). Main thread only.
class KSTAirplaySessionConnection final : public KSTAirplayConnection
{
    Q_OBJECT

public:
    using KSTAirplayConnection::KSTAirplayConnection;

    bool isSessionConnection() const override { return true; }
    // Takes the connection that won the race, already open: the session sets it up at once.
    void open(KSTHTTPSocket::Ptr winner) { setSocket(std::move(winner)); }
    // Closes the connection; nothing more is reported.
    void close() { closeSocket(); }

    // Asks the receiver to play; the answer comes with `playAnswered`.
    void play(const QByteArray &body);
    void sendKeepAlive();

signals:
    void secured();
    void playAnswered(int statusCode);

protected:
    void wasSecured() override { emit secured(); }
};
