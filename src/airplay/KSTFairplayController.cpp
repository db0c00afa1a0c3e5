/*
 * Reads this computer's pairing identity (an identifier and an Ed25519 key pair) from a key store,
 * or makes and stores a new one, and builds the library's setup and verify clients from it.
 * prepareIdentity queues every caller; only the first starts makeIdentity through
 * KSTKeyStore::call. identityMade then keeps the device and answers each queued caller with the
 * same outcome. The client factories work only once a device is held. Private key bytes read from
 * the store are wiped after use, and the device's key bytes are wiped on destruction.
 */
#include "airplay/KSTFairplayController.h"

#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "util/KSTLog.h"

#include <QRandomGenerator>

#include <tuple>

#include <openssl/crypto.h>

namespace {

// Keeps the library's domain, code and text, so callers see library failures in the library's own
// domain.
KSTError libraryError(const vividovuvovu::Error &error)
{
    return KSTError(error.domain(), error.code(), error.localizedDescription());
}

// A stored pair is usable when it is a pair: the sizes the library expects, the private key ending with the
// public key, and its seed deriving that public key. Anything else fails every pairing until replaced.
bool isUsableKeyPair(const QByteArray &publicKey, const QByteArray &privateKey)
{
    // For example, a 64-byte private key whose last 32 bytes differ from the stored public key
    // fails here, before any derivation.
    if (publicKey.size() != 32 || privateKey.size() != 64 || privateKey.right(32) != publicKey)
        return false;
    // The first 32 bytes are the seed: the pair is usable only if the public key derived from them
    // equals the stored one.
    const auto derived = vividovuvovu::crypto::ED25519GenerateKey(QByteArrayView(privateKey).first(32));
    return derived.ok() && derived->publicKey == publicKey;
}

void cleanse(QByteArray &bytes)
{
    // An empty array has nothing to wipe.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

} // namespace

// Six numbers below 256, each written as two zero-padded lowercase hex digits and joined by
// colons: 10, 255, 0, 1, 2, 171 give "0a:ff:00:01:02:ab". With no generator given, the global one
// is used.
QString KSTFairplayController::randomIdentifier(const UniformRandom &random)
{
    QStringList parts;
    for (int i = 0; i < 6; ++i) {
        const quint32 number = random ? random(256) : QRandomGenerator::global()->bounded(256u);
        parts << QStringLiteral("%1").arg(number, 2, 16, QLatin1Char('0'));
    }
    return parts.join(QLatin1Char(':'));
}

KSTFairplayController::KSTFairplayController(KSTKeyStore &store, UniformRandom random, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_random(std::move(random))
{
}

KSTFairplayController::~KSTFairplayController()
{
    cleanseKeys();
}

void KSTFairplayController::cleanseKeys()
{
    // Without an identity there are no key bytes to wipe.
    if (!m_device)
        return;
    // The Device's key bytes are implicitly shared with the copies it hands out; wiping through a shared
    // copy without detaching wipes the Device's own buffer.
    for (std::optional<QByteArray> key : {m_device->PrivateKey(), m_device->PublicKey()}) {
        if (key && !key->isEmpty())
            OPENSSL_cleanse(const_cast<char *>(key->constData()), size_t(key->size()));
    }
    // After this, haveIdentity fails until a new identity is made.
    m_device.reset();
}

void KSTFairplayController::prepareIdentity(QObject *context, Ready ready)
{
    // Every request joins the list first, so that identityMade answers it together with any
    // others.
    m_waiting.emplace_back(context, std::move(ready));
    // An identity is already held: the caller is answered now, synchronously, with no error.
    if (m_device) {
        identityMade({});
        return;
    }
    // A make is already running: this request only waits for its answer.
    if (std::exchange(m_making, true))
        return;
    // The work and the completion run as separate calls, so the result travels through a shared
    // holder. The generator is copied so the work never touches the controller.
    auto made = std::make_shared<Identity>();
    m_store.call(
        this, [made, random = m_random](KSTKeyStore &store) { *made = makeIdentity(store, random); },
        [this, made] { identityMade(std::move(*made)); });
}

void KSTFairplayController::identityMade(Identity identity)
{
    // Cleared before any answer, so a ready call that asks again after a failure starts a new
    // make.
    m_making = false;
    // A failed make keeps any device already held.
    if (identity.device)
        m_device = std::move(identity.device);
    // An error reaches the callers only when there is still no device, for example a refused
    // keyring prompt.
    const std::optional<KSTError> error = m_device ? std::nullopt : identity.error;
    // A ready call may ask again or release its context: each is taken from the list before it runs.
    while (!m_waiting.empty()) {
        auto [context, ready] = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        // The QPointer is null once its object is destroyed, or when no context was given; that
        // caller is skipped.
        if (context && ready)
            ready(error);
    }
}

namespace {

// A key-store write whose outcome counts only when the user refused the keyring; other failures are logged.
std::optional<KSTError> storeItem(KSTKeyStore &store, const QString &service, const QString &account,
                                  const QByteArray &value, const char *what)
{
    KSTError error;
    // Success, or any failure other than a refusal, lets the identity be used in this run.
    if (store.set(service, account, value, &error))
        return std::nullopt;
    KST_LOG_WARN(KSTLogContextGeneral, nullptr, "Could not store the pairing %s: %s", what,
                 qUtf8Printable(error.localizedDescription()));
    return error.is(KSTKeychainErrorDomain, KSTKeychainRefusedError) ? std::optional(error) : std::nullopt;
}

// A read the user refused (a dismissed unlock prompt) fails the identity: making a new one would undo every
// pairing.
bool refused(const KSTError &error)
{
    return error.is(KSTKeychainErrorDomain, KSTKeychainRefusedError);
}

} // namespace

KSTFairplayController::Identity KSTFairplayController::makeIdentity(KSTKeyStore &store, const UniformRandom &random)
{
    KSTError error;
    std::optional<QString> identifier;
    // A missing identifier that was not refused leads to a new identifier below.
    if (std::optional<QByteArray> stored = store.get(kIdentifierService, kIdentifierAccount, &error))
        identifier = QString::fromUtf8(*stored);
    else if (refused(error))
        return {std::nullopt, error};

    if (identifier) {
        // Missing keys that were not refused fall through to a new key pair under the same
        // identifier.
        std::optional<QByteArray> publicKey = store.get(kPublicKeyService, *identifier, &error);
        if (!publicKey && refused(error))
            return {std::nullopt, error};
        std::optional<QByteArray> privateKey = store.get(kPrivateKeyService, *identifier, &error);
        if (!privateKey && refused(error))
            return {std::nullopt, error};
        if (publicKey && privateKey) {
            // Checked before the wipe below, which overwrites the private key bytes.
            const bool usable = isUsableKeyPair(*publicKey, *privateKey);
            Identity identity;
            if (usable)
                identity.device = vividovuvovu::NewDevice(*identifier, *publicKey, *privateKey);
            // The read copy is wiped whether the pair is usable or not.
            cleanse(*privateKey);
            if (usable)
                return identity;
            KST_LOG_WARN(KSTLogContextGeneral, nullptr,
                         "The stored pairing keys are not a valid key pair; making a new pair");
        }
    } else {
        // The identifier is stored before the keys. If the user refuses, no identity is made and
        // nothing further is written.
        identifier = randomIdentifier(random);
        if (std::optional<KSTError> refusal =
                storeItem(store, kIdentifierService, kIdentifierAccount, identifier->toUtf8(), "identifier"))
            return {std::nullopt, refusal};
    }

    // Reached with a new identifier, or with a kept identifier whose keys were missing or
    // unusable.
    vividovuvovu::Result<vividovuvovu::Device> device = vividovuvovu::NewDeviceWithRandomKeys(*identifier);
    if (!device.ok()) {
        KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "Device creation error: %s",
                      qUtf8Printable(device.error().localizedDescription()));
        return {std::nullopt, libraryError(device.error())};
    }
    Identity identity{std::move(device.value()), std::nullopt};
    // The public key is stored first, then the private one. A refusal of either gives no identity.
    // A key the device lacks is stored as empty bytes.
    for (const auto &[service, key, what] :
         {std::tuple{kPublicKeyService, identity.device->PublicKey(), "public key"},
          std::tuple{kPrivateKeyService, identity.device->PrivateKey(), "private key"}}) {
        if (std::optional<KSTError> refusal = storeItem(store, service, *identifier, key.value_or(QByteArray()), what))
            return {std::nullopt, refusal};
    }
    return identity;
}

bool KSTFairplayController::haveIdentity(KSTError *error) const
{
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
    // Built from the held device. The caller owns the returned client.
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
    // Same path as the setup client, with the receiver's long-term public key in place of a PIN.
    vividovuvovu::Result<vividovuvovu::PairVerifyClient> client = vividovuvovu::NewVerifyClient(*m_device, serverLTPK);
    if (!client.ok()) {
        if (error)
            *error = libraryError(client.error());
        return nullptr;
    }
    return std::make_unique<vividovuvovu::PairVerifyClient>(std::move(client.value()));
}
