#include "airplay/KSTFairplayController.h"

#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "util/KSTLog.h"

#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace {

KSTError libraryError(const vividovuvovu::Error &error)
{
    return KSTError(error.domain(), error.code(), error.localizedDescription());
}

// A stored pair is usable when it is a pair: the sizes the library expects, the private key ending with the
// public key, and its seed deriving that public key. Anything else fails every pairing until replaced.
bool isUsableKeyPair(const QByteArray &publicKey, const QByteArray &privateKey)
{
    if (publicKey.size() != 32 || privateKey.size() != 64 || privateKey.right(32) != publicKey)
        return false;
    const auto derived = vividovuvovu::crypto::ED25519GenerateKey(QByteArrayView(privateKey).first(32));
    return derived.ok() && derived->publicKey == publicKey;
}

void cleanse(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

} // namespace

KSTFairplayController &KSTFairplayController::sharedInstance()
{
    static KSTFairplayController controller(KSTKeyStore::shared());
    return controller;
}

QString KSTFairplayController::randomIdentifier(const UniformRandom &random)
{
    QStringList parts;
    for (int i = 0; i < 6; ++i) {
        const quint32 number = random ? random(256) : QRandomGenerator::global()->bounded(256u);
        parts << QStringLiteral("%1").arg(number, 2, 16, QLatin1Char('0'));
    }
    return parts.join(QLatin1Char(':'));
}

KSTFairplayController::KSTFairplayController(KSTKeyStore &store, UniformRandom random)
    : m_store(store)
    , m_random(std::move(random))
{
    makeIdentity();
}

KSTFairplayController::~KSTFairplayController()
{
    cleanseKeys();
}

void KSTFairplayController::cleanseKeys()
{
    if (!m_device)
        return;
    // The Device's key bytes are implicitly shared with the copies it hands out; wiping through a shared
    // copy without detaching wipes the Device's own buffer.
    for (std::optional<QByteArray> key : {m_device->PrivateKey(), m_device->PublicKey()}) {
        if (key && !key->isEmpty())
            OPENSSL_cleanse(const_cast<char *>(key->constData()), size_t(key->size()));
    }
    m_device.reset();
}

void KSTFairplayController::storeItem(const QString &service, const QString &account, const QByteArray &value,
                                      const char *what)
{
    KSTError error;
    if (!m_store.set(service, account, value, &error))
        KST_LOG_WARN(KSTLogContextGeneral, this, "Could not store the pairing %s: %s", what,
                     qUtf8Printable(error.localizedDescription()));
}

void KSTFairplayController::makeIdentity()
{
    std::optional<QString> identifier;
    if (std::optional<QByteArray> stored = m_store.get(kIdentifierService, kIdentifierAccount))
        identifier = QString::fromUtf8(*stored);

    if (identifier) {
        std::optional<QByteArray> publicKey = m_store.get(kPublicKeyService, *identifier);
        std::optional<QByteArray> privateKey = m_store.get(kPrivateKeyService, *identifier);
        if (publicKey && privateKey) {
            const bool usable = isUsableKeyPair(*publicKey, *privateKey);
            if (usable)
                m_device = vividovuvovu::NewDevice(*identifier, *publicKey, *privateKey);
            cleanse(*privateKey);
            if (usable)
                return;
            KST_LOG_WARN(KSTLogContextGeneral, this,
                         "The stored pairing keys are not a valid key pair; making a new pair");
        }
    } else {
        identifier = randomIdentifier(m_random);
        storeItem(kIdentifierService, kIdentifierAccount, identifier->toUtf8(), "identifier");
    }

    vividovuvovu::Result<vividovuvovu::Device> device = vividovuvovu::NewDeviceWithRandomKeys(*identifier);
    if (!device.ok()) {
        KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "Device creation error: %s",
                      qUtf8Printable(device.error().localizedDescription()));
        return;
    }
    m_device = std::move(device.value());
    storeItem(kPublicKeyService, *identifier, m_device->PublicKey().value_or(QByteArray()), "public key");
    storeItem(kPrivateKeyService, *identifier, m_device->PrivateKey().value_or(QByteArray()), "private key");
}

bool KSTFairplayController::haveIdentity(KSTError *error)
{
    if (!m_device)
        makeIdentity();
    if (m_device)
        return true;
    if (error)
        *error = KSTError(KSTFairplayControllerErrorDomain, 1, QStringLiteral("No pairing identity"));
    return false;
}

std::unique_ptr<vividovuvovu::PairSetupClient> KSTFairplayController::newSetupClientWithPin(const QString &pin,
                                                                                            KSTError *error)
{
    if (!haveIdentity(error))
        return nullptr;
    vividovuvovu::Result<vividovuvovu::PairSetupClient> client = vividovuvovu::NewSetupClient(*m_device, pin);
    if (!client.ok()) {
        if (error)
            *error = libraryError(client.error());
        return nullptr;
    }
    return std::make_unique<vividovuvovu::PairSetupClient>(std::move(client.value()));
}

std::unique_ptr<vividovuvovu::PairVerifyClient>
KSTFairplayController::newVerifyClientWithServerLTPK(const QByteArray &serverLTPK, KSTError *error)
{
    if (!haveIdentity(error))
        return nullptr;
    vividovuvovu::Result<vividovuvovu::PairVerifyClient> client = vividovuvovu::NewVerifyClient(*m_device, serverLTPK);
    if (!client.ok()) {
        if (error)
            *error = libraryError(client.error());
        return nullptr;
    }
    return std::make_unique<vividovuvovu::PairVerifyClient>(std::move(client.value()));
}
