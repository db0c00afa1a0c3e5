#include "PullingReceiverSession.h"

#include "playback/KSTRemoteSessionDelegate.h"
#include "streaming/KSTPlaybackSession.h"
#include "util/KSTMainThread.h"
#include "util/KSTProcess.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <csignal>

PullingReceiverSession::PullingReceiverSession(std::shared_ptr<KSTRemoteDevice> device)
    : KSTRemoteSession(std::move(device))
{
}

PullingReceiverSession::~PullingReceiverSession()
{
    endProcess();
}

bool PullingReceiverSession::connect()
{
    setState(State::Connecting);
    m_connecting = true;
    QTimer::singleShot(0, this, [this] {
        if (!std::exchange(m_connecting, false))
            return;
        setConnected(true);
        setState(State::Connected);
        if (KSTRemoteSessionDelegate *delegate = this->delegate())
            delegate->remoteSessionDidConnect(*this);
    });
    return true;
}

void PullingReceiverSession::disconnect()
{
    m_connecting = false;
    m_ended = true;
    endProcess();
    setConnected(false);
}

void PullingReceiverSession::updateRate(double rate)
{
    if (!m_process || !m_process->isRunning())
        return;
    ::kill(m_process->processIdentifier(), rate < 0.1 ? SIGSTOP : SIGCONT);
    setState(rate < 0.1 ? State::Paused : State::Playing);
}

void PullingReceiverSession::updatePosition(double) {}

void PullingReceiverSession::stop()
{
    m_ended = true;
    endProcess();
    setState(State::Stopped);
}

void PullingReceiverSession::playStartInterval(const std::shared_ptr<KSTPlaybackSession> &playbackSession,
                                               double seconds)
{
    setState(State::Loading);
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(playbackSession->serverPort()));
    QNetworkReply *reply = m_network.get(QNetworkRequest(base));
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, base, seconds] {
        reply->deleteLater();
        const QList<QByteArray> lines = reply->readAll().split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (lines.at(i).startsWith("#EXT-X-STREAM-INF")) {
                play(base.resolved(QUrl(QString::fromUtf8(lines.at(i + 1).trimmed()))), seconds);
                return;
            }
        }
        finished(false);
    });
}

void PullingReceiverSession::play(const QUrl &mediaPlaylist, double start)
{
    if (m_ended)
        return;
    m_process = KSTProcess::create(QStringLiteral("/usr/bin/ffmpeg"),
                                   {"-nostdin", "-v", "error", "-re", "-ss", QString::number(start), "-i",
                                    mediaPlaylist.toString(), "-c", "copy", "-f", "null", "-", "-progress", "pipe:1"});
    const QPointer<PullingReceiverSession> self(this);
    m_process->setStandardError(KSTProcess::Output::Discard);
    m_process->setStandardOutputHandler([self, start](const QByteArray &bytes) {
        KSTMainThread::post([self, bytes, start] {
            if (self)
                self->progress(bytes, start);
        });
    });
    m_process->setTerminationHandler([self](const KSTProcessResult &result) {
        const bool atEnd = result.ending == KSTProcessResult::Ending::Exited && result.status == 0;
        KSTMainThread::post([self, atEnd] {
            if (self)
                self->finished(atEnd);
        });
    });
    m_process->launch();
}

void PullingReceiverSession::progress(const QByteArray &bytes, double start)
{
    if (m_ended)
        return;
    m_pendingOutput += bytes;
    qsizetype end;
    while ((end = m_pendingOutput.indexOf('\n')) >= 0) {
        const QByteArray line = m_pendingOutput.left(end).trimmed();
        m_pendingOutput.remove(0, end + 1);
        if (!line.startsWith("out_time_us="))
            continue;
        bool ok = false;
        const qint64 microseconds = line.mid(12).toLongLong(&ok);
        if (!ok)
            continue;
        if (state() == State::Loading)
            setState(State::Playing);
        if (KSTRemoteSessionDelegate *delegate = this->delegate())
            delegate->remoteSessionDidMoveToPosition(*this, start + double(microseconds) / 1e6);
    }
}

void PullingReceiverSession::finished(bool atEnd)
{
    if (std::exchange(m_ended, true))
        return;
    if (KSTRemoteSessionDelegate *delegate = this->delegate())
        delegate->remoteSessionDidStop(*this, atEnd);
    setState(State::Stopped);
}

void PullingReceiverSession::endProcess()
{
    if (!m_process || !m_process->isRunning())
        return;
    // A paused ffmpeg must run again to act on the terminating signal.
    ::kill(m_process->processIdentifier(), SIGCONT);
    m_process->terminate();
}
