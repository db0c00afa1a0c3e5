// Uploads to a loopback HTTPS server whose certificate authority is made at set-up: answers, redirects, TLS,
// URLs that may not be used, and cancelling.
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"
#include "TestCertificateAuthority.h"
#include "app/report/KSTReportUploader.h"

#include <QTest>

using Outcome = KSTReportUploader::Outcome;
using Response = LoopbackHttpServer::Response;

// Declaring Outcome as a metatype lets it be a QTest data column.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Counts completion calls, so tests can check that the completion runs exactly once. The outcome
// starts as Failed, so a completion that never runs cannot look like Sent.
struct Result
{
    int calls = 0;
    Outcome outcome = Outcome::Failed;
};

// The lambda holds the Result by reference, so the Result must outlive the upload.
KSTReportUploader::Completion recordInto(Result &result)
{
    return [&result](Outcome outcome) {
        ++result.calls;
        result.outcome = outcome;
    };
}

} // namespace

class TestReportUploader : public QObject
{
    Q_OBJECT

    TestCertificateAuthority m_authority;

private slots:
    void initTestCase() { m_authority = TestCertificateAuthority::make(); }

    // Only 200 counts as sent; 201, 204 and 500 all fail.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("200") << 200 << Outcome::Sent;
        QTest::newRow("201") << 201 << Outcome::Failed;
        QTest::newRow("204") << 204 << Outcome::Failed;
        QTest::newRow("500") << 500 << Outcome::Failed;
    }

    // A 256 KiB body is posted to a URL carrying a path and a query. The test checks the request
    // the server saw, the progress reports and the outcome.
    void answers()
    {
        QFETCH(int, status);
        QFETCH(Outcome, outcome);
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        server.setResponses({Response{status}});
        KSTReportUploader uploader(m_authority.clientConfiguration());
        QList<QPair<qint64, qint64>> progress;
        connect(&uploader, &KSTReportUploader::progress, this, [&](qint64 written, qint64 total) {
            progress.append({written, total});
        });
        const QByteArray body(256 * 1024, 'b');
        Result result;
        QUrl url = server.url();
        // Even with this path and query, the request arrives with target "/".
        url.setPath(QStringLiteral("/ignored"));
        url.setQuery(QStringLiteral("q=1"));
        uploader.upload(url, body, QStringLiteral("application/plist+xml"), recordInto(result));
        // isUploading is already true when upload returns, and false once the completion has run.
        QVERIFY(uploader.isUploading());
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 30000);
        QCOMPARE(result.outcome, outcome);
        QVERIFY(!uploader.isUploading());
        QCOMPARE(server.requests().size(), 1);
        const LoopbackHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/plist+xml"));
        QCOMPARE(request.body, body);
        QVERIFY(!progress.isEmpty());
        // The last progress report has the written and total counts equal, both 262 144.
        QCOMPARE(progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
        // A second attempt on the same uploader works as the first.
        server.setResponses({Response{status}, Response{200}});
        uploader.upload(server.url(), body, QStringLiteral("application/plist+xml"), recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 2, 30000);
        QCOMPARE(result.outcome, Outcome::Sent);
    }

    void refusedConnectionFails()
    {
        const RefusingPort refusing;
        QVERIFY(refusing.isHeld());
        KSTReportUploader uploader(m_authority.clientConfiguration());
        Result result;
        uploader.upload(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(refusing.port())), "x", "text/plain",
                        recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 30000);
        QCOMPARE(result.outcome, Outcome::Failed);
    }

    // Only 307 and 308 redirects to HTTPS are followed. 301, 302 and 303 fail, and so does a 307
    // to plain HTTP. An untrusted certificate fails before any request is read.
    void redirectsAndTls_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // "https", "http" (a plain server on loopback) or "trusted-untrusted"
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("307 to HTTPS") << 307 << "https" << Outcome::Sent;
        QTest::newRow("308 to HTTPS") << 308 << "https" << Outcome::Sent;
        QTest::newRow("301") << 301 << "https" << Outcome::Failed;
        QTest::newRow("302") << 302 << "https" << Outcome::Failed;
        QTest::newRow("303") << 303 << "https" << Outcome::Failed;
        QTest::newRow("307 to plain HTTP") << 307 << "http" << Outcome::Failed;
        QTest::newRow("untrusted certificate") << 0 << "untrusted" << Outcome::Failed;
    }

    void redirectsAndTls()
    {
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(Outcome, outcome);
        // In the untrusted row, the first server presents the certificate the client does not
        // trust.
        LoopbackHttpServer first(TestCertificateAuthority::serverConfiguration(
            target == QStringLiteral("untrusted") ? m_authority.untrusted : m_authority.server));
        LoopbackHttpServer secure(TestCertificateAuthority::serverConfiguration(m_authority.server));
        LoopbackHttpServer plain(std::nullopt);
        LoopbackHttpServer &destination = target == QStringLiteral("http") ? plain : secure;
        if (status)
            first.setResponses({Response{status, destination.url().toString().toUtf8() + "moved"}});
        KSTReportUploader uploader(m_authority.clientConfiguration());
        Result result;
        uploader.upload(first.url(), "report body", "application/plist+xml", recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 30000);
        QCOMPARE(result.outcome, outcome);
        // The first server sees exactly one connection in every row, so a failure is not retried.
        QCOMPARE(first.connectionCount(), 1);
        QCOMPARE(first.requests().size(), target == QStringLiteral("untrusted") ? 0 : 1);
        // The plain server is never connected to, even in the 307-to-plain-HTTP row.
        QCOMPARE(plain.connectionCount(), 0);
        if (outcome == Outcome::Sent) {
            QCOMPARE(secure.requests().size(), 1);
            QCOMPARE(secure.requests().first().method, QByteArray("POST"));
            QCOMPARE(secure.requests().first().body, QByteArray("report body"));
        } else {
            QCOMPARE(secure.requests().size(), 0);
        }
    }

    void urlsThatMayNotBeUsed_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty") << QUrl() << false;
        QTest::newRow("plain HTTP elsewhere") << QUrl("http://192.0.2.1/") << false;
        QTest::newRow("plain HTTP by name") << QUrl("http://localhost/") << false;
        QTest::newRow("ftp") << QUrl("ftp://127.0.0.1/") << false;
        QTest::newRow("https without host") << QUrl("https:///") << false;
        QTest::newRow("plain HTTP on loopback") << QUrl("http://127.0.0.9:1/") << true;
        QTest::newRow("plain HTTP on ::1") << QUrl("http://[::1]:1/") << true;
        QTest::newRow("https") << QUrl("https://reports.example.org/") << true;
    }

    void urlsThatMayNotBeUsed()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, allowed);
        QCOMPARE(KSTReportUploader::isAllowedServiceURL(url), allowed);
        if (allowed)
            return;
        // Refused URLs need no client configuration, since no connection is ever made.
        KSTReportUploader uploader;
        Result result;
        uploader.upload(url, "x", "text/plain", recordInto(result));
        QCOMPARE(result.calls, 0); // never from inside upload()
        // The NotAllowed outcome arrives later from the event loop.
        QTRY_COMPARE(result.calls, 1);
        QCOMPARE(result.outcome, Outcome::NotAllowed);
    }

    // cancel() runs the completion once, with Cancelled, before it returns. Nothing calls it again
    // after the server sees the connection dropped.
    void cancelWhileSending()
    {
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        server.setResponses({Response{200, {}, 0, true}});
        KSTReportUploader uploader(m_authority.clientConfiguration());
        Result result;
        uploader.upload(server.url(), "x", "text/plain", recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
        uploader.cancel();
        QCOMPARE(result.calls, 1);
        QCOMPARE(result.outcome, Outcome::Cancelled);
        QVERIFY(!uploader.isUploading());
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedCount(), 1, 30000);
        // The wait gives any late network callback time to fire before the call count is checked
        // again.
        QTest::qWait(50);
        QCOMPARE(result.calls, 1);
    }

    // The completion may destroy the uploader; destroying it mid-upload calls nothing.
    void destroyedDuringAndFromTheCompletion()
    {
        // The first half resets the uploader from inside its own completion. The second half
        // destroys it while a request waits unanswered, and that completion must never run.
        LoopbackHttpServer server(TestCertificateAuthority::serverConfiguration(m_authority.server));
        auto uploader = std::make_unique<KSTReportUploader>(m_authority.clientConfiguration());
        int calls = 0;
        uploader->upload(server.url(), "x", "text/plain", [&](Outcome) {
            ++calls;
            uploader.reset();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!uploader, 30000);
        QCOMPARE(calls, 1);

        server.setResponses({Response{200, {}, 0, true}});
        uploader = std::make_unique<KSTReportUploader>(m_authority.clientConfiguration());
        uploader->upload(server.url(), "x", "text/plain", [&](Outcome) { ++calls; });
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, 30000);
        uploader.reset();
        // Had destruction run the second completion, it would have raised the count to 2 by now.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }
};

// QTEST_MAIN supplies main() and the application object that the event loop runs on.
QTEST_MAIN(TestReportUploader)
#include "tst_report_uploader.moc"
