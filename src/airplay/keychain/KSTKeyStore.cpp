#include "airplay/keychain/KSTKeyStore.h"

#include "airplay/keychain/KSTFileKeyStore.h"
#include "airplay/keychain/KSTSecretServiceKeyStore.h"
#include "util/KSTLog.h"

bool KSTKeyStore::set(const QString &service, const QString &account, const std::optional<QByteArray> &value,
                      KSTError *error)
{
    if (!value || value->isEmpty())
        return true;
    if (account.isEmpty())
        return fail(error, KSTKeychainNoAccountError, QStringLiteral("No account given"));
    return store(service, account, *value, error);
}

bool KSTKeyStore::fail(KSTError *error, int code, const QString &text)
{
    if (error)
        *error = KSTError(KSTKeychainErrorDomain, code, text);
    return false;
}

KSTKeyStore &KSTKeyStore::shared()
{
    static KSTKeyStore *const chosen = []() -> KSTKeyStore * {
        if (KSTSecretServiceKeyStore::isServiceAvailable()) {
            KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: Secret Service");
            return new KSTSecretServiceKeyStore;
        }
        KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: file store (no Secret Service on the session bus)");
        return new KSTFileKeyStore(KSTFileKeyStore::defaultFolder());
    }();
    return *chosen;
}
