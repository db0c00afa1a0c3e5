/*
 * Drives pairing on an AirPlay connection. `verify` first makes sure the identity from the
 * FairPlay controller is ready, then chooses pair-verify with the device's stored key, pair-setup
 * with its password (session connection only), or "/pair-pin-start" so that the receiver shows a
 * code and `codeNeeded` is emitted. `handleAnswer` routes each response by path: a finished
 * pair-setup stores the receiver's key on the device and goes on with pair-verify on the same
 * socket, and a finished pair-verify hands the secure session to the connection. The setup client
 * lives in this object, the verify client on the socket being verified.
 */
#include "airplay/KSTAirplayPairing.h"

#include "airplay/KSTAirplayConnection.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/KSTHTTPSocket.h"
#include "util/KSTLog.h"

#include <QPointer>

namespace {

// The pairing library's "Authentication" error: the code (or password) was wrong.
constexpr vividovuvovu::errCode kAuthenticationError = 2;

// Setup and verify requests share these headers and differ only in content type: binary property
// list for setup, raw bytes for verify.
KSTHTTPHeaders pairingHeaders(const char *contentType)
{
    KSTHTTPHeaders headers;
    headers.set("X-Apple-HKP", "3");
    headers.set("X-Apple-Client-Name", "iPhone");
    headers.set("Content-Type", contentType);
    return headers;
}

KSTHTTPHeaders pairSetupHeaders()
{
    return pairingHeaders("application/x-apple-binary-plist");
}

KSTHTTPHeaders pairVerifyHeaders()
{
    return pairingHeaders("application/octet-stream");
}

} // namespace

KSTAirplayPairing::KSTAirplayPairing(std::shared_ptr<KSTAirplayDevice> device, KSTFairplayController &fairplay,
                                     QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
    , m_fairplay(fairplay)
{
}

KSTAirplayPairing::~KSTAirplayPairing() = default;

void KSTAirplayPairing::verify(KSTAirplayConnection &connection)
{
    // Once the identity is ready, later connections skip preparing it.
    if (m_identityReady) {
        verifyWithIdentity(connection);
        return;
    }
    // Pairing needs this computer's identity, made when first needed; the keyring may ask the user first. By then
    // the connection may have closed or moved to another socket; a released socket is disconnected.
    const QPointer<KSTAirplayConnection> target(&connection);
    const QPointer<KSTHTTPSocket> waiting(connection.socket());
    m_fairplay.prepareIdentity(this, [this, target, waiting](const std::optional<KSTError> &error) {
        // In any of these cases the callback does nothing at all, not even emit
        // `identityUnavailable`.
        if (!target || !waiting || waiting->isDisconnected() || target->socket() != waiting)
            return;
        if (error) {
            KST_LOG_ERROR(KSTLogContextGeneral, this, "No pairing identity: %s",
                          qUtf8Printable(error->debugDescription()));
            emit identityUnavailable(*error);
            return;
        }
        // Set only on success, so after a failure the next `verify` asks for the identity again.
        m_identityReady = true;
        verifyWithIdentity(*target);
    });
}

void KSTAirplayPairing::verifyWithIdentity(KSTAirplayConnection &connection)
{
    KSTHTTPSocket *socket = connection.socket();
    // A stored key comes first: it skips pair-setup even when a password is known.
    if (m_device->serverLTPK()) {
        startPairVerify(socket);
    } else if (!connection.isSessionConnection()) {
        // The key went away after the session connection was verified: this connection cannot be.
        connection.verificationFailed("has no key to verify with");
    } else if (const std::optional<QString> password = m_device->password()) {
        startPairSetup(socket, *password);
    } else {
        requestPinStart(socket);
    }
}

void KSTAirplayPairing::handleAnswer(KSTAirplayConnection &connection, const QString &path, const QByteArray &body)
{
    // Answers on any other path are ignored; any answer to "/pair-pin-start", success or not,
    // emits `codeNeeded`.
    if (path == QLatin1String("/pair-pin-start"))
        emit codeNeeded();
    else if (path == QLatin1String("/pair-setup"))
        handlePairSetupAnswer(connection.socket(), body);
    else if (path == QLatin1String("/pair-verify"))
        handlePairVerifyAnswer(connection, body);
}

void KSTAirplayPairing::requestPinStart(KSTHTTPSocket *sessionSocket)
{
    // Whatever the answer, the receiver now shows a code, which a new session pairs with.
    sessionSocket->sendRequest("POST", QStringLiteral("/pair-pin-start"));
}

void KSTAirplayPairing::startPairSetup(KSTHTTPSocket *sessionSocket, const QString &pin)
{
    KSTError error;
    // Each start makes a new client, dropping any setup still in progress.
    m_pairSetupClient = m_fairplay.newSetupClientWithPin(pin, &error);
    if (!m_pairSetupClient) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Pair setup client error: %s, code: %lu",
                      qUtf8Printable(error.debugDescription()), 0UL);
        emit refused();
        return;
    }
    sessionSocket->sendRequest("POST", QStringLiteral("/pair-setup"), pairSetupHeaders(),
                               m_pairSetupClient->InitialPairingRequest());
}

void KSTAirplayPairing::handlePairSetupAnswer(KSTHTTPSocket *sessionSocket, const QByteArray &body)
{
    // An answer arriving after the client was reset, by success or failure, is ignored.
    if (!m_pairSetupClient)
        return;
    const auto result = m_pairSetupClient->HandleResponse(body);
    // A success code with neither a key nor a next body falls through to the failure path with
    // code 0, so it ends in `refused`.
    if (result.ok() && result.value().ErrCode() == 0) {
        if (const std::optional<QByteArray> key = result.value().ServerLTPK()) {
            // The client is reset before the key is set; `setServerLTPK` also stores the key, and
            // `startPairVerify` then reads it back from the device.
            m_pairSetupClient.reset();
            m_device->setServerLTPK(*key);
            startPairVerify(sessionSocket);
            return;
        }
        if (const std::optional<QByteArray> next = result.value().NextRequestBody()) {
            sessionSocket->sendRequest("POST", QStringLiteral("/pair-setup"), pairSetupHeaders(), *next);
            return;
        }
    }
    // A failure of the library itself logs code 0, which is never the authentication code, so it
    // clears the password and refuses.
    const vividovuvovu::errCode code = result.ok() ? result.value().ErrCode() : 0;
    KST_LOG_ERROR(KSTLogContextGeneral, this, "Pair setup client error: %s, code: %lu",
                  result.ok() ? "none" : qUtf8Printable(result.error().localizedDescription()),
                  static_cast<unsigned long>(code));
    m_pairSetupClient.reset();
    if (code == kAuthenticationError) {
        // A wrong code: the receiver shows a new one and the sheet, seeing the code kept, says the last was wrong.
        requestPinStart(sessionSocket);
        return;
    }
    // The one-argument `setPassword` clears it in memory only; a stored password stays in the key
    // store.
    m_device->setPassword(std::nullopt);
    emit refused();
}

void KSTAirplayPairing::startPairVerify(KSTHTTPSocket *socket)
{
    KSTError error;
    // Both callers make sure the device holds a key before this dereference.
    std::unique_ptr<vividovuvovu::PairVerifyClient> client =
        m_fairplay.newVerifyClientWithServerLTPK(*m_device->serverLTPK(), &error);
    if (!client) {
        KST_LOG_ERROR(KSTLogContextGeneral, this, "Pair verify client error: %s, code: %lu",
                      qUtf8Printable(error.debugDescription()), 0UL);
        emit refused();
        return;
    }
    const QByteArray request = client->InitialKeyVerifyRequest();
    // The request is taken before the client moves to the socket, where `handlePairVerifyAnswer`
    // finds it.
    socket->setVerifyClient(std::move(client));
    socket->sendRequest("POST", QStringLiteral("/pair-verify"), pairVerifyHeaders(), request);
}

void KSTAirplayPairing::handlePairVerifyAnswer(KSTAirplayConnection &connection, const QByteArray &body)
{
    KSTHTTPSocket *socket = connection.socket();
    vividovuvovu::PairVerifyClient *client = socket->verifyClient();
    // A socket with no verify client in progress ignores the answer.
    if (!client)
        return;
    const auto result = client->HandleResponse(body);
    if (result.ok() && result.value().ErrCode() == 0) {
        if (std::shared_ptr<vividovuvovu::SecureSession> cipher = result.value().SecureSession()) {
            // The client is dropped before the connection is secured, so a late answer on this
            // socket is ignored.
            socket->setVerifyClient(nullptr);
            connection.secure(std::move(cipher));
            return;
        }
        if (const std::optional<QByteArray> next = result.value().NextRequestBody()) {
            socket->sendRequest("POST", QStringLiteral("/pair-verify"), pairVerifyHeaders(), *next);
            return;
        }
    }
    KST_LOG_ERROR(KSTLogContextGeneral, this, "Pair verify client error: %s, code: %lu",
                  result.ok() ? "none" : qUtf8Printable(result.error().localizedDescription()),
                  static_cast<unsigned long>(result.ok() ? result.value().ErrCode() : 0));
    socket->setVerifyClient(nullptr);
    // Only the session connection's failure forgets the key; another connection just fails and the
    // key stays.
    if (!connection.isSessionConnection()) {
        connection.verificationFailed("failed verification");
        return;
    }
    // The receiver no longer knows this computer: forget its key for good (also in the keychain, or the next TXT
    // update brings it back) and the password, and have it show a new code for the user to type.
    m_device->forgetServerLTPK();
    // As in `handlePairSetupAnswer`, this clears the password in memory only.
    m_device->setPassword(std::nullopt);
    requestPinStart(socket);
}
