#pragma once

#include "util/KSTError.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

inline constexpr QLatin1StringView KSTKeychainErrorDomain{"KSTKeychainErrorDomain"};
enum KSTKeychainErrorCode : int {
    KSTKeychainItemNotFoundError = 1,
    KSTKeychainNoAccountError = 2,
    KSTKeychainUnavailableError = 3, // the store cannot be used (no service, unsafe file)
    KSTKeychainFailureError = 4,
    KSTKeychainRefusedError = 5, // the keyring said no: its prompt dismissed, or no collection to keep items in
};

// Generic-password items by service and account. A value that is absent or empty reads as none; setting
// none (or empty) writes nothing and leaves an item as it is. Values are secrets: no implementation logs
// them. Calls are synchronous; the main thread makes them through call(), so that a store whose calls may wait
// for the user (a keyring's prompt) never holds it up.
class KSTKeyStore
{
public:
    virtual ~KSTKeyStore() = default;

    // Runs `work` on this store, then `done` on the main thread. For a store whose calls may wait (the Secret
    // Service) `work` runs on the keychain thread (KSTBackgroundQueues::keychainCalls()), one after another in the
    // order asked, and `done` in a later turn, dropped when `context` is gone by then (or was none); `work` may then
    // touch only the store and what it owns. Other stores run both now. Called on the main thread; the store must
    // outlive the call.
    void call(QObject *context, std::function<void(KSTKeyStore &)> work, std::function<void()> done = {});

    // None with KSTKeychainItemNotFoundError when there is no item.
    virtual std::optional<QByteArray> get(const QString &service, const QString &account,
                                          KSTError *error = nullptr) = 0;
    // Add or replace.
    bool set(const QString &service, const QString &account, const std::optional<QByteArray> &value,
             KSTError *error = nullptr);
    // True also when there was no item.
    virtual bool remove(const QString &service, const QString &account, KSTError *error = nullptr) = 0;

    // The application's store, chosen now: the Secret Service when `sessionBus` answers and
    // org.freedesktop.secrets is owned or activatable there, else the file store. A later failure of the chosen
    // store (a locked keyring) is a failure, never a switch.
    static std::unique_ptr<KSTKeyStore> makeStandard(const QDBusConnection &sessionBus);

protected:
    // True when a call may wait long (for the user to answer a prompt).
    virtual bool mayWait() const { return false; }
    virtual bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) = 0;
    static bool fail(KSTError *error, int code, const QString &text);
};
