#pragma once

// Runs curl as a child process while the main thread's event loop keeps going (the HLS server answers from
// the main thread, so a client must never block it).

#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <memory>

struct HttpReply
{
    int curlExitCode = -1;
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray trace; // curl's stderr (-v)
};

class CurlRun final
{
public:
    explicit CurlRun(const QStringList &arguments)
    {
        m_process.start("curl", QStringList{"-s", "-i", "-v", "--path-as-is", "--max-time", "60"} + arguments);
    }
    ~CurlRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool isFinished() const { return m_process.state() == QProcess::NotRunning; }
    // Waits for curl to end while the calling thread runs no event loop: a main thread that stays busy.
    bool waitKeepingTheEventLoopBusy() { return m_process.waitForFinished(90000); }

    // Waits, with the event loop running, until curl has ended (it ends by itself within its --max-time).
    HttpReply reply()
    {
        if (!isFinished()) {
            QEventLoop loop;
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        HttpReply reply;
        reply.curlExitCode = m_process.exitCode();
        reply.trace = m_process.readAllStandardError();
        const QByteArray out = m_process.readAllStandardOutput();
        const qsizetype split = out.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = out.left(split < 0 ? out.size() : split).split('\n');
        if (!lines.isEmpty() && lines.first().startsWith("HTTP/")) {
            reply.status = lines.first().split(' ').value(1).toInt();
            for (const QByteArray &line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
        }
        if (split >= 0)
            reply.body = out.mid(split + 4);
        return reply;
    }

private:
    QProcess m_process;
};

inline HttpReply fetch(const QStringList &arguments)
{
    CurlRun run(arguments);
    return run.reply();
}
