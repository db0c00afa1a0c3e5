#include "../support/LogCapture.h"
#include "FakeHlsDataSource.h"
#include "HttpTestClient.h"

#include "streaming/KSTHLSServer.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QTemporaryDir>
#include <QTest>

// A broken invariant met while the main thread answers a request (its event loop running, as in the application)
// fails that request with a 500; the server goes on serving.
class HLSServerInvariantsTest : public QObject
{
    Q_OBJECT

private slots:
    void brokenInvariantInAnAnswerIs500()
    {
        QTemporaryDir configHome;
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        FakeHlsDataSource dataSource;
        dataSource.data = [](const QString &request) -> std::optional<QByteArray> {
            KST_ASSERT(request != "ts 0 1", "the scripted segment is never asked for", std::nullopt);
            return request.toUtf8();
        };
        KSTHLSServer server;
        server.setDataSource(&dataSource);
        KSTError error;
        QVERIFY2(server.start(&error, QHostAddress::LocalHost), qPrintable(error.debugDescription()));
        const QString root = QString("http://127.0.0.1:%1/").arg(server.listeningPort());

        const LogCapture log;
        const HttpReply broken = fetch({root + "stream/0/1.ts"});
        QCOMPARE(broken.status, 500);
        QVERIFY(broken.body.isEmpty());
        const HttpReply next = fetch({root + "stream/0/0.ts"});
        QCOMPARE(next.status, 200);
        QCOMPARE(next.body, "ts 0 0");
        // Raised for the HTTP layer, not logged and dropped.
        QVERIFY(log.texts(KSTLogFlagError).filter("Broken invariant").isEmpty());
    }
};

QTEST_GUILESS_MAIN(HLSServerInvariantsTest)
#include "tst_hls_server_invariants.moc"
