#pragma once

#include <QObject>

#include <memory>

class KSTAirplayConnection;
class KSTAirplayDevice;
class KSTError;
class KSTFairplayController;
class KSTHTTPSocket;

namespace vividovuvovu {
class PairSetupClient;
class SecureSession;
} // namespace vividovuvovu

// Verifies the connections of an AirPlay session to a receiver that asks for device verification: pair-verify with
// the receiver's stored key, else (on the session connection) pair-setup with the device's password first, else
// "/pair-pin-start" so that the receiver shows a code for the user. This computer's pairing identity is made or read
// when first needed; the keyring may ask the user first.
//
// Each connection's outcome goes to the connection (it is secured, or fails and reports so itself); the signals tell
// the session what ends it.
//
// Made and owned by its session; each connection being verified hands its answers here. Uses the device and the
// FairPlay controller it was given, which must outlive it. Main thread only.
class KSTAirplayPairing final : public QObject
{
    Q_OBJECT

public:
    KSTAirplayPairing(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                      QObject *parent = nullptr);
    ~KSTAirplayPairing() override;

    // Starts verifying the open `connection` (KSTAirplayConnection::verifyWith); it is secured once verified, and a
    // control or event connection that cannot be fails.
    void verify(KSTAirplayConnection &connection);
    // An answer to "/pair-setup", "/pair-verify" or "/pair-pin-start" on `connection`.
    void handleAnswer(KSTAirplayConnection &connection, const QString &path, const QByteArray &body);

signals:
    // Pairing failed on the session connection: the receiver refused or no client could be made.
    void refused();
    // The receiver now shows a code, which a new session pairs with.
    void codeNeeded();
    // The pairing identity could not be had (the user dismissed the keyring's prompt).
    void identityUnavailable(const KSTError &cause);

private:
    void verifyWithIdentity(KSTAirplayConnection &connection);
    void requestPinStart(KSTHTTPSocket *sessionSocket);
    void startPairSetup(KSTHTTPSocket *sessionSocket, const QString &pin);
    void handlePairSetupAnswer(KSTHTTPSocket *sessionSocket, const QByteArray &body);
    void startPairVerify(KSTHTTPSocket *socket);
    void handlePairVerifyAnswer(KSTAirplayConnection &connection, const QByteArray &body);

    const std::shared_ptr<KSTAirplayDevice> m_device;
    KSTFairplayController &m_fairplay;
    // The identity is there (made or read) for pairing and verifying.
    bool m_identityReady = false;
    std::unique_ptr<vividovuvovu::PairSetupClient> m_pairSetupClient;
};
