#pragma once

#include "util/KSTError.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <optional>

inline constexpr QLatin1StringView KSTKeychainErrorDomain{"KSTKeychainErrorDomain"};
enum KSTKeychainErrorCode : int {
    KSTKeychainItemNotFoundError = 1,
    KSTKeychainNoAccountError = 2,
    KSTKeychainUnavailableError = 3, // the store cannot be used (no service, unsafe file)
    KSTKeychainFailureError = 4,
};

// Generic-password items by service and account. A value that is absent or empty reads as none; setting
// none (or empty) writes nothing and leaves an item as it is. Values are secrets: no implementation logs
// them. Main thread; calls are synchronous.
class KSTKeyStore
{
public:
    virtual ~KSTKeyStore() = default;

    // None with KSTKeychainItemNotFoundError when there is no item.
    virtual std::optional<QByteArray> get(const QString &service, const QString &account,
                                          KSTError *error = nullptr) = 0;
    // Add or replace.
    bool set(const QString &service, const QString &account, const std::optional<QByteArray> &value,
             KSTError *error = nullptr);
    // True also when there was no item.
    virtual bool remove(const QString &service, const QString &account, KSTError *error = nullptr) = 0;

    // The process's store, chosen once: the Secret Service when the session bus answers and
    // org.freedesktop.secrets is owned or activatable, else the file store. A later failure of the chosen
    // store (a locked keyring) is a failure, never a switch.
    static KSTKeyStore &shared();

protected:
    virtual bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) = 0;
    static bool fail(KSTError *error, int code, const QString &text);
};
