#pragma once

#include "airplay/keychain/KSTKeyStore.h"

#include <QHash>
#include <QPair>

// Items in memory, for tests; failures can be switched on to see how callers cope.
class KSTMemoryKeyStore final : public KSTKeyStore
{
public:
    std::optional<QByteArray> get(const QString &service, const QString &account, KSTError *error = nullptr) override;
    bool remove(const QString &service, const QString &account, KSTError *error = nullptr) override;

    void setFailsReads(bool fails) { m_failsReads = fails; }
    void setFailsWrites(bool fails)
    {
        m_writeFailure = fails ? std::optional(int(KSTKeychainFailureError)) : std::nullopt;
    }
    // Writes fail with this KSTKeychainErrorDomain code (KSTKeychainRefusedError: the user refused).
    void setWriteFailure(std::optional<int> code) { m_writeFailure = code; }
    int writeCount() const { return m_writeCount; }
    const QHash<QPair<QString, QString>, QByteArray> &items() const { return m_items; }
    QHash<QPair<QString, QString>, QByteArray> &items() { return m_items; }

protected:
    bool store(const QString &service, const QString &account, const QByteArray &value, KSTError *error) override;

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
    bool m_failsReads = false;
    std::optional<int> m_writeFailure;
    int m_writeCount = 0;
};
