#include "airplay/keychain/KSTKeyStore.h"

#include "airplay/keychain/KSTFileKeyStore.h"
#include "airplay/keychain/KSTSecretServiceKeyStore.h"
#include "util/KSTBackgroundQueues.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QPointer>

void KSTKeyStore::call(QObject *context, std::function<void(KSTKeyStore &)> work, std::function<void()> done)
{
    if (!mayWait()) {
        work(*this);
        if (done)
            done();
        return;
    }
    // The worker cannot know whether the context still exists when the call ends: the guard, made here on the main
    // thread, is read there only.
    KSTBackgroundQueues::shared().keychainCalls().addOperationWithBlock(
        [this, work = std::move(work), guard = QPointer<QObject>(context), done = std::move(done)] {
            work(*this);
            if (done) {
                KSTMainThread::post([guard, done] {
                    if (guard)
                        done();
                });
            }
        });
}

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

std::unique_ptr<KSTKeyStore> KSTKeyStore::makeStandard(const QDBusConnection &sessionBus)
{
    if (KSTSecretServiceKeyStore::isServiceAvailable(sessionBus)) {
        KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: Secret Service");
        return std::make_unique<KSTSecretServiceKeyStore>();
    }
    KST_LOG_INFO(KSTLogContextGeneral, nullptr, "Keychain: file store (no Secret Service on the session bus)");
    return std::make_unique<KSTFileKeyStore>(KSTFileKeyStore::defaultFolder());
}
