#include "util/KSTPropertyList.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

class TestPropertyList : public QObject
{
    Q_OBJECT

private slots:
    void valuesRoundTrip()
    {
        const QDateTime date(QDate(2024, 5, 1), QTime(11, 45, 12), QTimeZone::utc());
        const QVariantMap original{
            {QStringLiteral("string"), QStringLiteral("Über <&> \"x\"")},
            {QStringLiteral("negative"), qint64(-5)},
            {QStringLiteral("big"), qint64(1) << 40},
            {QStringLiteral("real"), 12.25},
            {QStringLiteral("yes"), true},
            {QStringLiteral("no"), false},
            {QStringLiteral("data"), QByteArray("\0\xff\x10", 3)},
            {QStringLiteral("date"), date},
            {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantList{}}},
            {QStringLiteral("nested"), QVariantMap{{QStringLiteral("Progress"), 61.5}}},
        };
        const QByteArray xml = KSTPropertyList::toXml(original);
        QVERIFY(xml.startsWith("<?xml"));
        const auto back = KSTPropertyList::fromXml(xml);
        QVERIFY(back);
        const QVariantMap map = back->toMap();
        QCOMPARE(map.value(QStringLiteral("string")).toString(), QStringLiteral("Über <&> \"x\""));
        QCOMPARE(map.value(QStringLiteral("negative")).toLongLong(), -5);
        QCOMPARE(map.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
        QCOMPARE(map.value(QStringLiteral("real")).toDouble(), 12.25);
        QCOMPARE(map.value(QStringLiteral("yes")), QVariant(true));
        QCOMPARE(map.value(QStringLiteral("no")), QVariant(false));
        QCOMPARE(map.value(QStringLiteral("data")).toByteArray(), QByteArray("\0\xff\x10", 3));
        QCOMPARE(map.value(QStringLiteral("date")).toDateTime(), date);
        QCOMPARE(map.value(QStringLiteral("list")).toList().size(), 3);
        QCOMPARE(map.value(QStringLiteral("nested")).toMap().value(QStringLiteral("Progress")).toDouble(), 61.5);
    }

    void controlCharactersAreDroppedFromStrings()
    {
        const QByteArray xml =
            KSTPropertyList::toXml(QVariantMap{{QStringLiteral("log"), QStringLiteral("a\x01\x1b[0mb\tc\nd")}});
        const auto back = KSTPropertyList::fromXml(xml);
        QVERIFY(back);
        QCOMPARE(back->toMap().value(QStringLiteral("log")).toString(), QStringLiteral("a[0mb\tc\nd"));
    }

    void badInputIsAnError_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello");
        QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>");
    }

    void badInputIsAnError()
    {
        QFETCH(QByteArray, xml);
        QString error;
        QVERIFY(!KSTPropertyList::fromXml(xml, &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
