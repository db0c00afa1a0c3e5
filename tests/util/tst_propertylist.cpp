#include "util/KSTPropertyList.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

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

    void xmlInvalidCharactersAreDroppedFromStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("controls") << QStringLiteral("a\x01\x1b[0mb\tc\nd") << QStringLiteral("a[0mb\tc\nd");
        QTest::newRow("vertical tab") << QStringLiteral("a\x0b b") << QStringLiteral("a b");
        QTest::newRow("lone high surrogate")
            << QStringLiteral("a") + QChar(0xD83D) + QStringLiteral(" b") << QStringLiteral("a b");
        QTest::newRow("lone low surrogate at end") << QStringLiteral("ab") + QChar(0xDE00) << QStringLiteral("ab");
        QTest::newRow("non-characters") << QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("b")
                                        << QStringLiteral("ab");
        QTest::newRow("pair kept") << QStringLiteral("a\U0001F600b") << QStringLiteral("a\U0001F600b");
    }

    // The text must also pass a strict XML parser, which libplist's own reader is not.
    void xmlInvalidCharactersAreDroppedFromStrings()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QByteArray xml = KSTPropertyList::toXml(QVariantMap{{QStringLiteral("log"), text}});
        QXmlStreamReader reader(xml);
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        const auto back = KSTPropertyList::fromXml(xml);
        QVERIFY(back);
        QCOMPARE(back->toMap().value(QStringLiteral("log")).toString(), expected);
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

    // What a peer sends: either form, nested no deeper than the caller allows.
    void peerDataInEitherFormWithinDepth_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("read");

        const QByteArray binary(
            "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x54\x72\x61\x74\x65\x5b\x72\x65\x61\x64\x79\x54\x6f"
            "\x50\x6c\x61\x79\x23\x3f\xf0\x00\x00\x00\x00\x00\x00\x09\x08\x0d\x12\x1e\x27\x00\x00\x00\x00\x00\x00\x01"
            "\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x28",
            77);
        auto nested = [](int depth) {
            QVariant value = QStringLiteral("leaf");
            for (int i = 0; i < depth; ++i)
                value = QVariantList{value};
            return KSTPropertyList::toXml(value);
        };
        QTest::newRow("binary") << binary << true;
        QTest::newRow("XML") << KSTPropertyList::toXml(QVariantMap{{"readyToPlay", true}, {"rate", 1.0}}) << true;
        QTest::newRow("binary, truncated") << binary.left(60) << false;
        QTest::newRow("32 levels") << nested(32) << true;
        QTest::newRow("33 levels") << nested(33) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void peerDataInEitherFormWithinDepth()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, read);
        QString error;
        const std::optional<QVariant> value = KSTPropertyList::fromData(data, 32, &error);
        QCOMPARE(value.has_value(), read);
        QCOMPARE(error.isEmpty(), read);
        if (read && value->typeId() == QMetaType::QVariantMap) {
            QCOMPARE(value->toMap().value(QStringLiteral("readyToPlay")), QVariant(true));
            QCOMPARE(value->toMap().value(QStringLiteral("rate")).toDouble(), 1.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
