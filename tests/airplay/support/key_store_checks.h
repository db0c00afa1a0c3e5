#pragma once

#include "airplay/keychain/KSTKeyStore.h"

#include <QTest>

// The item table every key store must pass: get, add-or-replace, delete; absent or empty reads as none;
// setting none writes nothing; 64 binary bytes come back intact. Services are prefixed so that a shared
// store (a real keyring) keeps the runs apart.
inline void checkKeyStoreItems(KSTKeyStore &keys, const QString &prefix = QStringLiteral("kestro-test"))
{
    const QString svc = prefix + ".svc", other = prefix + ".other", bin = prefix + ".bin";
    QByteArray binary(64, '\0');
    for (int i = 0; i < 64; ++i)
        binary[i] = char(255 - i * 4);

    KSTError error;
    QVERIFY(!keys.get(svc, "acct", &error));
    QCOMPARE(error.domain(), QString(KSTKeychainErrorDomain));
    QCOMPARE(error.code(), KSTKeychainItemNotFoundError);

    QVERIFY(keys.set(svc, "acct", QByteArray("first")));
    QCOMPARE(keys.get(svc, "acct"), QByteArray("first"));
    QVERIFY(keys.set(svc, "acct", QByteArray("second"))); // add or replace
    QCOMPARE(keys.get(svc, "acct"), QByteArray("second"));
    QVERIFY(!keys.get(svc, "other"));
    QVERIFY(!keys.get(other, "acct"));

    QVERIFY(keys.set(svc, "acct", std::nullopt)); // writes nothing
    QVERIFY(keys.set(svc, "acct", QByteArray()));
    QCOMPARE(keys.get(svc, "acct"), QByteArray("second"));

    QVERIFY(keys.set(bin, "acct", binary));
    QCOMPARE(keys.get(bin, "acct"), binary);

    QVERIFY(!keys.set(svc, "", QByteArray("x"), &error));
    QCOMPARE(error.code(), KSTKeychainNoAccountError);

    QVERIFY(keys.remove(svc, "acct"));
    QVERIFY(!keys.get(svc, "acct"));
    QVERIFY(keys.remove(svc, "acct"));
    QCOMPARE(keys.get(bin, "acct"), binary);
    QVERIFY(keys.remove(bin, "acct"));
}
