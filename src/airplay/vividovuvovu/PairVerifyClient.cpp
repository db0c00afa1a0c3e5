/*
 * Runs the controller side of pair-verify. NewVerifyClient makes this exchange's X25519 session,
 * and InitialKeyVerifyRequest sends its public key as State 1. HandleResponse then parses each
 * reply and dispatches on State. A State 2 reply derives the shared secret and encryption key,
 * opens and checks the receiver's signed identity, and returns the State 3 request with the
 * controller's own signed identity. A State 4 reply yields either the receiver's error code or a
 * SecureSession keyed from the shared secret. m_keysExchanged links the steps: State 4 is accepted
 * only right after a State 2 that succeeded.
 */
#include "airplay/vividovuvovu/PairVerifyClient.h"

#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"
#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/pair/Names.h"
#include "airplay/vividovuvovu/pair/VerifySession.h"
#include "airplay/vividovuvovu/util/Tlv8.h"

namespace vividovuvovu {

using util::Tlv8Container;
using util::TlvType;

namespace {

// An M2 public key of any other size is refused before key agreement starts.
constexpr qsizetype kX25519KeySize = 32;

using StepResult = Fallible<PairVerifyResult>;

} // namespace

// Each factory sets exactly one field and leaves the rest at their defaults (0, empty, null),
// which is how a caller tells the three outcomes apart.
PairVerifyResult PairVerifyResult::withErrCode(errCode code)
{
    PairVerifyResult result;
    result.m_errCode = code;
    return result;
}

PairVerifyResult PairVerifyResult::withNextRequestBody(QByteArray body)
{
    PairVerifyResult result;
    result.m_nextRequestBody = std::move(body);
    return result;
}

PairVerifyResult PairVerifyResult::withSecureSession(std::shared_ptr<vividovuvovu::SecureSession> session)
{
    PairVerifyResult result;
    result.m_secureSession = std::move(session);
    return result;
}

std::optional<QByteArray> PairVerifyResult::NextRequestBody() const
{
    // An empty body reads as absent, so a result made by withErrCode or withSecureSession reports
    // no next request.
    return absentIfEmpty(m_nextRequestBody);
}

PairVerifyClient::PairVerifyClient(Device client, QByteArray serverLTPK, std::unique_ptr<pair::VerifySession> session)
    : m_client(std::move(client))
    , m_serverLTPK(std::move(serverLTPK))
    , m_session(std::move(session))
{
}

PairVerifyClient::PairVerifyClient(PairVerifyClient &&) noexcept = default;
PairVerifyClient &PairVerifyClient::operator=(PairVerifyClient &&) noexcept = default;
PairVerifyClient::~PairVerifyClient() = default;

Result<PairVerifyClient> NewVerifyClient(const Device &client, QByteArrayView serverLTPK)
{
    Fallible<std::unique_ptr<pair::VerifySession>> session = pair::VerifySession::NewVerifySession();
    if (!session)
        return Result<PairVerifyClient>::failure(Error(session.error()));
    // The key bytes are copied into an owned array, since the caller's view need not outlive the
    // client.
    return PairVerifyClient(client, serverLTPK.toByteArray(), std::move(*session));
}

QByteArray PairVerifyClient::InitialKeyVerifyRequest() const
{
    // The Method item is not needed here, but receivers expect it.
    Tlv8Container message;
    message.SetByte(TlvType::Method, 0);
    // State 1 marks this as M1; the receiver answers with State 2.
    message.SetByte(TlvType::State, 1);
    message.SetBytes(TlvType::PublicKey, m_session->PublicKey());
    return message.BytesBuffer();
}

Result<PairVerifyResult> PairVerifyClient::HandleResponse(QByteArrayView body)
{
    Fallible<Tlv8Container> response = Tlv8Container::NewTLV8ContainerFromReader(body);
    if (!response)
        return Result<PairVerifyResult>::failure(Error(response.error()));
    // Any nonzero Method is refused before State is looked at.
    if (const std::uint8_t method = response->GetByte(TlvType::Method); method != 0)
        return Result<PairVerifyResult>::failure(
            Error(QStringLiteral("Invalid pairing method %1.").arg(pair::PairMethodType(method))));
    const int state = response->GetByte(TlvType::State);
    // A finish before a successful start would make a session from a secret never computed.
    if (state != 2 && !(state == 4 && m_keysExchanged))
        return Result<PairVerifyResult>::failure(
            Error(QStringLiteral("Invalid pairing verify step %1.").arg(pair::VerifyStepType(state))));
    // Only State 2, or State 4 after a successful State 2, gets past the check above, so the else
    // branch here always means State 4.
    StepResult step =
        state == 2 ? handlePairStepVerifyResponse(*response) : handlePairVerifyStepFinishResponse(*response);
    // A failed M2 may have replaced the shared secret with one from an unverified key: no finish after it.
    m_keysExchanged = step.ok() && state == 2;
    if (!step)
        return Result<PairVerifyResult>::failure(Error(step.error()));
    return std::move(*step);
}

StepResult PairVerifyClient::handlePairStepVerifyResponse(const Tlv8Container &response)
{
    const QByteArray serverPublicKey = response.GetBytes(TlvType::PublicKey);
    if (serverPublicKey.size() != kX25519KeySize)
        return StepResult::failure(QStringLiteral("Invalid server public key size %1").arg(serverPublicKey.size()));
    // This call replaces the session's shared secret, and the next derives the sealing key from
    // it, so their order matters.
    if (Failure failure = m_session->GenerateSharedKeyWithOtherPublicKey(serverPublicKey))
        return StepResult::failure(*failure);
    if (Failure failure = m_session->SetupEncryptionKey("Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info"))
        return StepResult::failure(*failure);

    const QByteArray data = response.GetBytes(TlvType::EncryptedData);
    // The last 16 bytes are the tag and the rest is ciphertext: a 100-byte field gives 84 bytes of
    // ciphertext. A field shorter than a tag cannot be split.
    if (data.size() < crypto::kTagSize)
        return StepResult::failure(QStringLiteral("EncryptedData too short (%1 bytes)").arg(data.size()));
    // "PV-Msg02" is the 8-byte nonce; DecryptAndVerify prefixes four zero bytes to it.
    Fallible<QByteArray> plaintext =
        crypto::DecryptAndVerify(m_session->EncryptionKey().view(), "PV-Msg02",
                                 data.first(data.size() - crypto::kTagSize), data.last(crypto::kTagSize));
    if (!plaintext)
        return StepResult::failure(plaintext.error());
    Fallible<Tlv8Container> subMessage = Tlv8Container::NewTLV8ContainerFromReader(*plaintext);
    if (!subMessage)
        return StepResult::failure(subMessage.error());

    const QByteArray serverIdentifier = subMessage->GetBytes(TlvType::Identifier);
    // The receiver signs its public key, then its identifier, then the controller's public key.
    // The same concatenation must be rebuilt here, and it is checked against the stored long-term
    // key.
    if (!crypto::ValidateED25519Signature(m_serverLTPK, serverPublicKey + serverIdentifier + m_session->PublicKey(),
                                          subMessage->GetBytes(TlvType::Signature)))
        return StepResult::failure(
            QStringLiteral("Could not validate signature with serverLTPK: %1 and serverUsername: %2")
                .arg(QString::fromLatin1(m_serverLTPK.toHex()), QString::fromUtf8(serverIdentifier)));

    const QByteArray username = m_client.Name().toUtf8();
    // The controller signs the mirror order: its key, its name, the receiver's key. A device with
    // no private key passes an empty array, which fails the 64-byte size check in
    // ED25519Signature.
    Fallible<QByteArray> signature = crypto::ED25519Signature(m_client.PrivateKey().value_or(QByteArray()),
                                                              m_session->PublicKey() + username + serverPublicKey);
    if (!signature)
        return StepResult::failure(signature.error());
    Tlv8Container reply;
    reply.SetBytes(TlvType::Identifier, username);
    reply.SetBytes(TlvType::Signature, *signature);
    Fallible<crypto::SealedMessage> sealed =
        crypto::EncryptAndSeal(m_session->EncryptionKey().view(), "PV-Msg03", reply.BytesBuffer());
    if (!sealed)
        return StepResult::failure(sealed.error());

    Tlv8Container message;
    // Ciphertext followed by tag, the same layout that M2 used.
    message.SetByte(TlvType::State, 3);
    message.SetBytes(TlvType::EncryptedData, sealed->ciphertext + sealed->tag);
    return PairVerifyResult::withNextRequestBody(message.BytesBuffer());
}

StepResult PairVerifyClient::handlePairVerifyStepFinishResponse(const Tlv8Container &response)
{
    // A nonzero Error item is returned as a successful result that carries the code, not as a
    // failure; no session is built.
    if (const std::uint8_t code = response.GetByte(TlvType::Error); code != 0)
        return PairVerifyResult::withErrCode(code);
    // The channel keys come from the X25519 secret itself, not from the key that sealed M2 and M3.
    Result<std::shared_ptr<vividovuvovu::SecureSession>> session =
        newSecureClientSessionFromSharedKey(m_session->SharedKey().view());
    if (!session)
        return StepResult::failure(session.error().localizedDescription());
    return PairVerifyResult::withSecureSession(*session);
}

} // namespace vividovuvovu
