#include "airplay/keychain/KeyStore.h"

#include "airplay/keychain/FileKeyStore.h"
#include "airplay/keychain/SecretServiceKeyStore.h"
#include "util/KSTLog.h"

bool KeyStore::set(const QString &service, const QString &account, const std::optional<QByteArray> &value,
                   KSTError *error)
{
    if (!value || value->isEmpty())
        return true;
    if (account.isEmpty())
        return fail(error, KSTKeychainNoAccountError, QStringLiteral("No account given"));
    return store(service, account, *value, error);
}

bool KeyStore::fail(KSTError *error, int code, const QString &text)
{
    if (error)
        *error = KSTError(KSTKeychainErrorDomain, code, text);
    return false;
}

KeyStore &KeyStore::shared()
{
    static KeyStore *const chosen = []() -> KeyStore * {
        if (SecretServiceKeyStore::isServiceAvailable()) {
            KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: Secret Service");
            return new SecretServiceKeyStore;
        }
        KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: file store (no Secret Service on the session bus)");
        return new FileKeyStore(FileKeyStore::defaultFolder());
    }();
    return *chosen;
}
