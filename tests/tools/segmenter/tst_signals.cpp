// Signals, a reader that goes away or stops reading, and exit statuses: no encoder outlives its reader.
#include "SegmenterTestSupport.h"

#include "util/KSTProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>

using namespace segmenter_test;

namespace {

// A guard against a hung run, not a measurement: with every core busy, the first bytes of a run paced at the
// movie's speed have taken more than ten seconds to come.
constexpr int kDeadlineMs = 60000;

QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QString("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> children;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &field : file.readAll().simplified().split(' '))
            if (!field.isEmpty())
                children << field.toLongLong();
    return children;
}

// Gone, or dead and waiting for whoever inherited it to reap it.
bool isGone(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
}

QByteArray commandName(qint64 pid)
{
    QFile file(QString("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

qint64 bytesWritten(qint64 pid)
{
    QFile file(QString("/proc/%1/io").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Waits without running the event loop, so nobody reads the front-end's output meanwhile.
bool waitWithoutReading(const std::function<bool()> &condition, int deadlineMs = kDeadlineMs)
{
    for (int waited = 0; waited < deadlineMs; waited += 20) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

// A transcoding run paced at the movie's speed, so it is still running when the test acts.
QStringList pacedCommand()
{
    QStringList command = transcodeCommand(clip("picture-25fps.mkv"), 0);
    command.insert(command.indexOf("-i"), "-re");
    return command;
}

enum class Action { Interrupt, Terminate, CloseReader, KillFrontEnd };

// The front-end's standard output as a pipe this test owns, so it can close it while the front-end runs: the
// application's runner always drains its children's output to the end.
class OutputPipe
{
public:
    OutputPipe() { m_ok = pipe2(m_fds, O_CLOEXEC) == 0; }
    ~OutputPipe()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    bool isValid() const { return m_ok; }

    void attach(QProcess &process)
    {
        process.setChildProcessModifier([writer = m_fds[1]] { dup2(writer, STDOUT_FILENO); });
    }
    void closeWriter() { closeEnd(1); }
    void closeReader() { closeEnd(0); }

    // Reads what is there within the deadline; stops at the end of the output when untilEnd.
    QByteArray read(bool untilEnd, int deadlineMs = kDeadlineMs)
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while (timer.elapsed() < deadlineMs) {
            pollfd fd{m_fds[0], POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(m_fds[0], buffer, sizeof buffer);
            if (got <= 0) {
                m_ended = true;
                break;
            }
            bytes.append(buffer, got);
            if (!untilEnd)
                break;
        }
        return bytes;
    }
    bool ended() const { return m_ended; }

private:
    void closeEnd(int end)
    {
        close(m_fds[end]);
        m_fds[end] = -1;
    }

    int m_fds[2] = {-1, -1};
    bool m_ok = false;
    bool m_ended = false;
};

} // namespace

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void runEndsWithoutOrphans_data()
    {
        QTest::addColumn<Action>("action");
        QTest::newRow("SIGINT drains the output") << Action::Interrupt;
        QTest::newRow("SIGTERM") << Action::Terminate;
        QTest::newRow("reader closes its end") << Action::CloseReader;
        QTest::newRow("SIGKILL to the front-end") << Action::KillFrontEnd;
    }

    void runEndsWithoutOrphans()
    {
        QFETCH(Action, action);
        OutputPipe output;
        QVERIFY(output.isValid());
        QProcess frontEndProcess;
        output.attach(frontEndProcess);
        frontEndProcess.start(frontEnd(), pacedCommand());
        QVERIFY(frontEndProcess.waitForStarted(kDeadlineMs));
        output.closeWriter();
        QByteArray received = output.read(false);
        QVERIFY(!received.isEmpty());
        const qint64 pid = frontEndProcess.processId();
        const QList<qint64> children = childrenOf(pid);
        QCOMPARE(children.size(), 1);
        const qint64 child = children.first();

        switch (action) {
        case Action::Interrupt:
            kill(pid_t(pid), SIGINT);
            break;
        case Action::Terminate:
            kill(pid_t(pid), SIGTERM);
            break;
        case Action::CloseReader:
            output.closeReader();
            break;
        case Action::KillFrontEnd:
            kill(pid_t(pid), SIGKILL);
            break;
        }
        if (action == Action::Interrupt) {
            received += output.read(true);
            QVERIFY(output.ended());
        }
        QVERIFY(frontEndProcess.waitForFinished(kDeadlineMs));
        QVERIFY(waitWithoutReading([child] { return isGone(child); }));

        if (action == Action::KillFrontEnd)
            return;
        // The status is ffmpeg's: it stops early and says so.
        QCOMPARE(frontEndProcess.exitStatus(), QProcess::NormalExit);
        QVERIFY(frontEndProcess.exitCode() != 0);
        if (action == Action::Interrupt) {
            // Interrupted, ffmpeg still ends its stream properly: whole packets in every segment.
            const QList<QByteArray> segments = splitSegments(received);
            for (const QByteArray &segment : segments)
                QVERIFY(readTs(segment).error.empty());
            QVERIFY(segments.size() < 6);
        }
    }

    void childIgnoringSigtermIsKilled()
    {
        QTemporaryDir dir;
        const QString fake = writeFake(dir.path(), "ffmpeg", "trap '' TERM\nexec sleep 600\n");
        QStringList command =
            withEnvironment(environmentWithStock(fake), frontEnd(), iframeCommand(clip("picture-25fps.mkv"), 0));
        const auto process = KSTProcess::create(command.takeFirst(), command);
        process->setTimeout(std::chrono::milliseconds(60000));
        QCOMPARE(process->launch(), 0);
        const qint64 pid = process->processIdentifier();
        qint64 child = 0;
        QVERIFY(waitWithoutReading([&] {
            const QList<qint64> children = childrenOf(pid);
            child = children.isEmpty() ? 0 : children.first();
            return child != 0 && commandName(child) == "sleep";
        }));
        process->terminate();
        const KSTProcessResult result = process->waitUntilFinished();
        QVERIFY(!result.timedOut);
        QVERIFY(isGone(child));
        // The child died of SIGKILL, and so does the front-end.
        QCOMPARE(result.ending, KSTProcessResult::Ending::Signaled);
        QCOMPARE(result.status, SIGKILL);
    }

    void statusIsTheChilds_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("code");
        QTest::newRow("exit 3") << QByteArray("exit 3\n") << false << 3;
        QTest::newRow("killed by SIGUSR1") << QByteArray("kill -USR1 $$\n") << true << int(SIGUSR1);
    }

    void statusIsTheChilds()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, crashed);
        QFETCH(int, code);
        QTemporaryDir dir;
        const QString fake = writeFake(dir.path(), "ffmpeg", script);
        const Finished finished =
            run(frontEnd(), iframeCommand(clip("picture-25fps.mkv"), 0), environmentWithStock(fake));
        QCOMPARE(finished.crashed, crashed);
        QCOMPARE(finished.exitCode, code);
    }

    void readerThatStopsReadingStallsTheEncoder()
    {
        const auto process = KSTProcess::create(frontEnd(), transcodeCommand(clip("picture-25fps.mkv"), 0));
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->setStandardOutputPaused(true);
        process->setTimeout(std::chrono::milliseconds(90000));
        QCOMPARE(process->launch(), 0);
        const qint64 pid = process->processIdentifier();
        qint64 child = 0;
        QVERIFY(waitWithoutReading([&] {
            const QList<qint64> children = childrenOf(pid);
            child = children.isEmpty() ? 0 : children.first();
            return child != 0 && bytesWritten(child) > 0;
        }));
        // Nobody reads: ffmpeg's writes must stop once the pipes are full.
        qint64 last = -1;
        int unchanged = 0;
        QVERIFY(waitWithoutReading(
            [&] {
                const qint64 now = bytesWritten(child);
                unchanged = now == last ? unchanged + 1 : 0;
                last = now;
                return unchanged >= 25;
            },
            30000));
        QVERIFY(!isGone(child));
        // The front-end's 1 MiB pipe from ffmpeg, the 64 KiB one to this reader, one 64 KiB read in the front-end,
        // and ffmpeg's last block at most.
        QVERIFY2(last <= 1280 * 1024, qPrintable(QString::number(last)));

        process->setStandardOutputPaused(false);
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.ending, KSTProcessResult::Ending::Exited);
        QCOMPARE(result.status, 0);
        QCOMPARE(splitSegments(result.standardOutput).size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
