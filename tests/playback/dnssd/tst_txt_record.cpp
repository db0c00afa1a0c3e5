// TXT record decoding (RFC 6763 §6) as every device class uses it: one table of wire forms and what they hold.

#include "playback/dnssd/KSTTXTRecord.h"

#include <QTest>

using Entries = QList<QPair<QByteArray, std::optional<QByteArray>>>;
Q_DECLARE_METATYPE(Entries)

namespace {

QByteArray entry(const QByteArray &text)
{
    return char(text.size()) + text;
}

} // namespace

class TestTXTRecord : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<Entries>("expected");
        QTest::addColumn<bool>("wellFormed");
        const QByteArray full(253, 'v');
        QTest::newRow("two entries") << QByteArray("\x05"
                                                   "fn=ab\x04md=x")
                                     << Entries{{"fn", "ab"}, {"md", "x"}} << true;
        QTest::newRow("key without =") << entry("pw") + entry("md=x") << Entries{{"pw", std::nullopt}, {"md", "x"}}
                                       << true;
        QTest::newRow("empty value") << entry("fn=") << Entries{{"fn", ""}} << true;
        QTest::newRow("value holding =") << entry("a=b=c") << Entries{{"a", "b=c"}} << true;
        QTest::newRow("length past the end")
            << entry("fn=ab") + QByteArray("\x09md=x") << Entries{{"fn", "ab"}} << false;
        QTest::newRow("length byte alone at the end")
            << entry("fn=ab") + QByteArray("\x01") << Entries{{"fn", "ab"}} << false;
        QTest::newRow("empty record") << QByteArray() << Entries{} << true;
        QTest::newRow("single zero byte (the empty record on the wire)") << QByteArray(1, '\0') << Entries{} << true;
        QTest::newRow("255-byte entry") << entry("k=" + full) << Entries{{"k", full}} << true;
        QTest::newRow("repeated key keeps the first")
            << entry("fn=one") + entry("FN=two") + entry("fn=three") << Entries{{"fn", "one"}} << true;
        QTest::newRow("empty key skipped") << entry("=x") + entry("") + entry("a=1") << Entries{{"a", "1"}} << true;
        QTest::newRow("binary value") << entry(QByteArray("k=\0\xff\x01", 5))
                                      << Entries{{"k", QByteArray("\0\xff\x01", 3)}} << true;
        QTest::newRow("UTF-8 value") << entry("fn=Küche") << Entries{{"fn", "Küche"}} << true;
    }
    void decodes()
    {
        QFETCH(QByteArray, wire);
        QFETCH(Entries, expected);
        QFETCH(bool, wellFormed);
        const KSTTXTRecord record(wire);
        QCOMPARE(record.isWellFormed(), wellFormed);
        Entries decoded;
        for (const KSTTXTRecord::Entry &entry : record.entries())
            decoded.append({entry.key, entry.value});
        QCOMPARE(decoded, expected);
        for (const auto &[key, value] : expected) {
            QVERIFY(record.contains(key));
            QVERIFY(record.contains(key.toUpper()));
            QCOMPARE(record.value(key), value);
        }
        QVERIFY(!record.contains("absent"));
        QCOMPARE(record.value("absent"), std::nullopt);
    }

    // Every prefix of a valid record and every byte flipped: never a crash, never an entry past the data.
    void neverCrashes()
    {
        const QByteArray wire = entry("fn=Living Room") + entry("md=Test Model") + entry("ve=05") + entry("rs");
        for (qsizetype length = 0; length <= wire.size(); ++length) {
            for (qsizetype at = 0; at < length; ++at) {
                for (int value : {0x00, 0x01, 0x3d, 0x7f, 0xff}) {
                    QByteArray damaged = wire.left(length);
                    damaged[at] = char(value);
                    const KSTTXTRecord record(damaged);
                    qsizetype bytes = 0;
                    for (const KSTTXTRecord::Entry &entry : record.entries())
                        bytes += 1 + entry.key.size() + (entry.value ? 1 + entry.value->size() : 0);
                    QVERIFY(bytes <= damaged.size());
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTXTRecord)
#include "tst_txt_record.moc"
