#pragma once

#include "airplay/keychain/KSTKeyStore.h"

#include <QDBusConnection>

// Items in the Secret Service's default collection (GNOME Keyring, KWallet) through libsecret, with the
// attributes "service" and "account". Synchronous D-Bus calls that may wait for the user (the service may prompt
// to unlock or to create its collection): the main thread makes them through call(), on the keychain thread. A
// prompt the user dismisses fails with KSTKeychainRefusedError. Holds no state: any thread may call.
class KSTSecretServiceKeyStore final : public KSTKeyStore
{
public:
    // `sessionBus` answers and org.freedesktop.secrets is owned or activatable there.
    static bool isServiceAvailable(const QDBusConnection &sessionBus);

    std::optional<QByteArray> get(const QString &service, const QString &account, KSTError *error = nullptr) override;
    bool remove(const QString &service, const QString &account, KSTError *error = nullptr) override;

protected:
    bool mayWait() const override { return true; }
    bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) override;
};
