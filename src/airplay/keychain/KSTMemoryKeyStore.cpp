#include "airplay/keychain/KSTMemoryKeyStore.h"

std::optional<QByteArray> KSTMemoryKeyStore::get(const QString &service, const QString &account, KSTError *error)
{
    if (m_failsReads) {
        fail(error, KSTKeychainFailureError, QStringLiteral("Injected read failure"));
        return std::nullopt;
    }
    const QByteArray value = m_items.value({service, account});
    if (value.isEmpty()) {
        fail(error, KSTKeychainItemNotFoundError, QStringLiteral("Item not found"));
        return std::nullopt;
    }
    return value;
}

bool KSTMemoryKeyStore::store(const QString &service, const QString &account, const QByteArray &value, KSTError *error)
{
    if (m_writeFailure)
        return fail(error, *m_writeFailure, QStringLiteral("Injected write failure"));
    ++m_writeCount;
    // A deep copy, as a real store makes: callers may wipe their key buffers afterwards.
    m_items.insert({service, account}, QByteArray(value.constData(), value.size()));
    return true;
}

bool KSTMemoryKeyStore::remove(const QString &service, const QString &account, KSTError *error)
{
    if (m_writeFailure)
        return fail(error, *m_writeFailure, QStringLiteral("Injected write failure"));
    m_items.remove({service, account});
    return true;
}
