/*
 * Checks how the application's logging is set up from user settings and then used end to end. The
 * data-driven test builds a fresh settings file for each row. It derives the system formatter from
 * those settings and the file formatter from the system formatter, then compares their fields. The
 * set-up test points the state directory at a temporary folder and installs logging. It writes
 * through the log macros and Qt's warning handler, then reads the single log file back, both line
 * by line and through the size-limited content reader. At the end it restores the global level,
 * the sinks and the message handler, because they are process-wide.
 */
#include "app/KSTAppLogging.h"
#include "util/KSTLog.h"
#include "util/KSTLogger.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives true only when the open succeeds and every byte is written; a short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An empty string means the file could not be opened, so a caller cannot tell that case from an
// empty file.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestAppLogging : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves every test, and each test uses its own file name inside it.
    QTemporaryDir m_temp;

private slots:
    // The rows expect the file level to be the system level raised to at least 15. With nothing
    // set the levels are 3 and 15, with LogLevel 7 they are 7 and 15, and with 16 they are 16 and
    // 16. A context that is not set counts as on.
    void loggersFollowTheSettings_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<unsigned>("systemLevel");
        QTest::addColumn<unsigned>("fileLevel");
        QTest::addColumn<bool>("systemNetwork");
        QTest::addColumn<bool>("systemAirplay");
        QTest::addColumn<bool>("systemEncoding");

        const QString level = QStringLiteral("LogLevel");
        //                                settings                                          system file  net    air    enc
        QTest::newRow("nothing set") << QVariantMap{} << 3u << 15u << true << true << true;
        QTest::newRow("LogLevel 7") << QVariantMap{{level, 7}} << 7u << 15u << true << true << true;
        QTest::newRow("LogLevel 16") << QVariantMap{{level, 16}} << 16u << 16u << true << true << true;
        QTest::newRow("LogLevel 31") << QVariantMap{{level, 31}} << 31u << 31u << true << true << true;
        // A level stored as text is read as the number, so "7" acts exactly like 7.
        QTest::newRow("as text") << QVariantMap{{level, QStringLiteral("7")}} << 7u << 15u << true << true << true;
        QTest::newRow("LogNetwork NO") << QVariantMap{{QStringLiteral("LogNetwork"), false}} << 3u << 15u << false
                                       << true << true;
        // "NO", "0" and false each switch a context off.
        QTest::newRow("all off") << QVariantMap{{QStringLiteral("LogNetwork"), QStringLiteral("NO")},
                                                {QStringLiteral("LogAirplay"), QStringLiteral("0")},
                                                {QStringLiteral("LogEncoding"), false}}
                                 << 3u << 15u << false << false << false;
    }

    void loggersFollowTheSettings()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(unsigned, systemLevel);
        QFETCH(unsigned, fileLevel);
        QFETCH(bool, systemNetwork);
        QFETCH(bool, systemAirplay);
        QFETCH(bool, systemEncoding);

        // Every row uses the same path, so the file is removed before it is opened; otherwise
        // earlier rows' keys would leak into this one.
        QFile::remove(m_temp.filePath(QStringLiteral("settings.ini")));
        KSTUserDefaults defaults(m_temp.filePath(QStringLiteral("settings.ini")));
        for (auto it = settings.begin(); it != settings.end(); ++it)
            defaults.setValue(it.key(), it.value());

        const KSTLogFormatter system = KSTAppLogging::systemLogFormatter(defaults);
        // The file formatter is derived from the system formatter rather than from the settings.
        const KSTLogFormatter file = KSTAppLogging::fileLogFormatter(system);
        QCOMPARE(system.logLevel, systemLevel);
        QCOMPARE(system.showNetworkLogging, systemNetwork);
        QCOMPARE(system.showAirplayLogging, systemAirplay);
        QCOMPARE(system.showEncodingLogging, systemEncoding);
        QVERIFY(!system.includeTimestamps);
        QCOMPARE(file.logLevel, fileLevel);
        // Whatever the settings switch off for the system log, the file keeps every context on and
        // adds timestamps.
        QVERIFY(file.showNetworkLogging && file.showAirplayLogging && file.showEncodingLogging);
        QVERIFY(file.includeTimestamps);
    }

    void registeredValuesCountAsPresent()
    {
        KSTUserDefaults defaults(m_temp.filePath(QStringLiteral("registered.ini")));
        // Registered values are not written by the user, yet the formatter reads them just like
        // stored ones.
        defaults.registerDefaults({{QStringLiteral("LogLevel"), 31}, {QStringLiteral("LogNetwork"), false}});
        const KSTLogFormatter system = KSTAppLogging::systemLogFormatter(defaults);
        QCOMPARE(system.logLevel, 31u);
        QVERIFY(!system.showNetworkLogging);
    }

    void setUpLogsToRealFilesAndReadsThemBack()
    {
        // The global level and the logger are process-wide, so this test must see them untouched;
        // it fails if anything earlier has already set logging up.
        QCOMPARE(KSTLog::globalLevel.load(), KSTLogLevelOff); // silent before the set-up
        QVERIFY(!KSTAppLogging::persistentLogger());
        const QString state = m_temp.filePath(QStringLiteral("state"));
        // The persistent logger's folder derives from this variable, as the folder check below
        // expects.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));

        KSTUserDefaults defaults(m_temp.filePath(QStringLiteral("setup.ini")));
        defaults.setValue(QStringLiteral("LogNetwork"), false);
        KSTAppLogging::setupLogging(defaults);
        QCOMPARE(KSTLog::globalLevel.load(), KSTLogLevelAll);
        const auto logger = KSTAppLogging::persistentLogger();
        QVERIFY(logger);
        QCOMPARE(logger->folder(), state + QStringLiteral("/kestro/logs"));

        // The log prints the object pointer in hex, and the first line's pattern expects exactly
        // these digits.
        const void *object = reinterpret_cast<const void *>(0x55d0c0a1b2c0);
        // Verbose is below the file's level, so this call adds no line; that is why five calls
        // leave four lines.
        KST_LOG_VERBOSE(KSTLogContextGeneral, object, "too detailed for the file");
        // The network context is off for the system log in this test, but the file still records
        // it.
        KST_LOG_INFO(KSTLogContextNetwork, object, "served %s", "/stream/0.m3u8");
        KST_LOG_DEBUG(KSTLogContextFFmpeg, object, "frame=%d", 12);
        // Qt's own messages reach the same file through the installed handler; they carry no
        // object, which is printed as (nil).
        qWarning("from Qt");
        KST_LOG_ERROR(KSTLogContextChromecast, object, "lost the receiver");
        // The error has returned: it and every earlier line are in the file now.
        const QStringList files = logger->logFilesNewestFirst();
        // Exactly one file is expected, so every line of this run is in it.
        QCOMPARE(files.size(), 1);
        const QStringList lines = readFile(files.first()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        const QString source = QStringLiteral("tst_applogging.cpp:");
        QVERIFY2(
            lines[0].contains(QRegularExpression(QStringLiteral(
                "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} \\[I\\] network \\| tst_applogging\\.cpp:\\d+ "
                "\\| 0x55d0c0a1b2c0 \\| served /stream/0\\.m3u8$"))),
            qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral("[D] ffmpeg | ") + source));
        QVERIFY2(lines[2].endsWith(QStringLiteral("(nil) | from Qt")) && lines[2].contains(QStringLiteral("[W] ")),
                 qPrintable(lines[2]));
        // section(u':', -1) takes the text after the last colon, that is the line number, address
        // and message. The check therefore fixes the level, context and source file without
        // pinning the line number.
        QVERIFY(lines[3].endsWith(QStringLiteral("[E] chromecast | ") + source + lines[3].section(u':', -1)));

        // With a limit far above this file's size, the content returned is the whole file,
        // unchanged.
        const QString content = KSTAppLogging::persistentLogFilesContentWithMaxSize(1048576);
        QCOMPARE(content, readFile(files.first()));

        // An older file holding Latin-1 bytes still comes back, its bad bytes replaced.
        QVERIFY(writeFile(logger->folder() + QStringLiteral("/kestro-00000000-20240501T000000Z.log"),
                          "title=Caf\xe9 Cr\xe8me\n"));
        QCOMPARE(KSTAppLogging::persistentLogFilesContentWithMaxSize(1048576),
                 QStringLiteral("title=Caf\uFFFD Cr\uFFFDme\n") + content);

        // Returns the process to the silent state checked at the start: no sinks, Qt's default
        // handler and the level off.
        KSTLogger::shared().removeAllSinks();
        qInstallMessageHandler(nullptr);
        KSTLog::globalLevel = KSTLogLevelOff;
    }
};

QTEST_GUILESS_MAIN(TestAppLogging)
#include "tst_applogging.moc"
