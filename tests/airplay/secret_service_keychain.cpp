// The Secret Service store against a real gnome-keyring on a private session bus (run_with_keyring.sh):
// the item table, and the process's store choosing it.
#include "airplay/keychain/KSTSecretServiceKeyStore.h"

#include "support/key_store_checks.h"

#include <QTest>

class TestSecretServiceKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The daemon registers its name shortly after it starts.
        QTRY_VERIFY_WITH_TIMEOUT(KSTSecretServiceKeyStore::isServiceAvailable(QDBusConnection::sessionBus()), 10000);
    }

    void itemTable()
    {
        KSTSecretServiceKeyStore store;
        checkKeyStoreItems(store);
    }

    void standardStoreIsTheSecretService()
    {
        QVERIFY(
            dynamic_cast<KSTSecretServiceKeyStore *>(KSTKeyStore::makeStandard(QDBusConnection::sessionBus()).get()));
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceKeychain)
#include "secret_service_keychain.moc"
