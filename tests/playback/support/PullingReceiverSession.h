#pragma once

#include "playback/KSTRemoteSession.h"

#include <QNetworkAccessManager>
#include <QStringList>

#include <memory>

class KSTProcess;

// A receiver that really pulls the presentation over loopback. Connecting succeeds on the next turn. A start
// (in seconds) fetches "/" and moves to loading, then plays the first variant's media playlist with stock
// ffmpeg at its own pace (stream copy to nothing, reporting its progress), moves to playing at the first progress report and
// reports the positions; when ffmpeg exits it reports a stop, at the end when it exited with 0. A rate of 0
// stops the process (SIGSTOP) and moves to paused, 1 continues it; stop and disconnect end it.
//
// Main thread only; the process's reports are handed to the main thread and dropped once the session is gone.
class PullingReceiverSession final : public KSTRemoteSession
{
    Q_OBJECT

public:
    explicit PullingReceiverSession(std::shared_ptr<KSTRemoteDevice> device);
    ~PullingReceiverSession() override;

    bool connect() override;
    void disconnect() override;
    void updateRate(double rate) override;
    void updatePosition(double seconds) override;
    void stop() override;
    StartOperations startOperations() const override { return StartInterval; }
    void playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession, double seconds) override;

private:
    void play(const QUrl &mediaPlaylist, double start);
    void progress(const QByteArray &lines, double start);
    void finished(bool atEnd);
    void endProcess();

    QNetworkAccessManager m_network;
    std::shared_ptr<KSTProcess> m_process;
    QByteArray m_pendingOutput;
    bool m_connecting = false;
    bool m_ended = false;
};
