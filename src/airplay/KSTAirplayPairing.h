#pragma once

#include <QObject>

#include <functional>
#include <memory>

class KSTAirplayDevice;
class KSTError;
class KSTFairplayController;
class KSTHTTPSocket;
class KSTSocket;

namespace vividovuvovu {
class PairSetupClient;
class SecureSession;
} // namespace vividovuvovu

// Verifies the connections of an AirPlay session to a receiver that asks for device verification: pair-verify with
// the receiver's stored key, else (on the session connection) pair-setup with the device's password first, else
// "/pair-pin-start" so that the receiver shows a code for the user. This computer's pairing identity is made or read
// when first needed; the keyring may ask the user first.
//
// Made and owned by its session, which routes the answers to pairing requests here and acts on the signals. Uses
// the device and the FairPlay controller it was given, which must outlive it. Main thread only.
class KSTAirplayPairing final : public QObject
{
    Q_OBJECT

public:
    // `isInUse` tells whether a connection is still one of the session's.
    KSTAirplayPairing(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                      std::function<bool(const KSTSocket *)> isInUse, QObject *parent = nullptr);
    ~KSTAirplayPairing() override;

    // Starts verifying `socket`, the session connection when `isSessionConnection`.
    void verify(KSTHTTPSocket *socket, bool isSessionConnection);
    // An answer to "/pair-setup", "/pair-verify" or "/pair-pin-start" on `socket`.
    void handleAnswer(KSTHTTPSocket *socket, bool isSessionConnection, const QString &path, const QByteArray &body);

signals:
    // `socket` is verified; its traffic is sealed with `cipher` from now on.
    void socketVerified(KSTHTTPSocket *socket, std::shared_ptr<vividovuvovu::SecureSession> cipher);
    // A control or event connection could not be verified (`what` says why, for the log).
    void socketFailed(KSTHTTPSocket *socket, const char *what);
    // Pairing failed on the session connection: the receiver refused or no client could be made.
    void refused();
    // The receiver now shows a code, which a new session pairs with.
    void codeNeeded();
    // The pairing identity could not be had (the user dismissed the keyring's prompt).
    void identityUnavailable(const KSTError &cause);

private:
    void verifyWithIdentity(KSTHTTPSocket *socket, bool isSessionConnection);
    void requestPinStart(KSTHTTPSocket *sessionSocket);
    void startPairSetup(KSTHTTPSocket *sessionSocket, const QString &pin);
    void handlePairSetupAnswer(KSTHTTPSocket *sessionSocket, const QByteArray &body);
    void startPairVerify(KSTHTTPSocket *socket);
    void handlePairVerifyAnswer(KSTHTTPSocket *socket, bool isSessionConnection, const QByteArray &body);

    const std::shared_ptr<KSTAirplayDevice> m_device;
    KSTFairplayController &m_fairplay;
    const std::function<bool(const KSTSocket *)> m_isInUse;
    // The identity is there (made or read) for pairing and verifying.
    bool m_identityReady = false;
    std::unique_ptr<vividovuvovu::PairSetupClient> m_pairSetupClient;
};
