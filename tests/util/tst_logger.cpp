/*
 * Exercises the logging stack through five pieces: the formatter that decides whether a message is
 * kept and how its line reads, the logger that queues messages for a writer thread and hands them
 * to its sinks, the rolling file sink, the syslog priority map, and the reader that returns the
 * newest end of the log files. CaptureSink records what reaches a sink. The logger tests rely on
 * three behaviours: an error is written before log returns, callers wait when the queue is full,
 * and finish or destruction drains the queue.
 */
#include "util/KSTLog.h"
#include "util/KSTLogFileReader.h"
#include "util/KSTLogFormatter.h"
#include "util/KSTLogger.h"
#include "util/KSTRollingFileSink.h"
#include "util/KSTSyslogSink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <syslog.h>

#include <mutex>
#include <thread>

namespace {

// Records the text and source file name of each message it receives, under a lock, because writes
// arrive on the logger's thread while the test reads.
class CaptureSink final : public KSTLogSink
{
public:
    void write(const KSTLogMessage &message) override
    {
        // Slow on purpose: a logger that did not wait for its errors would be caught returning early.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex);
        texts.append(message.text);
        files.append(message.file);
    }
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
    QStringList texts;
    QStringList files;
};

const QDateTime t0(QDate(2024, 5, 1), QTime(13, 45, 12), QTimeZone(7200));

// The text already carries the object prefix and " | " that the logging macros put before a
// message, so kept lines end in "| 0x1 | text".
KSTLogMessage message(unsigned flag, int context, QDateTime when = t0, QString text = QStringLiteral("0x1 | text"))
{
    return {flag, context, when, QStringLiteral("HlsServer.cpp"), 120, text};
}

// Logs the lines "0", "1"… from a path whose folders the logger drops, and returns them.
QStringList logNumberedLines(KSTLogger &logger, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines.append(QString::number(i));
        logger.log(KSTLogFlagInfo, 0, "a/b/File.cpp", i, lines.last());
    }
    return lines;
}

KSTLogFormatter formatter(unsigned level, bool network, bool airplay, bool encoding, bool timestamps)
{
    KSTLogFormatter f;
    f.logLevel = level;
    f.showNetworkLogging = network;
    f.showAirplayLogging = airplay;
    f.showEncodingLogging = encoding;
    f.includeTimestamps = timestamps;
    return f;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void formatterKeepsOrDrops_data()
    {
        QTest::addColumn<unsigned>("level");
        QTest::addColumn<bool>("switchesOn");
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<unsigned>("flag");
        QTest::addColumn<int>("context");
        QTest::addColumn<QString>("expected"); // empty: dropped

        // Every kept line ends with the file, line and text from message(); the rows differ only
        // in the level letter, the context label and the timestamp.
        const QString tail = QStringLiteral(" HlsServer.cpp:120 | 0x1 | text");
        //                                level switches stamps flag                     context  line
        QTest::newRow("new formatter") << 0u << false << false << unsigned(KSTLogFlagError) << 0 << QString();
        // By these rows the level works as a mask over the flags: 3 passes error and warning but
        // not info, 15 passes debug, and 16 passes verbose but not error.
        QTest::newRow("error general") << 3u << true << false << unsigned(KSTLogFlagError) << 0 << "[E]" + tail;
        QTest::newRow("warning") << 3u << true << false << unsigned(KSTLogFlagWarning) << 0 << "[W]" + tail;
        QTest::newRow("info outside 3") << 3u << true << false << unsigned(KSTLogFlagInfo) << 0 << QString();
        QTest::newRow("debug in 15") << 15u << true << false << unsigned(KSTLogFlagDebug) << 0 << "[D]" + tail;
        QTest::newRow("verbose in 16") << 16u << true << false << unsigned(KSTLogFlagVerbose) << 0 << "[V]" + tail;
        QTest::newRow("error not in 16") << 16u << true << false << unsigned(KSTLogFlagError) << 0 << QString();
        // Contexts 1 to 3 need their switch on. Contexts 4 and 5 are labelled whatever the
        // switches say, and context 6, -1 and the Qt context get no label.
        QTest::newRow("network on") << 15u << true << false << unsigned(KSTLogFlagInfo) << 1 << "[I] network |" + tail;
        QTest::newRow("network off") << 15u << false << false << unsigned(KSTLogFlagError) << 1 << QString();
        QTest::newRow("airplay off") << 15u << false << false << unsigned(KSTLogFlagError) << 2 << QString();
        QTest::newRow("encoding off") << 15u << false << false << unsigned(KSTLogFlagError) << 3 << QString();
        QTest::newRow("airplay on") << 15u << true << false << unsigned(KSTLogFlagInfo) << 2 << "[I] airplay |" + tail;
        QTest::newRow("encoding on") << 15u << true << false << unsigned(KSTLogFlagInfo) << 3
                                     << "[I] encoding |" + tail;
        QTest::newRow("ffmpeg always") << 15u << false << false << unsigned(KSTLogFlagInfo) << 4
                                       << "[I] ffmpeg |" + tail;
        QTest::newRow("chromecast") << 15u << false << false << unsigned(KSTLogFlagInfo) << 5
                                    << "[I] chromecast |" + tail;
        QTest::newRow("context 6") << 15u << false << false << unsigned(KSTLogFlagInfo) << 6 << "[I]" + tail;
        QTest::newRow("context -1") << 15u << false << false << unsigned(KSTLogFlagInfo) << -1 << "[I]" + tail;
        QTest::newRow("qt context") << 15u << false << false << unsigned(KSTLogFlagInfo) << KSTLogContextQt
                                    << "[I]" + tail;
        QTest::newRow("timestamped") << 15u << true << true << unsigned(KSTLogFlagInfo) << 1
                                     << "2024-05-01 13:45:12 +0200 [I] network |" + tail;
    }

    void formatterKeepsOrDrops()
    {
        QFETCH(unsigned, level);
        QFETCH(bool, switchesOn);
        QFETCH(bool, timestamps);
        QFETCH(unsigned, flag);
        QFETCH(int, context);
        QFETCH(QString, expected);
        const auto line =
            formatter(level, switchesOn, switchesOn, switchesOn, timestamps).formatLogMessage(message(flag, context));
        // Both checks are needed, because value_or alone cannot tell a dropped message from a kept
        // empty line.
        QCOMPARE(line.value_or(QString()), expected);
        QCOMPARE(line.has_value(), !expected.isEmpty());
    }

    void timestampShowsItsOwnOffset_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("east") << 7200 << "2024-05-01 13:45:12 +0200";
        QTest::newRow("utc") << 0 << "2024-05-01 13:45:12 +0000";
        // -(3 × 3600 + 1800) is -12600 seconds, printed as -0330; the offset comes from the
        // QDateTime itself, not from the machine's zone.
        QTest::newRow("west half hour") << -(3 * 3600 + 1800) << "2024-05-01 13:45:12 -0330";
    }

    void timestampShowsItsOwnOffset()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(QString, expected);
        const QDateTime when(QDate(2024, 5, 1), QTime(13, 45, 12), QTimeZone(offsetSeconds));
        QCOMPARE(KSTLogFormatter::timestampText(when), expected);
    }

    // Uses the process-wide logger, so at the end it removes its sink and turns the global level
    // off again.
    void silentUntilTheMaskAllowsAndArgumentsAreNotEvaluated()
    {
        auto sink = std::make_shared<CaptureSink>();
        KSTLogger::shared().addSink(sink);
        int evaluated = 0;
        KSTLog::globalLevel = KSTLogLevelOff;
        // With the level off, the macro must not evaluate its arguments, so ++evaluated never runs
        // and the count stays 0.
        KST_LOG_ERROR(KSTLogContextGeneral, this, "count %d", ++evaluated);
        QCOMPARE(evaluated, 0);

        KSTLog::globalLevel = KSTLogFlagError;
        KST_LOG_INFO(KSTLogContextGeneral, this, "count %d", ++evaluated);
        QCOMPARE(evaluated, 0);
        const void *object = reinterpret_cast<const void *>(0x55d0c0a1b2c0);
        // The pointer is printed in hex before the message, and only the base name of this source
        // file is recorded. The increment runs once, which is why the text reads 1 ms.
        KST_LOG_ERROR(KSTLogContextNetwork, object, "served %s in %d ms", "/stream/0.m3u8", ++evaluated);
        QCOMPARE(evaluated, 1);
        // An error is written before the call returns.
        QCOMPARE(sink->snapshot(), QStringList{QStringLiteral("0x55d0c0a1b2c0 | served /stream/0.m3u8 in 1 ms")});
        QCOMPARE(sink->files, QStringList{QStringLiteral("tst_logger.cpp")});

        // Long lines are formatted whole; invalid UTF-8 arrives replaced, not dropped.
        const QByteArray longText(5000, 'x');
        // A null object prints as (nil), the 5000-byte argument is not cut short, and each byte
        // that is not valid UTF-8 becomes U+FFFD.
        KST_LOG_ERROR(KSTLogContextFFmpeg, nullptr, "%s|\xe9t\xe9", longText.constData());
        QCOMPARE(sink->snapshot().last(),
                 "(nil) | " + QString::fromLatin1(longText) + QStringLiteral("|\uFFFDt\uFFFD"));

        KSTLogger::shared().removeAllSinks();
        KSTLog::globalLevel = KSTLogLevelOff;
    }

    // The queue holds 8 messages, but 50 lines are logged before the error. When the error's log
    // call returns, the slow sink must already hold all 51 in order, with the folders of
    // a/b/File.cpp dropped.
    void anErrorReturnsAfterEveryEarlierLineIsWritten()
    {
        auto sink = std::make_shared<CaptureSink>();
        KSTLogger logger(8);
        logger.addSink(sink);
        QStringList expected = logNumberedLines(logger, 50);
        expected.append(QStringLiteral("error"));
        logger.log(KSTLogFlagError, 0, "File.cpp", 99, expected.last());
        QCOMPARE(sink->snapshot(), expected);
        QCOMPARE(sink->files.first(), QStringLiteral("File.cpp"));
    }

    // A queue of one, with four threads logging 100 lines each. Lines from different threads may
    // interleave, but each thread's own lines must arrive complete and in order.
    void aFullQueueMakesCallersWaitAndLosesNothing()
    {
        auto sink = std::make_shared<CaptureSink>();
        QStringList perThread[4];
        {
            KSTLogger logger(1);
            logger.addSink(sink);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&logger, t] {
                    for (int i = 0; i < 100; ++i)
                        logger.log(KSTLogFlagDebug, 0, "F.cpp", 1, QStringLiteral("%1:%2").arg(t).arg(i));
                });
            }
            for (auto &thread : threads)
                thread.join();
            // Destroying the logger writes what is still queued.
        }
        // Each text is "thread:index"; the part before the colon picks the list, and the part
        // after it is appended to that list.
        for (const QString &text : sink->snapshot())
            perThread[text.section(u':', 0, 0).toInt()].append(text.section(u':', 1));
        for (const QStringList &lines : perThread) {
            QCOMPARE(lines.size(), 100);
            for (int i = 0; i < 100; ++i)
                QCOMPARE(lines[i], QString::number(i));
        }
    }

    void finishingWritesWhatIsQueuedAndLetsGoOfTheSinks()
    {
        auto sink = std::make_shared<CaptureSink>();
        KSTLogger logger(64);
        logger.addSink(sink);
        const QStringList expected = logNumberedLines(logger, 50);
        // finish drains the queue into the sink. A later call, even an error, is dropped, and a
        // use count of 1 shows the logger no longer holds the sink.
        logger.finish();
        QCOMPARE(sink->snapshot(), expected);
        logger.log(KSTLogFlagError, 0, "File.cpp", 99, QStringLiteral("after the end"));
        QCOMPARE(sink->snapshot(), expected);
        QCOMPARE(sink.use_count(), 1);
    }

    void filesRollByAgeAndSizeAndKeepTwo()
    {
        QTemporaryDir temp;
        const QString folder = temp.path() + QStringLiteral("/state/kestro/logs");
        // As these writes show, a new file starts once the incoming line is 300 seconds past the
        // current file's first line, at most 2 files are kept, and a line that would take a file
        // past 200 bytes starts a new one. The nested folder does not exist beforehand.
        KSTRollingFileSink sink(folder, formatter(15, true, true, true, true), {300, 2, 200});
        QVERIFY(sink.logFilesNewestFirst().isEmpty());

        const auto write = [&](int seconds, const QString &text) {
            sink.write(message(KSTLogFlagInfo, 0, t0.addSecs(seconds), text));
        };
        write(0, QStringLiteral("a"));
        write(299, QStringLiteral("b"));
        QCOMPARE(sink.logFilesNewestFirst().size(), 1);
        write(300, QStringLiteral("c"));
        QCOMPARE(sink.logFilesNewestFirst().size(), 2);
        write(700, QStringLiteral("d"));
        QStringList files = sink.logFilesNewestFirst();
        QCOMPARE(files.size(), 2);

        auto contents = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("unreadable");
        };
        // t0 plus 700 seconds is 13:56:52 and t0 plus 300 is 13:50:12; context 0 adds no label.
        QCOMPARE(contents(files[0]), QStringLiteral("2024-05-01 13:56:52 +0200 [I] HlsServer.cpp:120 | d\n"));
        QCOMPARE(contents(files[1]), QStringLiteral("2024-05-01 13:50:12 +0200 [I] HlsServer.cpp:120 | c\n"));

        // Size: a line that would take the file past 200 bytes starts the next file.
        write(701, QString(100, u'x'));
        // Each prefix is 50 bytes: 25 for the timestamp and 25 for " [I] HlsServer.cpp:120 | ".
        // The x line is therefore 151 bytes with its newline, and the d file already holds 52, so
        // 52 + 151 = 203 passes 200. Likewise 151 + 151 does, so the y line also gets a file of
        // its own.
        write(702, QString(100, u'y'));
        files = sink.logFilesNewestFirst();
        QVERIFY(contents(files[0]).contains(QString(100, u'y')));
        QVERIFY(!contents(files[0]).contains(QString(100, u'x')));

        struct stat info
        {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(files[0]).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        // A clock that goes back does not reorder the files: names carry a sequence.
        write(-5000, QString(150, u'z'));
        // The z line is 201 bytes, over the limit by itself, and is still written. It becomes the
        // newest file although its time is 5000 seconds earlier.
        QVERIFY(contents(sink.logFilesNewestFirst().first()).contains(QString(150, u'z')));
    }

    void systemLogPriorities_data()
    {
        QTest::addColumn<unsigned>("flag");
        QTest::addColumn<int>("priority");
        QTest::newRow("error") << unsigned(KSTLogFlagError) << LOG_ERR;
        QTest::newRow("warning") << unsigned(KSTLogFlagWarning) << LOG_WARNING;
        QTest::newRow("info") << unsigned(KSTLogFlagInfo) << LOG_INFO;
        QTest::newRow("debug") << unsigned(KSTLogFlagDebug) << LOG_DEBUG;
        // Verbose has no priority of its own and shares LOG_DEBUG with debug.
        QTest::newRow("verbose") << unsigned(KSTLogFlagVerbose) << LOG_DEBUG;
    }

    void systemLogPriorities()
    {
        QFETCH(unsigned, flag);
        QFETCH(int, priority);
        QCOMPARE(KSTSyslogSink::priorityForFlag(flag), priority);
    }

    void aSinkMayLogWithoutDeadlock()
    {
        // A sink that logs from the writer thread (as Qt's warnings routed into the log would) must neither wait
        // for its own line nor for room in a full queue.
        class Echo final : public KSTLogSink
        {
        public:
            explicit Echo(KSTLogger &logger)
                : m_logger(logger)
            {
            }
            // Each message starting with x makes the writer log four errors. "echo" does not start
            // with x, so the echoes do not echo again.
            void write(const KSTLogMessage &message) override
            {
                if (message.text.startsWith(u'x'))
                    for (int i = 0; i < 4; ++i)
                        m_logger.log(KSTLogFlagError, 0, "Echo.cpp", i, QStringLiteral("echo"));
                ++written;
            }
            KSTLogger &m_logger;
            // Atomic because the writer thread increments it while the test thread reads it.
            std::atomic<int> written = 0;
        };
        KSTLogger logger(2);
        auto echo = std::make_shared<Echo>(logger);
        logger.addSink(echo);
        for (int i = 0; i < 3; ++i)
            logger.log(KSTLogFlagInfo, 0, "F.cpp", i, QStringLiteral("x"));
        logger.log(KSTLogFlagError, 0, "F.cpp", 9, QStringLiteral("done"));
        logger.flush();
        // Three x lines with four echoes each, plus the final done: 3 + 12 + 1 = 16 writes.
        QCOMPARE(echo->written.load(), 3 + 12 + 1);
        logger.removeAllSinks();
    }

    void defaultFolderFollowsXdgStateHome()
    {
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", "/somewhere/state");
        QCOMPARE(KSTRollingFileSink::defaultFolder(), QStringLiteral("/somewhere/state/kestro/logs"));
        qunsetenv("XDG_STATE_HOME");
        // With the variable unset, the folder falls back to .local/state under the home path, with
        // the same subpath below it.
        QCOMPARE(KSTRollingFileSink::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/kestro/logs"));
        qputenv("XDG_STATE_HOME", saved);
    }

    void readerKeepsTheNewestEnd_data()
    {
        QTest::addColumn<QList<QByteArray>>("newestFirst"); // file contents; an empty entry is a missing file
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("expected");

        const QByteArray thirty = "abcdefghijklmnopqrstuvwxyz0123";
        QTest::newRow("10 of 30") << QList<QByteArray>{thirty, "older"} << 10 << "uvwxyz0123";
        QTest::newRow("both, older first") << QList<QByteArray>{"new\n", "old\n"} << 100 << "old\nnew\n";
        // The list is newest first, but the result is oldest first: all 4 characters of "new\n"
        // plus the last 2 of "old\n" make the 6.
        QTest::newRow("across files") << QList<QByteArray>{"new\n", "old\n"} << 6 << "d\nnew\n";
        QTest::newRow("exactly full") << QList<QByteArray>{"1234"} << 4 << "1234";
        QTest::newRow("zero") << QList<QByteArray>{"1234"} << 0 << "";
        QTest::newRow("no files") << QList<QByteArray>{} << 10 << "";
        // A null entry is never written, so its path names no file and adds nothing.
        QTest::newRow("missing file") << QList<QByteArray>{"new", QByteArray()} << 10 << "new";
        // The emoji is two UTF-16 units. With a limit of 3 the cut would split the pair, so the
        // whole pair is left out, while 4 keeps it; the limit counts characters, not the 6 bytes.
        QTest::newRow("surrogate cut") << QList<QByteArray>{"a\xf0\x9f\x98\x80"
                                                            "bc"}
                                       << 3 << "bc";
        QTest::newRow("surrogate whole") << QList<QByteArray>{"a\xf0\x9f\x98\x80"
                                                              "bc"}
                                         << 4 << QStringLiteral("😀bc");
        QTest::newRow("invalid bytes") << QList<QByteArray>{"ab\xff"
                                                            "cd"}
                                       << 10 << QStringLiteral("ab\uFFFDcd");
        QTest::newRow("cut utf-8 at end") << QList<QByteArray>{"ok\xc3"} << 10 << QStringLiteral("ok\uFFFD");
    }

    void readerKeepsTheNewestEnd()
    {
        QFETCH(QList<QByteArray>, newestFirst);
        QFETCH(int, maximum);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        QStringList paths;
        for (qsizetype i = 0; i < newestFirst.size(); ++i) {
            paths.append(folder.filePath(QString::number(i)));
            if (!newestFirst[i].isNull()) {
                QFile file(paths.last());
                QVERIFY(file.open(QIODevice::WriteOnly));
                QCOMPARE(file.write(newestFirst[i]), newestFirst[i].size());
            }
        }
        QCOMPARE(KSTLogFileReader::contentOfFiles(paths, maximum), expected);
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
