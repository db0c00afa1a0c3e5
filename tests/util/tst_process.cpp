#include "util/KSTProcess.h"

#include "../support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Ending = KSTProcessResult::Ending;

Q_DECLARE_METATYPE(KSTProcessResult::Ending)

namespace {

QString helperPath()
{
    return QCoreApplication::applicationDirPath() + "/kst_process_helper";
}

int openDescriptorCount()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// True when this process has no child left, reaped or not.
bool hasNoChildren()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

QString stateLine(const QByteArray &output, const QString &key)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(key.toUtf8() + ' '))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

// Ends the grandchild a helper left behind, by the pid it printed.
void killGrandchild(const QByteArray &output)
{
    const int pid = stateLine(output, "grandchild").toInt();
    if (pid > 0)
        kill(pid, SIGKILL);
}

} // namespace

class ProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void missingOrUnrunnableProgramFailsAtLaunch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expectedErrno");
        static QTemporaryDir dir;
        QFile plain(dir.filePath("not-executable"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\n");
        plain.close();
        QTest::newRow("missing file") << dir.filePath("no-such-tool") << ENOENT;
        QTest::newRow("not executable") << plain.fileName() << EACCES;
        QTest::newRow("a folder") << dir.path() << EACCES;
    }

    void missingOrUnrunnableProgramFailsAtLaunch()
    {
        QFETCH(QString, path);
        QFETCH(int, expectedErrno);
        auto process = KSTProcess::create(path, {"-x"});
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->setStandardInput("fed only to a running child");
        std::atomic<int> handlerCalls = 0;
        process->setTerminationHandler([&handlerCalls](const KSTProcessResult &) { ++handlerCalls; });
        QCOMPARE(process->launch(), expectedErrno);
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.ending, Ending::FailedToLaunch);
        QCOMPARE(result.launchError, expectedErrno);
        QCOMPARE(result.status, 127);
        QVERIFY(result.standardOutput.isEmpty());
        QCOMPARE(handlerCalls.load(), 1);
        QVERIFY(!process->isRunning());
        QCOMPARE(process->launch(), EALREADY);
    }

    void statusIsExitCodeOrSignalNumber_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("standardError");
        QTest::newRow("true") << "/bin/true" << QStringList() << Ending::Exited << 0 << QByteArray();
        QTest::newRow("false") << "/bin/false" << QStringList() << Ending::Exited << 1 << QByteArray();
        QTest::newRow("exit 3") << helperPath() << QStringList{"exit", "3"} << Ending::Exited << 3 << QByteArray();
        QTest::newRow("stderr then exit 2") << helperPath() << QStringList{"stderr", "bad input", "2"} << Ending::Exited
                                            << 2 << QByteArray("bad input");
        QTest::newRow("crash") << helperPath() << QStringList{"crash"} << Ending::Signaled << SIGABRT << QByteArray();
        QTest::newRow("SIGTERM") << "/bin/sh" << QStringList{"-c", "kill -TERM $$"} << Ending::Signaled << 15
                                 << QByteArray();
    }

    void statusIsExitCodeOrSignalNumber()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QFETCH(Ending, ending);
        QFETCH(int, status);
        QFETCH(QByteArray, standardError);
        auto process = KSTProcess::create(path, arguments);
        process->setStandardError(KSTProcess::Output::Collect);
        QCOMPARE(process->launch(), 0);
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.ending, ending);
        QCOMPARE(result.status, status);
        QCOMPARE(process->terminationStatus(), status);
        QVERIFY(!result.timedOut);
        QCOMPARE(result.standardError, standardError);
    }

    void terminateAndInterruptReportTheSignal_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("terminate") << false;
        QTest::newRow("interrupt") << true;
    }

    void terminateAndInterruptReportTheSignal()
    {
        QFETCH(bool, interrupt);
        auto process = KSTProcess::create("/bin/sleep", {"30"});
        QCOMPARE(process->launch(), 0);
        QVERIFY(process->isRunning());
        interrupt ? process->interrupt() : process->terminate();
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.ending, Ending::Signaled);
        QCOMPARE(result.status, interrupt ? SIGINT : SIGTERM);
        QVERIFY(!process->isRunning());
    }

    // With SIGPIPE at its default action: the runner alone must keep the application alive.
    void childThatStopsReadingItsInputIsHarmless_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("exits at once") << helperPath() << QStringList{"exit", "0"};
        QTest::newRow("head reads a little") << "/usr/bin/head" << QStringList{"-c", "10"};
    }

    void childThatStopsReadingItsInputIsHarmless()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        const auto previous = signal(SIGPIPE, SIG_DFL);
        LogCapture log;
        auto process = KSTProcess::create(path, arguments);
        process->setStandardInput(QByteArray(8 << 20, 'i'));
        QCOMPARE(process->launch(), 0);
        const KSTProcessResult result = process->waitUntilFinished();
        signal(SIGPIPE, previous);
        QCOMPARE(result.ending, Ending::Exited);
        QCOMPARE(result.status, 0);
        const QStringList warnings = log.texts(KSTLogFlagWarning);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QString("Input of '%1' ended after ").arg(path))
                     && warnings.first().contains(" of 8388608 bytes: "),
                 qPrintable(warnings.first()));
    }

    void feedsInputAndCollectsOutputOfRealPrograms()
    {
        QByteArray input(3 << 20, Qt::Uninitialized);
        for (int i = 0; i < input.size(); ++i)
            input[i] = char(i * 7 + i / 4096);
        auto cat = KSTProcess::create("/bin/cat");
        cat->setStandardInput(input);
        cat->setStandardOutput(KSTProcess::Output::Collect);
        auto zeros = KSTProcess::create("/usr/bin/head", {"-c", "5000000", "/dev/zero"});
        zeros->setStandardOutput(KSTProcess::Output::Collect);
        QCOMPARE(cat->launch(), 0);
        QCOMPARE(zeros->launch(), 0);
        QCOMPARE(cat->waitUntilFinished().standardOutput, input);
        QCOMPARE(zeros->waitUntilFinished().standardOutput, QByteArray(5000000, '\0'));
    }

    void childSeesOnlyStandardDescriptorsAndDefaultSignalState()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const int inheritable = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
        QVERIFY(inheritable > 2);
        KSTProcess::ignoreSigpipe();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

        auto process = KSTProcess::create(helperPath(), {"state"});
        process->setStandardOutput(KSTProcess::Output::Collect);
        QCOMPARE(process->launch(), 0);
        const QByteArray output = process->waitUntilFinished().standardOutput;

        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        signal(SIGPIPE, SIG_DFL);
        close(inheritable);
        QCOMPARE(stateLine(output, "fds"), QString("0 1 2"));
        QCOMPARE(stateLine(output, "stdin"), QString("/dev/null"));
        QCOMPARE(stateLine(output, "blocked"), QString("0000000000000000"));
        QCOMPARE(stateLine(output, "ignored"), QString("0000000000000000"));
        QCOMPARE(stateLine(output, "caught"), QString("0000000000000000"));
        QCOMPARE(stateLine(output, "ppid").toInt(), int(getpid()));
    }

    void timeOutTerminatesThenKills_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("outputStart");
        QTest::newRow("sleeping child") << QStringList{"sleep", "30"} << Ending::Signaled << SIGTERM << QByteArray();
        QTest::newRow("child ignoring SIGTERM")
            << QStringList{"ignore-term", "30"} << Ending::Signaled << SIGKILL << QByteArray("ready\n");
        QTest::newRow("grandchild holds the output, child exited")
            << QStringList{"grandchild", "30"} << Ending::Exited << 0 << QByteArray("grandchild ");
        QTest::newRow("grandchild holds the output, child hangs")
            << QStringList{"grandchild", "30", "hang"} << Ending::Signaled << SIGTERM << QByteArray("grandchild ");
    }

    void timeOutTerminatesThenKills()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Ending, ending);
        QFETCH(int, status);
        QFETCH(QByteArray, outputStart);
        auto process = KSTProcess::create(helperPath(), arguments);
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->setStandardError(KSTProcess::Output::Collect);
        // Long enough for the helper to start and reach its point even on a loaded machine.
        process->setTimeout(1500ms);
        QCOMPARE(process->launch(), 0);
        const KSTProcessResult result = process->waitUntilFinished();
        killGrandchild(result.standardOutput);
        QVERIFY(result.timedOut);
        QCOMPARE(result.ending, ending);
        QCOMPARE(result.status, status);
        QVERIFY2(result.standardOutput.startsWith(outputStart), result.standardOutput.constData());
    }

    void outputHandlersRunInOrderBeforeTermination()
    {
        auto process =
            KSTProcess::create("/bin/sh", {"-c", "i=0; while [ $i -lt 2000 ]; do echo $i; i=$((i+1)); done"});
        QByteArray received; // written only on the reaper thread until the process has finished
        bool terminatedAfterOutput = false;
        process->setStandardOutputHandler([&received](const QByteArray &bytes) { received += bytes; });
        process->setTerminationHandler([&](const KSTProcessResult &result) {
            terminatedAfterOutput = result.status == 0 && received.endsWith("1999\n");
        });
        QCOMPARE(process->launch(), 0);
        process->waitUntilFinished();
        QByteArray expected;
        for (int i = 0; i < 2000; ++i)
            expected += QByteArray::number(i) + '\n';
        QCOMPARE(received, expected);
        QVERIFY(terminatedAfterOutput);
    }

    void pausedOutputHoldsTheChildBack()
    {
        constexpr int total = 4 << 20;
        auto process = KSTProcess::create("/usr/bin/head", {"-c", QString::number(total), "/dev/zero"});
        std::atomic<qsizetype> received = 0;
        process->setStandardOutputHandler([&received](const QByteArray &bytes) { received += bytes.size(); });
        process->setStandardOutputPaused(true);
        QCOMPARE(process->launch(), 0);
        const QString wchan = QString("/proc/%1/wchan").arg(process->processIdentifier());
        const auto blockedWriting = [&wchan] {
            QFile file(wchan);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("pipe_write");
        };
        QTRY_VERIFY(blockedWriting());
        QVERIFY(process->isRunning());
        QCOMPARE(received.load(), 0);
        process->setStandardOutputPaused(false);
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.status, 0);
        QCOMPARE(received.load(), total);
    }

    void childOutlivesTheThreadThatAskedForIt()
    {
        std::shared_ptr<KSTProcess> process;
        std::atomic<pid_t> requesterThread = 0;
        std::thread requester([&] {
            requesterThread = gettid();
            process = KSTProcess::create("/bin/sleep", {"30"});
            process->launch();
        });
        requester.join();
        // Gone from the task list only once the kernel has notified everything tied to the thread.
        QTRY_VERIFY(!QFile::exists(QString("/proc/self/task/%1").arg(requesterThread.load())));
        QVERIFY(process->isRunning());
        process->interrupt();
        // A SIGTERM from the thread's exit would have ended it first.
        QCOMPARE(process->waitUntilFinished().status, SIGINT);
    }

    void childDiesWithTheApplication()
    {
        auto parent = KSTProcess::create(QCoreApplication::applicationDirPath() + "/kst_runner_parent");
        parent->setStandardOutput(KSTProcess::Output::Collect);
        QCOMPARE(parent->launch(), 0);
        const KSTProcessResult result = parent->waitUntilFinished();
        QCOMPARE(result.status, 0);
        const int child = stateLine(result.standardOutput, "child").toInt();
        QVERIFY(child > 0);
        const auto childGone = [child] {
            QFile stat(QString("/proc/%1/stat").arg(child));
            // Gone, or a zombie waiting for whoever inherited it.
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().split(' ').value(2) == "Z";
        };
        QTRY_VERIFY_WITH_TIMEOUT(childGone(), 10000);
        if (!childGone())
            kill(child, SIGKILL);
    }

    void runsDebiansProber()
    {
        const QString prober = QDir(qEnvironmentVariable("KESTRO_TOOLS_DIR")).filePath("ffprobe");
        auto process = KSTProcess::create(prober, {"-version"});
        process->setStandardOutput(KSTProcess::Output::Collect);
        process->setTimeout(10s);
        QCOMPARE(process->launch(), 0);
        const KSTProcessResult result = process->waitUntilFinished();
        QCOMPARE(result.status, 0);
        QVERIFY2(result.standardOutput.startsWith("ffprobe version"), result.standardOutput.left(200).constData());
    }

    void thousandLaunchesLeaveNoZombieAndNoDescriptor()
    {
        // Warm up, so that the runner's own descriptors exist before counting.
        KSTProcess::create("/bin/true")->launch();
        QTRY_VERIFY(hasNoChildren());
        const int descriptorsBefore = openDescriptorCount();
        constexpr int batch = 50;
        for (int round = 0; round < 1000 / batch; ++round) {
            std::vector<std::shared_ptr<KSTProcess>> processes;
            for (int i = 0; i < batch; ++i) {
                // Every kind of ending, each with pipes open: exit, failed launch, fed input, collected output.
                const int kind = i % 4;
                auto process = KSTProcess::create(kind == 1       ? "/nonexistent/tool"
                                                      : kind == 2 ? "/bin/cat"
                                                                  : "/bin/true");
                process->setStandardOutput(KSTProcess::Output::Collect);
                process->setStandardError(KSTProcess::Output::Collect);
                if (kind >= 2)
                    process->setStandardInput("some input\n");
                process->launch();
                processes.push_back(process);
            }
            for (const auto &process : processes)
                process->waitUntilFinished();
        }
        QVERIFY(hasNoChildren());
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
