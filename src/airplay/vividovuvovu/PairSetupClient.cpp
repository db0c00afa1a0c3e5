#include "airplay/vividovuvovu/PairSetupClient.h"

#include "airplay/vividovuvovu/crypto/ChaCha20Poly1305.h"
#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/pair/Names.h"
#include "airplay/vividovuvovu/pair/SetupClientSession.h"
#include "airplay/vividovuvovu/util/Tlv8.h"

namespace vividovuvovu {

using util::Tlv8Container;
using util::TlvType;

namespace {

constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kServerPublicSize = 384;
constexpr qsizetype kLongTermKeySize = 32;

using StepResult = Fallible<PairSetupResult>;

} // namespace

PairSetupResult PairSetupResult::withErrCode(errCode code)
{
    PairSetupResult result;
    result.m_errCode = code;
    return result;
}

PairSetupResult PairSetupResult::withNextRequestBody(QByteArray body)
{
    PairSetupResult result;
    result.m_nextRequestBody = std::move(body);
    return result;
}

PairSetupResult PairSetupResult::withServer(QString username, QByteArray longTermPublicKey)
{
    PairSetupResult result;
    result.m_serverUsername = std::move(username);
    result.m_serverLTPK = std::move(longTermPublicKey);
    return result;
}

std::optional<QByteArray> PairSetupResult::NextRequestBody() const
{
    return absentIfEmpty(m_nextRequestBody);
}

std::optional<QByteArray> PairSetupResult::ServerLTPK() const
{
    return absentIfEmpty(m_serverLTPK);
}

PairSetupClient::PairSetupClient(Device client, std::unique_ptr<pair::SetupClientSession> session)
    : m_client(std::move(client))
    , m_session(std::move(session))
{
}

PairSetupClient::PairSetupClient(PairSetupClient &&) noexcept = default;
PairSetupClient &PairSetupClient::operator=(PairSetupClient &&) noexcept = default;
PairSetupClient::~PairSetupClient() = default;

Result<PairSetupClient> NewSetupClient(const Device &client, const QString &pin)
{
    Fallible<std::unique_ptr<pair::SetupClientSession>> session =
        pair::SetupClientSession::NewSetupClientSession(QStringLiteral("Pair-Setup"), pin);
    if (!session)
        return Result<PairSetupClient>::failure(Error(session.error()));
    return PairSetupClient(client, std::move(*session));
}

QByteArray PairSetupClient::InitialPairingRequest() const
{
    Tlv8Container message;
    message.SetByte(TlvType::Method, 0);
    message.SetByte(TlvType::State, 1);
    return message.BytesBuffer();
}

Result<PairSetupResult> PairSetupClient::HandleResponse(QByteArrayView body)
{
    Fallible<Tlv8Container> response = Tlv8Container::NewTLV8ContainerFromReader(body);
    if (!response)
        return Result<PairSetupResult>::failure(Error(response.error()));
    if (const std::uint8_t method = response->GetByte(TlvType::Method); method != 0)
        return Result<PairSetupResult>::failure(
            Error(QStringLiteral("Invalid pairing method %1.").arg(pair::PairMethodType(method))));
    if (const std::uint8_t code = response->GetByte(TlvType::Error); code != 0)
        return PairSetupResult::withErrCode(code);

    const int state = response->GetByte(TlvType::State);
    const bool inOrder = (state == 2) || (state == 4 && m_completedStep == 2) || (state == 6 && m_completedStep == 4);
    if (!inOrder)
        return Result<PairSetupResult>::failure(
            Error(QStringLiteral("Invalid pairing step %1.").arg(pair::PairStepType(state))));
    StepResult step = state == 2 ? handlePairStepStartResponse(*response)
        : state == 4             ? handlePairStepVerifyResponse(*response)
                                 : handleKeyExchange(*response);
    // A failed step changes nothing the next steps rely on: K and the proofs are replaced only whole.
    if (!step)
        return Result<PairSetupResult>::failure(Error(step.error()));
    m_completedStep = state;
    return std::move(*step);
}

StepResult PairSetupClient::handlePairStepStartResponse(const Tlv8Container &response)
{
    const QByteArray salt = response.GetBytes(TlvType::Salt);
    if (salt.size() != kSaltSize)
        return StepResult::failure(QStringLiteral("Salt is invalid (%1 bytes)").arg(salt.size()));
    const QByteArray serverPublic = response.GetBytes(TlvType::PublicKey);
    if (serverPublic.size() != kServerPublicSize)
        return StepResult::failure(QStringLiteral("B is invalid (%1 bytes)").arg(serverPublic.size()));
    if (Failure failure = m_session->GenerateKeys(salt, serverPublic))
        return StepResult::failure(*failure);

    Tlv8Container message;
    message.SetByte(TlvType::Method, 0);
    message.SetByte(TlvType::State, 3);
    message.SetBytes(TlvType::PublicKey, m_session->PublicKey());
    message.SetBytes(TlvType::Proof, m_session->Proof());
    return PairSetupResult::withNextRequestBody(message.BytesBuffer());
}

StepResult PairSetupClient::handlePairStepVerifyResponse(const Tlv8Container &response)
{
    const QByteArray proof = response.GetBytes(TlvType::Proof);
    if (!m_session->IsServerProofValid(proof))
        return StepResult::failure(QStringLiteral("M2 %1 is invalid").arg(QString::fromLatin1(proof.toHex())));
    if (Failure failure = m_session->SetupEncryptionKey("Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info"))
        return StepResult::failure(*failure);
    Fallible<crypto::SecretBytes<32>> signingValue =
        m_session->DeriveFromSessionKey("Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    if (!signingValue)
        return StepResult::failure(signingValue.error());

    const QByteArray username = m_client.Name().toUtf8();
    const QByteArray publicKey = m_client.PublicKey().value_or(QByteArray());
    QByteArray signedMessage = signingValue->view().toByteArray() + username + publicKey;
    Fallible<QByteArray> signature =
        crypto::ED25519Signature(m_client.PrivateKey().value_or(QByteArray()), signedMessage);
    crypto::cleanse(signedMessage);
    if (!signature)
        return StepResult::failure(signature.error());

    Tlv8Container subMessage;
    subMessage.SetBytes(TlvType::Identifier, username);
    subMessage.SetBytes(TlvType::PublicKey, publicKey);
    subMessage.SetBytes(TlvType::Signature, *signature);
    Fallible<crypto::SealedMessage> sealed =
        crypto::EncryptAndSeal(m_session->EncryptionKey().view(), "PS-Msg05", subMessage.BytesBuffer());
    if (!sealed)
        return StepResult::failure(sealed.error());

    Tlv8Container message;
    message.SetByte(TlvType::Method, 0);
    message.SetByte(TlvType::State, 5);
    message.SetBytes(TlvType::EncryptedData, sealed->ciphertext + sealed->tag);
    return PairSetupResult::withNextRequestBody(message.BytesBuffer());
}

StepResult PairSetupClient::handleKeyExchange(const Tlv8Container &response)
{
    const QByteArray data = response.GetBytes(TlvType::EncryptedData);
    if (data.size() < crypto::kTagSize)
        return StepResult::failure(QStringLiteral("EncryptedData too short (%1 bytes)").arg(data.size()));
    Fallible<QByteArray> plaintext =
        crypto::DecryptAndVerify(m_session->EncryptionKey().view(), "PS-Msg06",
                                 data.first(data.size() - crypto::kTagSize), data.last(crypto::kTagSize));
    if (!plaintext)
        return StepResult::failure(plaintext.error());
    Fallible<Tlv8Container> subMessage = Tlv8Container::NewTLV8ContainerFromReader(*plaintext);
    if (!subMessage)
        return StepResult::failure(subMessage.error());

    // The receiver's key is stored and trusted by every later pair-verify, so it is checked here: a
    // wrong size, a missing identifier or a signature that does not verify ends the pairing.
    const QByteArray identifier = subMessage->GetBytes(TlvType::Identifier);
    const QByteArray longTermKey = subMessage->GetBytes(TlvType::PublicKey);
    if (longTermKey.size() != kLongTermKeySize)
        return StepResult::failure(QStringLiteral("Invalid server long-term key size %1").arg(longTermKey.size()));
    if (identifier.isEmpty())
        return StepResult::failure(QStringLiteral("Missing server identifier"));
    Fallible<crypto::SecretBytes<32>> accessoryValue =
        m_session->DeriveFromSessionKey("Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
    if (!accessoryValue)
        return StepResult::failure(accessoryValue.error());
    QByteArray signedMessage = accessoryValue->view().toByteArray() + identifier + longTermKey;
    const bool signatureValid =
        crypto::ValidateED25519Signature(longTermKey, signedMessage, subMessage->GetBytes(TlvType::Signature));
    crypto::cleanse(signedMessage);
    if (!signatureValid)
        return StepResult::failure(
            QStringLiteral("Could not validate signature of server %1").arg(QString::fromUtf8(identifier)));
    return PairSetupResult::withServer(QString::fromUtf8(identifier), longTermKey);
}

} // namespace vividovuvovu
