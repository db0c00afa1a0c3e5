// A crashed run recorded by its marker and offered once at the next start: real child processes dying of their
// signal, their log read back, the report posted to a loopback HTTPS server only after "Send Report".
#include "LoopbackHttpServer.h"
#include "TestCertificateAuthority.h"
#include "app/crash/KSTCodeDirectoryHash.h"
#include "app/crash/KSTCrashMarker.h"
#include "app/crash/KSTCrashReporter.h"
#include "util/KSTProcess.h"
#include "util/KSTPropertyList.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

KSTProcessResult runHelper(const char *program, const QString &mode)
{
    const auto process = KSTProcess::create(QString::fromUtf8(program), {mode});
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->setStandardError(KSTProcess::Output::Collect);
    process->setTimeout(std::chrono::seconds(60));
    process->launch();
    return process->waitUntilFinished();
}

QString readelfBuildID(const char *program)
{
    const auto process = KSTProcess::create(QStringLiteral("/usr/bin/readelf"), {"-n", QString::fromUtf8(program)});
    process->setStandardOutput(KSTProcess::Output::Collect);
    process->launch();
    const QString notes = QString::fromUtf8(process->waitUntilFinished().standardOutput);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)")).match(notes);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(null)");
}

QMessageBox *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class TestCrashReport : public QObject
{
    Q_OBJECT

    TestCertificateAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_state;

    QString crashFolder() const { return m_state->filePath(QStringLiteral("kestro/crash")); }

    KSTCrashReporter::Environment environment(const QUrl &serviceURL) const
    {
        KSTCrashReporter::Environment environment;
        environment.folder = crashFolder();
        environment.serviceURL = serviceURL;
        environment.shortVersion = QStringLiteral("3.2");
        environment.bundleVersion = QStringLiteral("412");
        environment.codeDirectoryHash = readelfBuildID(KST_CRASH_HELPER);
        return environment;
    }

private slots:
    void initTestCase()
    {
        m_authority = TestCertificateAuthority::make();
        // The helpers record the crash themselves: the sanitizer must leave those signals to them.
        qputenv("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0");
        qputenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
    }

    void init()
    {
        m_state = std::make_unique<QTemporaryDir>();
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    }

    void buildID()
    {
        const QString expected = readelfBuildID(KST_CRASH_HELPER);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(expected).hasMatch());
        QCOMPARE(QString::fromUtf8(runHelper(KST_CRASH_HELPER, "build-id").standardOutput.trimmed()), expected);
        QCOMPARE(readelfBuildID(KST_CRASH_HELPER_NO_BUILD_ID), QStringLiteral("(null)"));
        QCOMPARE(runHelper(KST_CRASH_HELPER_NO_BUILD_ID, "build-id").standardOutput.trimmed(), QByteArray("(null)"));
    }

    void crashIsRecordedAndSentOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("includeIdentity");
        QTest::newRow("segv") << "segv" << SIGSEGV << false;
        QTest::newRow("abort, with name and e-mail") << "abort" << SIGABRT << true;
    }

    void crashIsRecordedAndSentOnce()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(bool, includeIdentity);
        const KSTProcessResult crashed = runHelper(KST_CRASH_HELPER, mode);
        QCOMPARE(crashed.ending, KSTProcessResult::Ending::Signaled);
        QCOMPARE(crashed.status, signal);
        QVERIFY(QFileInfo(crashFolder() + QStringLiteral("/marker")).size() > 0);
        const KSTProcessResult restarted = runHelper(KST_CRASH_HELPER, QStringLiteral("start"));
        QCOMPARE(restarted.status, 0);
        QCOMPARE(QFileInfo(crashFolder() + QStringLiteral("/marker")).size(), 0);
        QCOMPARE(QFileInfo(crashFolder() + QStringLiteral("/pending.plist")).permissions() & 0x0077,
                 QFile::Permissions());

        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        KSTUserDefaults defaults(m_state->filePath(QStringLiteral("settings.ini")));
        defaults.setValue(QStringLiteral("KSTReportProblemName"), QStringLiteral("Ann"));
        defaults.setValue(QStringLiteral("KSTReportProblemEmail"), QStringLiteral("ann@example.org"));
        KSTCrashReporter reporter(environment(server.url()), defaults, m_authority.clientConfiguration());
        QVERIFY(reporter.hasPendingReport());
        // Nothing leaves before the user's answer.
        QCOMPARE(server.connectionCount(), 0);

        bool settled = false;
        bool sent = false;
        reporter.offer(nullptr, [&](bool wasSent) {
            settled = true;
            sent = wasSent;
        });
        QMessageBox *alert = openAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Kestro quit unexpectedly the last time it was used."));
        QVERIFY(!alert->checkBox()->isChecked());
        alert->checkBox()->setChecked(includeIdentity);
        QAbstractButton *send = button(alert, QStringLiteral("Send Report"));
        QVERIFY(send);
        send->click();
        QTRY_VERIFY_WITH_TIMEOUT(settled, 30000);
        QVERIFY(sent);
        QCOMPARE(server.requests().size(), 1);
        const QVariantMap body = KSTPropertyList::fromXml(server.requests().first().body).value_or(QVariant()).toMap();
        QCOMPARE(body.value("signal").toInt(), signal);
        QCOMPARE(body.value("app_id").toString().size(), 32);
        QVERIFY(!body.value("backtrace").toByteArray().isEmpty());
        const QString log = body.value("log").toString();
        QVERIFY2(log.startsWith(QStringLiteral("CDHash: ") + readelfBuildID(KST_CRASH_HELPER) + QStringLiteral("\n")),
                 qPrintable(log.left(80)));
        QVERIFY(log.contains(QStringLiteral("crash helper running: ") + mode));
        QVERIFY(!log.contains(QStringLiteral("crash helper running: start")));
        QCOMPARE(body.contains("name"), includeIdentity);
        QCOMPARE(body.contains("email"), includeIdentity);
        QVERIFY(!reporter.hasPendingReport());

        // Offered once: the next start finds nothing.
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        KSTCrashReporter later(environment(server.url()), defaults, m_authority.clientConfiguration());
        QVERIFY(!later.hasPendingReport());
    }

    void declinedOrFailedReports()
    {
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("segv")).status, SIGSEGV);
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        KSTUserDefaults defaults(m_state->filePath(QStringLiteral("settings.ini")));
        LoopbackHttpServer failing(TestCertificateAuthority::serverConfiguration(m_authority.server));
        failing.setResponses({LoopbackHttpServer::Response{500, {}, 0, false}});
        {
            // A failed send keeps the record for the next start.
            KSTCrashReporter reporter(environment(failing.url()), defaults, m_authority.clientConfiguration());
            std::optional<bool> sent;
            reporter.send(false, [&](bool wasSent) { sent = wasSent; });
            QTRY_VERIFY_WITH_TIMEOUT(sent.has_value(), 30000);
            QVERIFY(!*sent);
        }
        KSTCrashReporter reporter(environment(failing.url()), defaults, m_authority.clientConfiguration());
        QVERIFY(reporter.hasPendingReport());
        const auto withoutHash = [&] {
            KSTCrashReporter::Environment plain = environment(failing.url());
            plain.codeDirectoryHash.reset();
            return plain;
        }();
        const QVariantMap body = KSTPropertyList::fromXml(KSTCrashReporter(withoutHash, defaults).reportBody(false))
                                     .value_or(QVariant())
                                     .toMap();
        QVERIFY(body.value("log").toString().startsWith(QStringLiteral("CDHash: (null)\n")));

        bool settled = false;
        reporter.offer(nullptr, [&](bool) { settled = true; });
        QMessageBox *alert = openAlert();
        QVERIFY(alert);
        button(alert, QStringLiteral("Don't Send"))->click();
        QTRY_VERIFY(settled);
        QCOMPARE(failing.connectionCount(), 1);
        QVERIFY(!QFileInfo::exists(crashFolder() + QStringLiteral("/pending.plist")));
    }

    // A send that fails says why, keeps the record until the user deletes it, and the next start asks no more.
    void failedSendIsShownAndOfferedOnce_data()
    {
        QTest::addColumn<bool>("withAddress");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("kept");
        QTest::newRow("server error, kept") << true << "Keep Report"
                                            << "500" << true;
        QTest::newRow("no address, deleted") << false << "Delete Report"
                                             << "no address" << false;
    }

    void failedSendIsShownAndOfferedOnce()
    {
        QFETCH(bool, withAddress);
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        QFETCH(bool, kept);
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("abort")).status, SIGABRT);
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        KSTUserDefaults defaults(m_state->filePath(QStringLiteral("settings.ini")));
        LoopbackHttpServer failing(TestCertificateAuthority::serverConfiguration(m_authority.server));
        failing.setResponses({LoopbackHttpServer::Response{500, {}, 0, false}});
        const QString record = crashFolder() + QStringLiteral("/pending.plist");
        {
            KSTCrashReporter reporter(environment(withAddress ? failing.url() : QUrl()), defaults,
                                      m_authority.clientConfiguration());
            std::optional<bool> sent;
            reporter.offer(nullptr, [&](bool wasSent) { sent = wasSent; });
            QMessageBox *question = openAlert();
            QVERIFY(question);
            // The details are the crash in words: no property list, no base64.
            const QString details = question->detailedText();
            QVERIFY2(details.startsWith(QStringLiteral("Signal: %1\n\nBacktrace:\n").arg(SIGABRT)),
                     qPrintable(details.left(80)));
            QVERIFY(details.contains(QStringLiteral("crash helper running: abort")));
            QVERIFY(!details.contains(QStringLiteral("<plist")));
            button(question, QStringLiteral("Send Report"))->click();
            QMessageBox *failure = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((failure = openAlert()) && failure != question, 30000);
            QCOMPARE(failure->text(), QStringLiteral("The crash report could not be sent."));
            QVERIFY2(failure->informativeText().contains(reason, Qt::CaseInsensitive),
                     qPrintable(failure->informativeText()));
            QVERIFY(failure->informativeText().contains(record));
            QVERIFY(!sent);
            button(failure, answer)->click();
            QTRY_VERIFY(sent.has_value());
            QVERIFY(!*sent);
            QCOMPARE(failing.connectionCount(), withAddress ? 1 : 0);
        }
        QCOMPARE(QFileInfo::exists(record), kept);
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        KSTCrashReporter later(environment(failing.url()), defaults, m_authority.clientConfiguration());
        QCOMPARE(later.hasPendingReport(), kept);
        bool asked = false;
        later.offer(nullptr, [&](bool) { asked = true; });
        QVERIFY(!openAlert());
        QVERIFY(!asked);
    }

    void cleanRunsLeaveNoRecord()
    {
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        QCOMPARE(runHelper(KST_CRASH_HELPER, QStringLiteral("start")).status, 0);
        QVERIFY(!KSTCrashMarker::pendingRecord(crashFolder()));
    }
};

QTEST_MAIN(TestCrashReport)
#include "tst_crash_report.moc"
