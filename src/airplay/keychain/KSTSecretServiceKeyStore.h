#pragma once

#include "airplay/keychain/KSTKeyStore.h"

// Items in the Secret Service's default collection (GNOME Keyring, KWallet) through libsecret, with the
// attributes "service" and "account". Synchronous D-Bus calls on the main thread: one short call per item,
// made only when a session pairs.
class KSTSecretServiceKeyStore final : public KSTKeyStore
{
public:
    // The session bus answers and org.freedesktop.secrets is owned or activatable.
    static bool isServiceAvailable();

    std::optional<QByteArray> get(const QString &service, const QString &account, KSTError *error = nullptr) override;
    bool remove(const QString &service, const QString &account, KSTError *error = nullptr) override;

protected:
    bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) override;
};
