/*
 * Tests the helpers that build and run external tool tasks: appending arguments without regard to
 * the default locale, resolving a launch path in the tools folder, launching with a completion
 * delivered on the main thread, and running an NVCollectTaskOutputOperation on a
 * KSTOperationQueue. Completions are recorded into a Delivery through recordInto and awaited with
 * QTRY macros, which keep the event loop turning until the posted completion runs. Some rows start
 * kst_process_helper from the test binary's folder so that a grandchild holds the output or noise
 * goes to standard error.
 */
#include "command/NVCollectTaskOutputOperation.h"
#include "command/NVTaskConvenience.h"
#include "command/NVTaskOperation.h"
#include "util/KSTMainThread.h"
#include "util/KSTOperationQueue.h"

#include "../support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <mutex>

using namespace std::chrono_literals;

// Lets QTest columns and QFETCH hold std::optional<QByteArray>, so rows can tell an empty output
// from no output at all.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

QString helperPath()
{
    // The helper is expected beside the test executable, not in the tools folder.
    return QCoreApplication::applicationDirPath() + "/kst_process_helper";
}

// What a launch-and-collect completion delivered, filled on the main thread.
struct Delivery
{
    bool arrived = false;
    bool onMainThread = false;
    std::optional<QByteArray> standardOutput;
    std::optional<QByteArray> standardError;
};

// The block captures the Delivery by reference, so the Delivery must outlive the completion; each
// test waits for arrived before it returns.
NVTaskOutputBlock recordInto(Delivery &delivery)
{
    return [&delivery](const std::optional<QByteArray> &out, const std::optional<QByteArray> &err) {
        // Compared with the application's thread, because the completion must be posted there even
        // if the task ends on another thread.
        delivery.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        delivery.standardOutput = out;
        delivery.standardError = err;
        delivery.arrived = true;
    };
}

} // namespace

class TasksTest : public QObject
{
    Q_OBJECT

private slots:
    // With SIGPIPE ignored, writing into a pipe whose reader has gone fails instead of killing the
    // test process.
    void initTestCase() { KSTProcess::ignoreSigpipe(); }

    void argumentsAreAppended_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("string");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("numbers as decimal text")
            << QVariantList{"-ss", 5, "-i"} << QString() << QStringList{"-ss", "5", "-i"};
        // Under the German default set below, locale formatting would give "2,5"; 1 << 40 must
        // come out as all thirteen digits, 1099511627776, with no exponent.
        QTest::newRow("fractions without locale")
            << QVariantList{2.5, qint64(1) << 40} << QString() << QStringList{"2.5", "1099511627776"};
        QTest::newRow("split at blanks") << QVariantList() << "-f srt pipe:1" << QStringList{"-f", "srt", "pipe:1"};
        // Each blank is a separator, so the two blanks in "-c  copy" leave an empty argument
        // between them.
        QTest::newRow("two blanks give an empty argument")
            << QVariantList() << "-c  copy" << QStringList{"-c", "", "copy"};
        QTest::newRow("tabs and line breaks split too") << QVariantList() << "a\tb\nc" << QStringList{"a", "b", "c"};
    }

    void argumentsAreAppended()
    {
        QFETCH(QVariantList, list);
        QFETCH(QString, string);
        QFETCH(QStringList, expected);
        // German uses a decimal comma, so any locale-aware formatting would show up. The C locale
        // is restored before the comparison, so a failing QCOMPARE does not leave German set for
        // later tests.
        QLocale::setDefault(QLocale(QLocale::German));
        auto task = KSTProcess::create("/bin/true", {"-y"});
        if (!list.isEmpty())
            nv_addArguments(*task, list);
        else
            nv_addArgumentsFromString(*task, string);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(task->arguments(), QStringList{"-y"} + expected);
    }

    void formattedArgumentUsesAPoint()
    {
        QLocale::setDefault(QLocale(QLocale::German));
        auto task = KSTProcess::create("/bin/true");
        // "%.5f" of 12.25 must give "12.25000" with a point, not "12,25000".
        nv_addArgumentWithFormat(*task, "%.5f", 12.25);
        nv_addArgumentWithFormat(*task, "0:%lu", 3ul);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(task->arguments(), (QStringList{"12.25000", "0:3"}));
    }

    void taskIsMadeInTheToolsFolder()
    {
        // An explicit folder is joined directly to the tool name.
        QCOMPARE(nv_taskWithLaunchPath("ffmpeg", "/opt/tools")->launchPath(), QString("/opt/tools/ffmpeg"));
        const auto prober = nv_taskWithLaunchPath("ffprobe");
        // Without a folder, the task is made in the folder named by KESTRO_TOOLS_DIR.
        QCOMPARE(QFileInfo(prober->launchPath()).dir(), QDir(qEnvironmentVariable("KESTRO_TOOLS_DIR")));
        nv_addArgument(*prober, "-version");
        auto operation = std::make_shared<NVCollectTaskOutputOperation>(prober);
        KSTOperationQueue queue;
        // The status is read right after, so the true argument is relied on to return only once
        // the operation has ended.
        queue.addOperations({operation}, true);
        QCOMPARE(operation->taskTerminationStatus(), 0);
        QVERIFY(operation->standardOutputData().startsWith("ffprobe version"));
    }

    void launchAndCollectDeliversBothOutputs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QByteArray>>("standardOutput");
        QTest::addColumn<std::optional<QByteArray>>("standardError");
        // A tool that runs but prints nothing delivers empty arrays; a tool that cannot be
        // launched delivers no arrays at all.
        QTest::newRow("silent tool") << "/bin/true" << QStringList() << std::optional(QByteArray())
                                     << std::optional(QByteArray());
        QTest::newRow("both streams") << "/bin/sh" << QStringList{"-c", "printf out; printf err >&2; exit 3"}
                                      << std::optional(QByteArray("out")) << std::optional(QByteArray("err"));
        QTest::newRow("missing tool") << "/nonexistent/ffprobe" << QStringList{"-i", "x"} << std::optional<QByteArray>()
                                      << std::optional<QByteArray>();
    }

    void launchAndCollectDeliversBothOutputs()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QByteArray>, standardOutput);
        QFETCH(std::optional<QByteArray>, standardError);
        Delivery delivery;
        LogCapture log;
        auto task = KSTProcess::create(path, arguments);
        nv_launchWithMainThreadCompletion(task, this, recordInto(delivery));
        QTRY_VERIFY(delivery.arrived);
        QVERIFY(delivery.onMainThread);
        QCOMPARE(delivery.standardOutput, standardOutput);
        QCOMPARE(delivery.standardError, standardError);
        // Missing standard output marks the failed launch, which must log exactly one warning,
        // prefixed by the task's address in %p form.
        if (!standardOutput) {
            const QString address = QString::asprintf("%p", static_cast<const void *>(task.get()));
            QCOMPARE(log.texts(KSTLogFlagWarning),
                     QStringList(address + " | Failed to launch task '" + path + ' ' + arguments.join(' ') + "'"));
        } else {
            QVERIFY(log.texts(KSTLogFlagWarning).isEmpty());
        }
    }

    void launchAndCollectRunsTheExistingHandlerFirst()
    {
        std::mutex mutex;
        QStringList order;
        auto task = KSTProcess::create("/bin/sh", {"-c", "exit 4"});
        // Starts at -1 so that reading 4 proves the handler saw the exit status.
        std::atomic<int> statusSeen = -1;
        task->setTerminationHandler([&](const KSTProcessResult &result) {
            statusSeen = result.status;
            // The mutex guards order, because the handler and the block may run on different
            // threads.
            std::lock_guard lock(mutex);
            order << "handler";
        });
        std::atomic<bool> done = false;
        nv_launchWithMainThreadCompletion(task, this, [&](const auto &, const auto &) {
            std::lock_guard lock(mutex);
            order << "block";
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(statusSeen.load(), 4);
        std::lock_guard lock(mutex);
        QCOMPARE(order, (QStringList{"handler", "block"}));
    }

    void launchAndCollectEndsAtTheTimeOutWhenAGrandchildHoldsTheOutput()
    {
        auto task = KSTProcess::create(helperPath(), {"grandchild", "30"});
        // The helper's grandchild keeps the output pipe open for 30 seconds, so only the timeout
        // can end the collection.
        task->setTimeout(1500ms); // time for the helper to start its grandchild even on a loaded machine
        Delivery delivery;
        nv_launchWithMainThreadCompletion(task, this, recordInto(delivery));
        QTRY_VERIFY_WITH_TIMEOUT(delivery.arrived, 10000);
        QVERIFY(delivery.standardOutput && delivery.standardOutput->startsWith("grandchild "));
        // The output reads "grandchild " and then a process ID; mid(11) skips those 11 characters,
        // and the grandchild is killed so it does not outlive the test.
        kill(delivery.standardOutput->mid(11).trimmed().toInt(), SIGKILL);
    }

    void completionForAContextThatIsGoneIsDropped()
    {
        auto task = KSTProcess::create("/bin/sleep", {"30"});
        bool called = false;
        auto context = std::make_unique<QObject>();
        nv_launchWithMainThreadCompletion(task, context.get(),
                                          [&called](const auto &, const auto &) { called = true; });
        // The context is destroyed while the task is still running, so the completion that the end
        // posts must find no receiver and be dropped.
        context.reset();
        task->terminate();
        task->waitUntilFinished();
        // What the end posted has run by the time a call posted after it runs.
        bool later = false;
        // Main-thread posts run in order, so once this one has run, anything posted at the task's
        // end has run too.
        KSTMainThread::post(this, [&later] { later = true; });
        QTRY_VERIFY(later);
        QVERIFY(!called);
    }

    void cancelledBeforeStartLaunchesNothing()
    {
        auto task = KSTProcess::create("/bin/sleep", {"30"});
        auto operation = std::make_shared<NVCollectTaskOutputOperation>(task);
        bool becameExecuting = false;
        connect(operation.get(), &KSTOperation::executingChanged, this, [&] { becameExecuting = true; });
        // Cancelled before it is queued: the operation must finish without ever executing, and a
        // process ID of 0 shows that no process was started.
        operation->cancel();
        KSTOperationQueue queue;
        queue.addOperations({operation}, true);
        QCoreApplication::processEvents();
        QVERIFY(operation->isFinished());
        QVERIFY(!becameExecuting);
        QCOMPARE(task->processIdentifier(), 0);
    }

    void collectOperationEndings_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("cancelWhileRunning");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("outputSize");
        // Rows: head collects 300000 zero bytes and exits 0; the helper writes only to stderr and
        // exits 5, collecting nothing; a missing tool reports 127; a sleep cancelled while running
        // ends with SIGTERM as its status.
        QTest::newRow("output of head") << "/usr/bin/head" << QStringList{"-c", "300000", "/dev/zero"} << false << 0
                                        << 300000;
        QTest::newRow("stderr discarded") << helperPath() << QStringList{"stderr", "noise", "5"} << false << 5 << 0;
        QTest::newRow("missing tool") << "/nonexistent/ffmpeg" << QStringList() << false << 127 << 0;
        QTest::newRow("cancelled while running") << "/bin/sleep" << QStringList{"30"} << true << SIGTERM << 0;
    }

    void collectOperationEndings()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, arguments);
        QFETCH(bool, cancelWhileRunning);
        QFETCH(int, status);
        QFETCH(int, outputSize);
        auto operation = std::make_shared<NVCollectTaskOutputOperation>(KSTProcess::create(path, arguments));
        QStringList announcements;
        connect(operation.get(), &KSTOperation::executingChanged, this, [&] { announcements << "executing"; });
        connect(operation.get(), &KSTOperation::finishedChanged, this, [&] { announcements << "finished"; });
        KSTOperationQueue queue;
        queue.addOperation(operation);
        if (cancelWhileRunning) {
            // Cancels only once the process is running, so the status comes from the signal and
            // not from a launch that never happened.
            QTRY_VERIFY(operation->isExecuting());
            operation->cancel();
        }
        operation->waitUntilFinished();
        QCOMPARE(operation->taskTerminationStatus(), status);
        QCOMPARE(operation->standardOutputData().size(), outputSize);
        QVERIFY(!operation->task()); // released once terminated
        // executingChanged fires twice, on becoming and on ceasing to execute, and then
        // finishedChanged; QTRY waits because the connected slots may run through queued events.
        QTRY_COMPARE(announcements, (QStringList{"executing", "executing", "finished"}));
    }
};

QTEST_GUILESS_MAIN(TasksTest)
#include "tst_tasks.moc"
