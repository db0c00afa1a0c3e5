// The keychain when the Secret Service prompts: a Secret Service of our own on the private session bus (this program
// started again with --peer) that has no default collection, so that storing anything asks to create one, and whose
// prompt is never answered (or is dismissed, after which the store still finds no collection, as with gnome-keyring).
// AirPlay sessions against the test AirPlay receiver then pair through the application's choice of key store and one
// FairPlay controller on it, as the application does. The main thread keeps answering D-Bus calls while the
// prompt waits; a receiver that needs no pairing never gets the identity made; a dismissed prompt ends the session
// with one error that says what to do.

#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTKeyStore.h"
#include "airplay/keychain/KSTSecretServiceKeyStore.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"

#include "FakeNetService.h"
#include "TestDevice.h"
#include "support/test_airplay_receiver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

constexpr int Watchdog = 20000; // ms; turns a hang into a failure, never a measure

// --- The Secret Service peer ---

// One prompt: performing it shows nothing; it completes as dismissed only in the dismissing mode.
class PeerPrompt final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Prompt")

public:
    explicit PeerPrompt(bool dismiss, QObject *parent)
        : QObject(parent)
        , m_dismiss(dismiss)
    {
    }

public slots:
    void Prompt(const QString &)
    {
        std::printf("Prompt\n");
        std::fflush(stdout);
        if (m_dismiss)
            QMetaObject::invokeMethod(this, &PeerPrompt::Dismiss, Qt::QueuedConnection);
    }
    // The result of a dismissed prompt is an object path: libsecret 0.20 waits for ever on another type here.
    void Dismiss() { emit Completed(true, QDBusVariant(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))))); }

signals:
    void Completed(bool dismissed, const QDBusVariant &result);

private:
    const bool m_dismiss;
};

// The service: no collection at all, plain sessions, searches that find nothing, and a collection that can only
// be made through a prompt.
class SecretService final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
    Q_PROPERTY(QList<QDBusObjectPath> Collections READ collections)

public:
    explicit SecretService(bool dismiss)
        : m_dismiss(dismiss)
    {
    }
    QList<QDBusObjectPath> collections() const { return {}; }

public slots:
    QDBusVariant OpenSession(const QString &algorithm, const QDBusVariant &, QDBusObjectPath &result)
    {
        if (algorithm != QLatin1String("plain")) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), algorithm);
            return {};
        }
        result = QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1"));
        return QDBusVariant(QString());
    }
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &, QList<QDBusObjectPath> &locked)
    {
        locked.clear();
        return {};
    }
    QDBusObjectPath ReadAlias(const QString &) { return QDBusObjectPath(QStringLiteral("/")); }
    QDBusObjectPath CreateCollection(const QVariantMap &, const QString &, QDBusObjectPath &prompt)
    {
        std::printf("CreateCollection\n");
        std::fflush(stdout);
        const QString path = QStringLiteral("/org/freedesktop/secrets/prompt/p%1").arg(++m_prompts);
        QDBusConnection::sessionBus().registerObject(
            path, new PeerPrompt(m_dismiss, this), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        prompt = QDBusObjectPath(path);
        return QDBusObjectPath(QStringLiteral("/"));
    }

private:
    const bool m_dismiss;
    int m_prompts = 0;
};

// The default collection's alias while there is none: every call on it fails as the Secret Service says so.
class MissingCollection final : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject"),
                                                        QStringLiteral("No such collection")));
    }
    QString introspect(const QString &) const override { return {}; }
};

int runPeer(bool dismiss)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    SecretService service(dismiss);
    MissingCollection missing;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets/aliases/default"), &missing)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 1;
    return QCoreApplication::exec();
}

// --- The test ---

// Answers pings from the main thread.
class PingTarget final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norva.kestro.test.Ping")

public slots:
    void ping() {}
};

class Recorder final : public QObject, public KSTRemoteSessionDelegate
{
    Q_OBJECT

public:
    int connects = 0;
    QList<KSTError> errors;

    void remoteSessionDidConnect(KSTRemoteSession &) override { ++connects; }
    void remoteSessionDidFailToConnect(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        errors << failure.error;
    }
    void remoteSessionDidReceiveError(KSTRemoteSession &, const KSTRemoteSessionFailure &failure) override
    {
        errors << failure.error;
    }
    void remoteSessionDidMoveToPosition(KSTRemoteSession &, double) override {}
    void remoteSessionDidStop(KSTRemoteSession &, bool) override {}
};

using Record = QMap<QByteArray, QByteArray>;

const Record PlainReceiver{{"deviceid", "AA:BB:CC:DD:EE:01"}, {"features", "0x5A7FFFF7"}};
const Record VerifyingReceiver{{"deviceid", "AA:BB:CC:DD:EE:02"}, {"features", "0x5A7FFFF7"}, {"flags", "0x244"}};

} // namespace

class TestSecretServicePrompt : public QObject
{
    Q_OBJECT

    QProcess m_peer;
    QDBusConnection m_pinger{QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("pinger"))};
    PingTarget m_pingTarget;
    TestAirplayReceiver m_receiver{{QHostAddress(QStringLiteral("127.0.0.1"))}};
    std::unique_ptr<KSTKeyStore> m_keys;               // the application's choice of store
    std::unique_ptr<KSTFairplayController> m_fairplay; // on that store, for every session

    // A session on a receiver announced with this record at the test receiver, through the application's key store.
    std::shared_ptr<KSTAirplaySession> session(const Record &record, Recorder &recorder)
    {
        auto service = std::make_unique<FakeNetService>();
        FakeNetService *raw = service.get();
        auto device = std::make_shared<KSTAirplayDevice>(std::move(service), *m_keys, *m_fairplay);
        raw->reportTXTRecord(TestDevice::txtRecord(record));
        raw->reportAddress(QStringLiteral("receiver.local."), m_receiver.port(),
                           QHostAddress(QStringLiteral("127.0.0.1")));
        auto made = KSTRemoteSession::create<KSTAirplaySession>(device, *m_fairplay);
        made->setDelegate(&recorder);
        return made;
    }

    int peerCalls(const QByteArray &method) const { return int(m_peerOutput.count(method + '\n')); }
    QByteArray m_peerOutput;

    // The main thread answers a call made from another connection within 100 ms, once out of three tries.
    bool mainThreadAnswers()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QDBusMessage ping =
                QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), QStringLiteral("/ping"),
                                               QStringLiteral("com.norva.kestro.test.Ping"), QStringLiteral("ping"));
            QDBusPendingCallWatcher watcher(m_pinger.asyncCall(ping, 100));
            bool finished = false;
            QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
            if (QTest::qWaitFor([&] { return finished; }, Watchdog) && !watcher.isError())
                return true;
        }
        return false;
    }

    void startPeer(const QString &mode)
    {
        m_peer.kill();
        m_peer.waitForFinished();
        m_peerOutput.clear();
        QObject::disconnect(&m_peer, nullptr, this, nullptr);
        QObject::connect(&m_peer, &QProcess::readyReadStandardOutput, this,
                         [this] { m_peerOutput += m_peer.readAllStandardOutput(); });
        m_peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer"), mode});
        QVERIFY(m_peer.waitForStarted());
        // Owned by the peer, not merely activatable (the bus would start gnome-keyring for a call made earlier).
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QString name = QStringLiteral("org.freedesktop.secrets");
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(name).value()
                                     && qint64(bus->servicePid(name).value()) == m_peer.processId(),
                                 Watchdog);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QDBusConnection::sessionBus().registerObject(QStringLiteral("/ping"), &m_pingTarget,
                                                             QDBusConnection::ExportAllSlots));
        startPeer(QStringLiteral("dismiss"));
        m_keys = KSTKeyStore::makeStandard(QDBusConnection::sessionBus());
        QVERIFY(dynamic_cast<KSTSecretServiceKeyStore *>(m_keys.get()));
        m_fairplay = std::make_unique<KSTFairplayController>(*m_keys);
    }

    void cleanupTestCase()
    {
        m_peer.kill();
        m_peer.waitForFinished();
    }

    void receiverWithoutPairingNeedsNoIdentity()
    {
        Recorder recorder;
        const auto plain = session(PlainReceiver, recorder);
        QVERIFY(plain->connect());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.connects, 1, Watchdog);
        QCOMPARE(peerCalls("CreateCollection"), 0);
    }

    void promptDismissed()
    {
        Recorder recorder;
        const auto verifying = session(VerifyingReceiver, recorder);
        QVERIFY(verifying->connect());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 1, Watchdog);
        const KSTError &error = recorder.errors.constFirst();
        QVERIFY2(error.is(KSTKeychainErrorDomain, KSTKeychainRefusedError), qPrintable(error.debugDescription()));
        QVERIFY(error.localizedDescription().contains(QStringLiteral("pairing keys")));
        QVERIFY(!error.recoverySuggestion().isEmpty());
        QCOMPARE(verifying->state(), KSTRemoteSession::State::Stopped);
        QVERIFY(m_receiver.received("/pair-pin-start").isEmpty());
        QVERIFY(mainThreadAnswers());
        QTest::qWait(100);
        QCOMPARE(recorder.errors.size(), 1);
    }

    void promptNeverAnswered()
    {
        startPeer(QStringLiteral("never"));
        Recorder recorder;
        const auto verifying = session(VerifyingReceiver, recorder);
        QVERIFY(verifying->connect());
        // The identity is first needed now; storing it asks to create a collection, and the prompt waits.
        QTRY_COMPARE_WITH_TIMEOUT(peerCalls("Prompt"), 1, Watchdog);
        QVERIFY(mainThreadAnswers());
        QCOMPARE(verifying->state(), KSTRemoteSession::State::Connecting);
        QVERIFY(recorder.errors.isEmpty());
        verifying->disconnect();
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0)
        return runPeer(std::strcmp(argv[2], "dismiss") == 0);
    TestSecretServicePrompt test;
    return QTest::qExec(&test, 1, argv);
}

#include "secret_service_prompt.moc"
