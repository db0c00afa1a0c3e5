#include "airplay/KSTAirplaySessionConnection.h"

void KSTAirplaySessionConnection::play(const QByteArray &body)
{
    send(
        "POST", QStringLiteral("/play"), [this](const Answer &answer) { emit playAnswered(answer.statusCode); }, {},
        body);
}

void KSTAirplaySessionConnection::sendKeepAlive()
{
    if (socket())
        send("GET", QStringLiteral("/scrub"));
}
