#pragma once

// Shared by the benchmarks of a playback's start: a client that fetches a segment over loopback and tells when
// it arrived, and a receiver session that connects on the next turn and, asked to start, fetches the segment
// of its start point with that client.

#include "playback/KSTRemoteSession.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "streaming/KSTPlaybackSession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

using Clock = std::chrono::steady_clock;

// Fetches a whole segment over loopback; wait() answers the moment its last byte arrived, waitForFirstByte() the
// moment its first did, once per fetch.
class SegmentClient final
{
public:
    void fetch(qint64 port, qint64 segment)
    {
        m_arrived.reset();
        m_firstByte.reset();
        QNetworkReply *reply = m_network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/stream/0/%2.ts").arg(port).arg(segment))));
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] {
            if (!m_firstByte)
                m_firstByte = Clock::now();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty())
                qFatal("the segment did not come: %s", qPrintable(reply->errorString()));
            m_arrived = Clock::now();
            reply->deleteLater();
        });
    }
    Clock::time_point wait()
    {
        while (!m_arrived)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return *std::exchange(m_arrived, std::nullopt);
    }
    Clock::time_point waitForFirstByte()
    {
        wait();
        return *m_firstByte;
    }

private:
    QNetworkAccessManager m_network;
    std::optional<Clock::time_point> m_arrived;
    std::optional<Clock::time_point> m_firstByte;
};

// A receiver that connects on the next turn and, asked to start, fetches the segment of its start point.
class FetchingSession final : public KSTRemoteSession
{
public:
    FetchingSession(std::shared_ptr<KSTRemoteDevice> device, SegmentClient &client)
        : KSTRemoteSession(std::move(device))
        , m_client(client)
    {
    }

    bool connect() override
    {
        setState(State::Connecting);
        QTimer::singleShot(0, this, [this] {
            setConnected(true);
            setState(State::Connected);
            if (KSTRemoteSessionDelegate *delegate = this->delegate())
                delegate->remoteSessionDidConnect(*this);
        });
        return true;
    }
    void disconnect() override { setConnected(false); }
    void updateRate(double) override {}
    void updatePosition(double) override {}
    void stop() override { setState(State::Stopped); }
    StartOperations startOperations() const override { return StartInterval; }
    void playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds) override
    {
        setState(State::Loading);
        m_client.fetch(playbackSession->serverPort(), qint64(seconds) / 5);
    }

private:
    SegmentClient &m_client;
};
