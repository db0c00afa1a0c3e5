// The upload body of a problem report and the movie fragment it may carry: real ffmpeg and ffprobe on generated
// clips, stand-in tools for an ffmpeg that cannot start or never ends.
#include "GeneratedClips.h"
#include "LoadingTestSupport.h"
#include "app/report/KSTProblemReport.h"
#include "media/KSTMovie.h"
#include "util/KSTPropertyList.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>

namespace {

// Keeps a record of every delivery. calls lets a test check that the body came exactly once or
// never. map parses the plist XML, and if parsing fails it yields an empty map.
struct Body
{
    int calls = 0;
    QByteArray data;
    QString contentType;
    QVariantMap map() const { return KSTPropertyList::fromXml(data).value_or(QVariant()).toMap(); }
};

// The lambda captures the Body by reference, so that Body has to stay alive for as long as the
// report might still deliver.
KSTProblemReport::BodyCompletion recordInto(Body &body)
{
    return [&body](const QByteArray &data, const QString &contentType) {
        ++body.calls;
        body.data = data;
        body.contentType = contentType;
    };
}

// Gives fixed version fields, so kestro_version can be expected as "3.2 (412)".
KSTProblemReport::Environment testEnvironment()
{
    KSTProblemReport::Environment environment;
    environment.shortVersion = QStringLiteral("3.2");
    environment.bundleVersion = QStringLiteral("412");
    environment.systemVersion = QStringLiteral("12");
    return environment;
}

double probedDuration(const QString &path)
{
    const auto process = KSTProcess::create(
        QStringLiteral("/usr/bin/ffprobe"),
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path});
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->launch();
    return process->waitUntilFinished().standardOutput.trimmed().toDouble();
}

} // namespace

class TestProblemReportBody : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Path of the twenty-second clip, made once for all tests.
    QString m_clip;
    // The value of KESTRO_TOOLS_DIR before any test. cleanup puts it back after every test
    // function, so a change a test makes to it does not reach the next test.
    QByteArray m_realTools;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath("tmp"));
        // Every temporary file of the code under test lands here, so that the end can check nothing stayed.
        qputenv("TMPDIR", QFile::encodeName(m_root.filePath("tmp")));
        m_clip = m_root.filePath("twenty.mkv");
        // A 160x120 clip, 20 seconds long, so that a fragment of about 10 seconds is a strict part
        // of it.
        QVERIFY(KSTLoadingTestSupport::makeClip(m_clip, QStringLiteral("160x120"), 20));
        m_realTools = qgetenv("KESTRO_TOOLS_DIR");
    }

    void cleanup() { qputenv("KESTRO_TOOLS_DIR", m_realTools); }

    // The tmp folder must be empty, hidden entries included. A temporary file or fake-tool folder
    // left by any test fails the whole case here.
    void cleanupTestCase()
    {
        QCOMPARE(QDir(m_root.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The base keys are always present, and diagnostic_info and log come only with diagnostics.
    // The rows show that name appears only when a reply is wanted and the report is not anonymous.
    // email needs the same conditions plus a non-empty address containing "@".
    void bodyKeys_data()
    {
        QTest::addColumn<bool>("wantsReply");
        QTest::addColumn<bool>("diagnostics");
        QTest::addColumn<bool>("anonymously");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("keys");
        const QStringList base = {"description", "kestro_version", "system_version"};
        const QStringList diagnostics = {"diagnostic_info", "log"};
        QTest::newRow("reply, diagnostics")
            << true << true << false << "ann@example.org" << base + diagnostics + QStringList{"email", "name"};
        QTest::newRow("no diagnostics: no log either")
            << true << false << false << "ann@example.org" << base + QStringList{"email", "name"};
        QTest::newRow("reply off") << false << true << false << "ann@example.org" << base + diagnostics;
        QTest::newRow("address without @")
            << true << true << false << "ann.example.org" << base + diagnostics + QStringList{"name"};
        QTest::newRow("empty address") << true << true << false << "" << base + diagnostics + QStringList{"name"};
        QTest::newRow("anonymously") << true << true << true << "ann@example.org" << base + diagnostics;
    }

    void bodyKeys()
    {
        QFETCH(bool, wantsReply);
        QFETCH(bool, diagnostics);
        QFETCH(bool, anonymously);
        QFETCH(QString, email);
        QFETCH(QStringList, keys);
        KSTProblemReport report(testEnvironment());
        report.setUserComment(QStringLiteral("It stutters"));
        report.setName(QStringLiteral("Ann"));
        report.setEmail(email);
        report.setUserWantsReply(wantsReply);
        report.setIncludeDiagnostics(diagnostics);
        report.setLog(QStringLiteral("log line\n"));
        report.generateDiagnosticInfo();
        Body body;
        report.generateReportData(anonymously, recordInto(body));
        QCOMPARE(body.calls, 1);
        QCOMPARE(body.contentType, QStringLiteral("application/plist+xml"));
        const QVariantMap map = body.map();
        // QVariantMap returns its keys sorted, so the expected list is sorted before comparing.
        keys.sort();
        QCOMPARE(map.keys(), keys);
        QCOMPARE(map.value("kestro_version").toString(), QStringLiteral("3.2 (412)"));
        QCOMPARE(map.value("description").toString(), QStringLiteral("It stutters"));
        // The log is sent as bytes, not as a string.
        if (map.contains("log"))
            QCOMPARE(map.value("log").typeId(), QMetaType::QByteArray);
        if (map.contains("email"))
            QCOMPARE(map.value("email").toString(), email);
        // Sending anonymously leaves the typed values alone.
        QCOMPARE(report.name(), QStringLiteral("Ann"));
    }

    void invalidCharactersLeaveAReadableBody()
    {
        KSTProblemReport report(testEnvironment());
        // U+0001, U+000B and a lone surrogate (0xD800) cannot appear in XML 1.0. The body drops
        // them, so a reader reaches the end without error and the description reads "abcd".
        report.setUserComment(QStringLiteral("a\u0001b\u000Bc") + QChar(0xD800) + QStringLiteral("d"));
        Body body;
        report.generateReportData(false, recordInto(body));
        QXmlStreamReader reader(body.data);
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(body.map().value("description").toString(), QStringLiteral("abcd"));
    }

    // mp4, mov, m4v and avi keep their own extension. An uppercase "MOV", webm and a file with no
    // extension all fall back to mkv, so the match is case-sensitive.
    void preferredExtension_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("extension");
        QTest::newRow("MOV") << "a.MOV"
                             << "mkv";
        QTest::newRow("mp4") << "a.mp4"
                             << "mp4";
        QTest::newRow("mov") << "a.mov"
                             << "mov";
        QTest::newRow("m4v") << "a.m4v"
                             << "m4v";
        QTest::newRow("avi") << "a.avi"
                             << "avi";
        QTest::newRow("webm") << "a.webm"
                              << "mkv";
        QTest::newRow("none") << "a"
                              << "mkv";
    }

    void preferredExtension()
    {
        QFETCH(QString, file);
        QFETCH(QString, extension);
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(QStringLiteral("/movies/") + file));
        QCOMPARE(KSTProblemReport::preferredExtensionForMovie(*movie), extension);
    }

    void fragmentOfAClip()
    {
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        // A freshly created movie needs a reload, and canGenerateFragment is false in that state,
        // as the next-but-one test shows. Clearing the flag lets the fragment be made.
        movie->setNeedsReload(false);
        KSTProblemReport report(testEnvironment());
        report.setMovie(movie);
        report.generateDiagnosticInfo();
        // Sent only when the user ticks it.
        QVERIFY(!report.includeFragment());
        report.setIncludeFragment(true);
        QVERIFY(report.canGenerateFragment());
        int completions = 0;
        quint64 size = 0;
        // The completion receives the size of the fragment in bytes.
        report.generateVideoFragment([&](quint64 bytes) {
            ++completions;
            size = bytes;
        });
        QVERIFY(report.isGeneratingFragment());
        // Asked for before ffmpeg ends: the body waits for the fragment.
        Body body;
        report.generateReportData(false, recordInto(body));
        QCOMPARE(body.calls, 0);
        // The body arrives only once ffmpeg has ended, which can take up to a minute.
        QTRY_COMPARE_WITH_TIMEOUT(body.calls, 1, 60000);
        QCOMPARE(completions, 1);
        const QVariantMap map = body.map();
        QCOMPARE(map.value("fragment_extension").toString(), QStringLiteral("mkv"));
        QVERIFY(map.contains("fragment_stderr"));
        const QByteArray fragment = map.value("fragment_stdout").toByteArray();
        // The size passed to the completion equals the fragment bytes carried in the body.
        QCOMPARE(quint64(fragment.size()), size);
        QVERIFY(size > 0);
        const QString copy = m_root.filePath("fragment-copy.mkv");
        QVERIFY(KSTGeneratedClips::writeFile(copy, fragment));
        const double duration = probedDuration(copy);
        // The fragment has to last about ten seconds of the twenty-second clip.
        QVERIFY2(duration > 9 && duration < 11.5, qPrintable(QString::number(duration)));
        // A second body reuses the fragment at once.
        Body again;
        report.generateReportData(false, recordInto(again));
        QCOMPARE(again.calls, 1);
        QCOMPARE(again.map().value("fragment_stdout").toByteArray(), fragment);
        // Gives any late second delivery of the first body, or a second completion, a chance to
        // show up before the counts are checked.
        QTest::qWait(50);
        QCOMPARE(body.calls, 1);
        QCOMPARE(completions, 1);
    }

    // For a tool that cannot start, one that is ended after the time-out, and one that exits with
    // 1, the body still comes once. It carries an extension and empty fragment output, and
    // standard error only if the tool ran.
    void fragmentToolFailures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("hasStandardError");
        QTest::newRow("cannot start") << QByteArray("exit 0") << false << false;
        QTest::newRow("hangs until the time-out") << QByteArray("echo started >&2\nexec sleep 600") << true << true;
        QTest::newRow("fails") << QByteArray("echo broken >&2\nexit 1") << true << true;
    }

    void fragmentToolFailures()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(bool, hasStandardError);
        const auto tools = KSTLoadingTestSupport::fakeTool(QStringLiteral("ffmpeg"), script);
        // Removing execute permission makes the launch itself fail, so no standard error exists.
        if (!executable)
            QVERIFY(QFile::setPermissions(tools->filePath("ffmpeg"), QFile::ReadOwner));
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        movie->setNeedsReload(false);
        KSTProblemReport::Environment environment = testEnvironment();
        // One second keeps the hanging row short, because the sleep 600 is ended at the time-out.
        environment.fragmentTimeout = std::chrono::seconds(1);
        KSTProblemReport report(environment);
        report.setMovie(movie);
        report.generateDiagnosticInfo();
        report.setIncludeFragment(true); // the user ticked it
        int completions = 0;
        report.generateVideoFragment([&](quint64) { ++completions; });
        Body body;
        report.generateReportData(false, recordInto(body));
        QTRY_COMPARE_WITH_TIMEOUT(body.calls, 1, 30000);
        QCOMPARE(completions, 1);
        const QVariantMap map = body.map();
        QCOMPARE(map.contains("fragment_stderr"), hasStandardError);
        QVERIFY(map.contains("fragment_extension"));
        QCOMPARE(map.value("fragment_stdout").toByteArray(), QByteArray());
    }

    // Because the movie needs a reload, no fragment can be made. After disableFragment,
    // generateVideoFragment starts nothing, and the body comes at once with no fragment keys.
    void movieNeedingReloadMakesNoFragmentAndNoWait()
    {
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        QVERIFY(movie->needsReload());
        KSTProblemReport report(testEnvironment());
        report.setMovie(movie);
        report.generateDiagnosticInfo();
        report.setIncludeFragment(true);
        QVERIFY(!report.canGenerateFragment());
        report.disableFragment();
        report.generateVideoFragment([](quint64) { QFAIL("no fragment may be made"); });
        QVERIFY(!report.isGeneratingFragment());
        Body body;
        report.generateReportData(false, recordInto(body));
        QCOMPARE(body.calls, 1);
        QVERIFY(!body.map().contains("fragment_extension"));
    }

    void cancelledBodyIsNeverDelivered()
    {
        const auto tools = KSTLoadingTestSupport::fakeTool(QStringLiteral("ffmpeg"), "exit 0");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        movie->setNeedsReload(false);
        KSTProblemReport report(testEnvironment());
        report.setMovie(movie);
        report.generateDiagnosticInfo();
        report.setIncludeFragment(true); // the user ticked it
        bool ended = false;
        report.generateVideoFragment([&](quint64) { ended = true; });
        Body body;
        report.generateReportData(false, recordInto(body));
        // Cancelling right after the request stops the body, but the fragment run still finishes
        // and calls its completion.
        report.cancelPendingReportData();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        // Lets any queued delivery run before checking that none happened.
        QTest::qWait(50);
        QCOMPARE(body.calls, 0);
    }

    // Destroying the report ends ffmpeg and removes its file; nothing is called afterwards.
    void destroyedReportEndsTheRun()
    {
        const QString pidFile = m_root.filePath("ffmpeg.pid");
        const auto tools = KSTLoadingTestSupport::fakeTool(
            QStringLiteral("ffmpeg"), "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 600");
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        movie->setNeedsReload(false);
        auto report = std::make_unique<KSTProblemReport>(testEnvironment());
        report->setMovie(movie);
        report->generateDiagnosticInfo();
        report->setIncludeFragment(true); // the user ticked it
        bool called = false;
        report->generateVideoFragment([&](quint64) { called = true; });
        Body body;
        report->generateReportData(false, recordInto(body));
        // Waits until the fake tool has started and written its id.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 30000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        const QStringList toolsOnly = {QFileInfo(tools->path()).fileName()};
        // At this point tmp holds two folders: the fake tool's folder and one that only the
        // report's run can have made, since it is gone after the reset.
        QCOMPARE(QDir(m_root.filePath("tmp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
        report.reset();
        // Signal 0 only checks that the process exists. Once kill fails, the sleeping ffmpeg has
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 30000);
        // Only the tool folder remains, so destroying the report removed its own folder.
        QCOMPARE(QDir(m_root.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), toolsOnly);
        QTest::qWait(50);
        // Neither the fragment completion nor the body callback may run after the report has been
        // destroyed.
        QVERIFY(!called);
        QCOMPARE(body.calls, 0);
    }
};

QTEST_MAIN(TestProblemReportBody)
#include "tst_problem_report_body.moc"
