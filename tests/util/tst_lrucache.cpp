/*
 * Checks the cache's eviction rules. Entries leave in least recently used order, and both reads
 * and replacements count as use. A count limit and a cost limit each hold after every insert. The
 * eviction callback runs after the entry is gone and may call back into the cache.
 */
#include "util/KSTLruCache.h"

#include <QRandomGenerator>
#include <QString>
#include <QTest>

class TestLruCache : public QObject
{
    Q_OBJECT

private slots:
    void leastRecentlyUsedGoesFirst()
    {
        KSTLruCache<QString, int> cache(3);
        QStringList evicted;
        cache.setEvictionCallback([&](const QString &key, const int &) { evicted.append(key); });
        cache.insert(QStringLiteral("a"), 1);
        cache.insert(QStringLiteral("b"), 2);
        cache.insert(QStringLiteral("c"), 3);
        QCOMPARE(cache.value(QStringLiteral("a")), std::optional<int>(1)); // refreshes a
        // Before this insert the order, oldest first, is b, c, a, because the read refreshed a, so
        // d pushes out b. After a is replaced the order is c, d, a, and e pushes out c.
        cache.insert(QStringLiteral("d"), 4);
        QCOMPARE(evicted, QStringList{QStringLiteral("b")});
        QVERIFY(!cache.value(QStringLiteral("b")));
        QVERIFY(cache.contains(QStringLiteral("a")));
        cache.insert(QStringLiteral("a"), 10); // a replacement is a use, not an eviction
        cache.insert(QStringLiteral("e"), 5);
        QCOMPARE(evicted, QStringList({QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(cache.value(QStringLiteral("a")), std::optional<int>(10));
        // remove is not an eviction, so the callback list stays at two.
        cache.remove(QStringLiteral("a"));
        QCOMPARE(cache.count(), 2u);
        QCOMPARE(evicted.size(), 2);
    }

    void costLimitHoldsAndOversizedEntriesAreNotKept()
    {
        // A count limit of 0 puts no bound on the count here; only cost evicts.
        KSTLruCache<int, QByteArray> cache(0, 100);
        QList<int> evicted;
        cache.setEvictionCallback([&](const int &key, const QByteArray &) { evicted.append(key); });
        cache.insert(1, "x", 60);
        cache.insert(2, "y", 30);
        // 60 + 30 + 20 = 110 passes 100, so the oldest entry, key 1, goes and 50 is left.
        cache.insert(3, "z", 20);
        QCOMPARE(evicted, QList<int>{1});
        QCOMPARE(cache.totalCost(), 50);
        // A cost of 101 passes the limit on its own, so key 4 is never kept and the total stays
        // 50.
        cache.insert(4, "big", 101);
        QVERIFY(!cache.contains(4));
        QCOMPARE(cache.totalCost(), 50);
        cache.insert(2, "too big now", 101); // replacing with an oversized value drops the key
        QVERIFY(!cache.contains(2));
        QCOMPARE(cache.totalCost(), 20);
        cache.insert(5, "exact", 80);
        QCOMPARE(cache.totalCost(), 100);
        QCOMPARE(cache.count(), 2u);
    }

    void bothLimitsHoldAfterEveryInsert()
    {
        KSTLruCache<int, int> cache(16, 1000);
        auto *random = QRandomGenerator::global();
        for (int i = 0; i < 2000; ++i) {
            cache.insert(int(random->bounded(40)), i, random->bounded(300));
            if (random->bounded(3) == 0)
                cache.value(int(random->bounded(40)));
            QVERIFY(cache.count() <= 16);
            QVERIFY(cache.totalCost() <= 1000);
        }
        cache.setLimits(2, 0);
        QVERIFY(cache.count() <= 2);
        cache.clear();
        QCOMPARE(cache.totalCost(), 0);
    }

    void evictionCallbackMayUseTheCache()
    {
        KSTLruCache<int, int> cache(1);
        QList<int> seenInside;
        cache.setEvictionCallback([&](const int &key, const int &) {
            // Would deadlock if the callback ran under the cache's lock.
            seenInside.append(cache.contains(key) ? -1 : int(cache.count()));
            cache.remove(99);
        });
        cache.insert(1, 1);
        cache.insert(2, 2);
        QCOMPARE(seenInside, QList<int>{1});
    }
};

QTEST_GUILESS_MAIN(TestLruCache)
#include "tst_lrucache.moc"
