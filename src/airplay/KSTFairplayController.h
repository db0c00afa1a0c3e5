#pragma once

#include "airplay/keychain/KSTKeyStore.h"
#include "airplay/vividovuvovu/Device.h"
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"
#include "util/KSTError.h"

#include <QLatin1StringView>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

inline constexpr QLatin1StringView KSTFairplayControllerErrorDomain{"KSTFairplayControllerErrorDomain"};

// This computer's pairing identity towards AirPlay receivers: an identifier ("xx:xx:xx:xx:xx:xx") and an
// Ed25519 key pair kept in a key store, so that receivers paired once recognise the computer in later runs.
// Factory of the pairing library's setup and verify clients. The identity is made when it is first needed
// (prepareIdentity), its key-store calls through KSTKeyStore::call, so that a keyring that prompts the user never
// holds up the main thread. Main thread; the library calls are synchronous.
//
// The application makes one over its key store and hands it, through the discovery manager and the devices, to
// every AirPlay session; it must outlive them. One serves the whole process because the identity is the computer's,
// not a session's: it is read (or made) once a run, perhaps after a keyring prompt, and kept for every later
// session, and requests made meanwhile wait for that one answer, so the user meets one prompt, not one a session.
// Tests make their own.
//
// Keychain items: "com.norva.kestro.fairplay.identifier"/"fairplay" holds the identifier; ".public" (32
// bytes) and ".private" (64 bytes, seed ‖ public key) hold the keys under the identifier as account. Stored
// keys are checked (sizes, the private key ending with the public one, the seed deriving it); keys that fail
// are replaced by a new pair under the same identifier. Key bytes never reach a log or an error text.
class KSTFairplayController final : public QObject
{
    Q_OBJECT

public:
    // Uniform integer below the bound, for the identifier's six numbers.
    using UniformRandom = std::function<quint32(quint32 bound)>;
    // Told whether the identity exists: none when it does, else why not.
    using Ready = std::function<void(const std::optional<KSTError> &error)>;

    static inline const QString kIdentifierService = QStringLiteral("com.norva.kestro.fairplay.identifier");
    static inline const QString kIdentifierAccount = QStringLiteral("fairplay");
    static inline const QString kPublicKeyService = QStringLiteral("com.norva.kestro.fairplay.public");
    static inline const QString kPrivateKeyService = QStringLiteral("com.norva.kestro.fairplay.private");

    static QString randomIdentifier(const UniformRandom &random = {});

    // Makes no identity yet. `store` must outlive the controller.
    explicit KSTFairplayController(KSTKeyStore &store, UniformRandom random = {}, QObject *parent = nullptr);
    ~KSTFairplayController() override;

    // Makes the identity unless there is one, then calls `ready` on the main thread, once, unless `context` is gone
    // by then (or none): at once with a store that does not wait, else when the keychain thread has answered.
    // Requests made meanwhile wait for the same answer. A prompt the user dismissed gives no identity and
    // KSTKeychainRefusedError; the next request asks again.
    void prepareIdentity(QObject *context, Ready ready);
    const std::optional<vividovuvovu::Device> &device() const { return m_device; }

    // Owned by the caller. Without an identity (prepareIdentity not done, or failed): none with "No pairing
    // identity" (the library is not called). Library failures arrive in its domain.
    std::unique_ptr<vividovuvovu::PairSetupClient> newSetupClientWithPin(const QString &pin, KSTError *error = nullptr);
    std::unique_ptr<vividovuvovu::PairVerifyClient> newVerifyClientWithServerLTPK(const QByteArray &serverLTPK,
                                                                                  KSTError *error = nullptr);

private:
    struct Identity
    {
        std::optional<vividovuvovu::Device> device;
        std::optional<KSTError> error;
    };

    // Reads or makes the identity with the store's synchronous calls (on the thread KSTKeyStore::call picks).
    static Identity makeIdentity(KSTKeyStore &store, const UniformRandom &random);
    bool haveIdentity(KSTError *error) const;
    void identityMade(Identity identity);
    void cleanseKeys();

    KSTKeyStore &m_store;
    UniformRandom m_random;
    std::optional<vividovuvovu::Device> m_device;
    bool m_making = false;
    std::vector<std::pair<QPointer<QObject>, Ready>> m_waiting;
};
