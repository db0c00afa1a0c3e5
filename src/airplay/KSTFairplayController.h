#pragma once

#include "airplay/keychain/KSTKeyStore.h"
#include "airplay/vividovuvovu/Device.h"
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"
#include "util/KSTError.h"

#include <QLatin1StringView>

#include <functional>
#include <memory>
#include <optional>

inline constexpr QLatin1StringView KSTFairplayControllerErrorDomain{"KSTFairplayControllerErrorDomain"};

// This computer's pairing identity towards AirPlay receivers: an identifier ("xx:xx:xx:xx:xx:xx") and an
// Ed25519 key pair kept in a key store, so that receivers paired once recognise the computer in later runs.
// Factory of the pairing library's setup and verify clients. Main thread; the library calls are synchronous.
//
// Keychain items: "com.norva.kestro.fairplay.identifier"/"fairplay" holds the identifier; ".public" (32
// bytes) and ".private" (64 bytes, seed ‖ public key) hold the keys under the identifier as account. Stored
// keys are checked (sizes, the private key ending with the public one, the seed deriving it); keys that fail
// are replaced by a new pair under the same identifier. Key bytes never reach a log or an error text.
class KSTFairplayController final
{
public:
    // Uniform integer below the bound, for the identifier's six numbers.
    using UniformRandom = std::function<quint32(quint32 bound)>;

    static inline const QString kIdentifierService = QStringLiteral("com.norva.kestro.fairplay.identifier");
    static inline const QString kIdentifierAccount = QStringLiteral("fairplay");
    static inline const QString kPublicKeyService = QStringLiteral("com.norva.kestro.fairplay.public");
    static inline const QString kPrivateKeyService = QStringLiteral("com.norva.kestro.fairplay.private");

    // The process's controller on KSTKeyStore::shared(), made on first use.
    static KSTFairplayController &sharedInstance();
    static QString randomIdentifier(const UniformRandom &random = {});

    // Makes the identity at once. `store` must outlive the controller.
    explicit KSTFairplayController(KSTKeyStore &store, UniformRandom random = {});
    ~KSTFairplayController();
    KSTFairplayController(const KSTFairplayController &) = delete;
    KSTFairplayController &operator=(const KSTFairplayController &) = delete;

    const std::optional<vividovuvovu::Device> &device() const { return m_device; }

    // Owned by the caller. Without an identity the identity is made again first; when that fails too, none
    // with "No pairing identity" (the library is not called). Library failures arrive in its domain.
    std::unique_ptr<vividovuvovu::PairSetupClient> newSetupClientWithPin(const QString &pin, KSTError *error = nullptr);
    std::unique_ptr<vividovuvovu::PairVerifyClient> newVerifyClientWithServerLTPK(const QByteArray &serverLTPK,
                                                                                  KSTError *error = nullptr);

private:
    void makeIdentity();
    bool haveIdentity(KSTError *error);
    void storeItem(const QString &service, const QString &account, const QByteArray &value, const char *what);
    void cleanseKeys();

    KSTKeyStore &m_store;
    UniformRandom m_random;
    std::optional<vividovuvovu::Device> m_device;
};
