// The pairing identity and the HTTP socket against an independent pairing server (hap-nodejs's HAPServer,
// run by node on 127.0.0.1): pair-setup, pair-verify and one sealed GET /accessories through
// KSTFairplayController and KSTHTTPSocket. Skipped when node or the package is absent.
#include "airplay/keychain/KSTMemoryKeyStore.h"

#include "support/hap_pairing_server.h"
#include "support/pairing_driver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

namespace {

QString peerDirectory()
{
    return QStringLiteral(KST_PAIRING_PEER_DIR);
}

} // namespace

class TestHapIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_info = HapPairingServer::start(m_server, peerDirectory());
        QVERIFY2(m_info.port != 0 && !m_info.pin.isEmpty(), "the pairing server did not start");
    }

    void cleanupTestCase() { HapPairingServer::stop(m_server); }

    void pairVerifyAndExchangeSealedRequest()
    {
        KSTMemoryKeyStore store;
        KSTFairplayController controller(store);
        const KSTSocketAddress address = *KSTSocketAddress::fromHostAddress(QHostAddress::LocalHost, m_info.port);
        // The server pads S and B where the receivers (and we) do not, so about one pairing in 128 ends in
        // M4 with Error 2: only that outcome is retried, on a new connection with a new client.
        QByteArray answer;
        for (int attempt = 1; attempt <= 3 && answer.isEmpty(); ++attempt) {
            PairingDriver driver(controller, m_info.pin, "/accessories");
            KSTHTTPSocket socket(address);
            socket.setDelegate(&driver);
            socket.connect();
            QVERIFY(QTest::qWaitFor([&driver] { return driver.isDone(); }, HapPairingServer::kWaitMilliseconds));
            if (driver.setupErrCode == 2 && driver.setupAnswers == 2 && attempt < 3) {
                qInfo("pair-setup attempt %d ended in M4 with Error 2; retrying", attempt);
                continue;
            }
            QVERIFY2(driver.failure.isEmpty(), qPrintable(driver.failure));
            QCOMPARE(driver.serverUsername, m_info.identifier);
            answer = driver.sealedAnswer;
        }
        QVERIFY(QJsonDocument::fromJson(answer).object().contains(QStringLiteral("accessories")));
    }

private:
    QProcess m_server;
    HapPairingServer::Info m_info;
};

int main(int argc, char **argv)
{
    return HapPairingServer::runAcceptanceTest<TestHapIdentity>(peerDirectory(), argc, argv);
}

#include "acceptance_hap_identity.moc"
