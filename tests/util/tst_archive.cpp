/*
 * Round-trip tests for the keyed archive. An archiver writes named values and nested objects into
 * a CBOR map, and an unarchiver parses bytes and hands typed values back by key. The small classes
 * Shape, Circle and Drawing implement the coding interface. Their tags are registered with the
 * unarchiver before any test runs, so a stored class tag rebuilds the right subclass. Further
 * cases check that missing or wrong-typed keys read as empty values, that malformed or oversized
 * input is rejected with a corrupt-file error, and that the unarchiver's own CBOR reader accepts,
 * rejects and reads exactly what QCborValue::fromCbor does.
 */
#include "util/KSTArchiver.h"
#include "util/KSTCborDocument.h"
#include "util/KSTUnarchiver.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// Base test class. The decoding constructor reads the same "name" key that encodeWithCoder writes.
class Shape : public KSTCoding
{
public:
    Shape() = default;
    explicit Shape(const KSTUnarchiver &coder)
        : name(coder.decodeString(QStringLiteral("name")))
    {
    }
    // The returned tag must equal the name registered in initTestCase; a tag with no registered
    // class decodes as no object.
    QString archiveClassName() const override { return QStringLiteral("TestShape"); }
    void encodeWithCoder(KSTArchiver &coder) const override { coder.encodeString(QStringLiteral("name"), name); }
    QString name;
};

// Subclass whose archive holds the base's "name" together with its own "radius", all in one map.
class Circle final : public Shape
{
public:
    Circle() = default;
    explicit Circle(const KSTUnarchiver &coder)
        : Shape(coder)
        , radius(coder.decodeDouble(QStringLiteral("radius")))
    {
    }
    QString archiveClassName() const override { return QStringLiteral("TestCircle"); }
    void encodeWithCoder(KSTArchiver &coder) const override
    {
        // The base fields go into the same map first, and the decoding constructor reads them back
        // through Shape(coder).
        Shape::encodeWithCoder(coder);
        coder.encodeDouble(QStringLiteral("radius"), radius);
    }
    double radius = 0;
};

// Holds an owned list of shapes and one optional highlighted shape. Each is encoded as a nested
// object with its own class tag.
class Drawing final : public KSTCoding
{
public:
    Drawing() = default;
    // decodeObjects and decodeObject return owning pointers, typed as the requested base class.
    explicit Drawing(const KSTUnarchiver &coder)
        : shapes(coder.decodeObjects<Shape>(QStringLiteral("shapes")))
        , highlight(coder.decodeObject<Shape>(QStringLiteral("highlight")))
    {
    }
    QString archiveClassName() const override { return QStringLiteral("TestDrawing"); }
    void encodeWithCoder(KSTArchiver &coder) const override
    {
        // encodeObjects takes non-owning pointers, so this temporary list only borrows from the
        // unique_ptrs, which keep ownership.
        std::vector<const KSTCoding *> list;
        for (const auto &shape : shapes)
            list.push_back(shape.get());
        coder.encodeObjects(QStringLiteral("shapes"), list);
        coder.encodeObject(QStringLiteral("highlight"), highlight.get());
    }
    std::vector<std::unique_ptr<Shape>> shapes;
    std::unique_ptr<Shape> highlight;
};

// A map of one value under "k".
QByteArray underKey(const QByteArray &value)
{
    return QByteArray("\xa1\x61k", 3) + value;
}

// Builds deep-nesting inputs by concatenating `piece` `times` times; a count of zero or less gives
// an empty array.
QByteArray repeated(const QByteArray &piece, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += piece;
    return bytes;
}

} // namespace

class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase before every other slot, so all three tags are known before any
    // decoding.
    void initTestCase()
    {
        KSTUnarchiver::registerClass<Shape>(QStringLiteral("TestShape"));
        KSTUnarchiver::registerClass<Circle>(QStringLiteral("TestCircle"));
        KSTUnarchiver::registerClass<Drawing>(QStringLiteral("TestDrawing"));
    }

    // Each value kind is written at an edge of its range and read back. The values are the
    // smallest qint64, NaN, negative infinity, 0.1 (which must survive exactly), a character
    // outside the BMP, bytes with a NUL, a percent-escaped URL, a UTC time with milliseconds, a
    // list with a null string, an index set near qint64's maximum, and a nested variant.
    void everyValueKindRoundTrips()
    {
        const QDateTime date(QDate(2024, 5, 1), QTime(13, 45, 12, 250), QTimeZone::utc());
        const QVariantMap variant{{QStringLiteral("n"), 3},
                                  {QStringLiteral("l"), QVariantList{1.5, QStringLiteral("x")}}};
        KSTArchiver coder;
        coder.encodeBool(QStringLiteral("bool"), true);
        coder.encodeInteger(QStringLiteral("int"), std::numeric_limits<qint64>::min());
        coder.encodeDouble(QStringLiteral("nan"), std::nan(""));
        coder.encodeDouble(QStringLiteral("inf"), -HUGE_VAL);
        coder.encodeDouble(QStringLiteral("real"), 0.1);
        coder.encodeString(QStringLiteral("string"), QStringLiteral("Überall 🎬"));
        coder.encodeData(QStringLiteral("data"), QByteArray("\0\xff", 2));
        coder.encodeUrl(QStringLiteral("url"), QUrl(QStringLiteral("file:///tmp/a%20b.mkv")));
        coder.encodeDate(QStringLiteral("date"), date);
        coder.encodeStringList(QStringLiteral("strings"), {QStringLiteral("a"), QString()});
        coder.encodeIndexSet(QStringLiteral("indexes"), {0, 7, std::numeric_limits<qint64>::max() - 1});
        coder.encodeVariant(QStringLiteral("variant"), variant);

        KSTError error;
        // On failure fromData returns no archive and fills the error, and the check then prints
        // that error's description.
        const auto archive = KSTUnarchiver::fromData(coder.encodedData(), &error);
        QVERIFY2(archive, qPrintable(error.debugDescription()));
        // Every archive carries the writer's format version.
        QCOMPARE(archive->version(), KSTArchiver::formatVersion);
        QCOMPARE(archive->decodeBool(QStringLiteral("bool")), true);
        QCOMPARE(archive->decodeInteger(QStringLiteral("int")), std::numeric_limits<qint64>::min());
        // NaN never compares equal to itself, so it is checked with isnan.
        QVERIFY(std::isnan(archive->decodeDouble(QStringLiteral("nan"))));
        QCOMPARE(archive->decodeDouble(QStringLiteral("inf")), -HUGE_VAL);
        QCOMPARE(archive->decodeDouble(QStringLiteral("real")), 0.1);
        QCOMPARE(archive->decodeString(QStringLiteral("string")), QStringLiteral("Überall 🎬"));
        QCOMPARE(archive->decodeData(QStringLiteral("data")), QByteArray("\0\xff", 2));
        QCOMPARE(archive->decodeUrl(QStringLiteral("url")), QUrl(QStringLiteral("file:///tmp/a%20b.mkv")));
        QCOMPARE(archive->decodeDate(QStringLiteral("date")), date);
        QCOMPARE(archive->decodeStringList(QStringLiteral("strings")), QStringList({QStringLiteral("a"), QString()}));
        QCOMPARE(archive->decodeIndexSet(QStringLiteral("indexes")),
                 KSTIndexSet({0, 7, std::numeric_limits<qint64>::max() - 1}));
        // The variant is compared part by part: the integer through toInt and the list as a
        // QVariantList.
        QCOMPARE(archive->decodeVariant(QStringLiteral("variant")).toMap().value(QStringLiteral("n")).toInt(), 3);
        QCOMPARE(archive->decodeVariant(QStringLiteral("variant")).toMap().value(QStringLiteral("l")).toList(),
                 variant.value(QStringLiteral("l")).toList());
    }

    // A missing key and a key that holds text both read as each kind's empty value: zero, false,
    // an empty URL, an invalid date, an empty set or list, and a null object.
    void missingOrWrongTypedKeysReadEmpty()
    {
        KSTArchiver coder;
        coder.encodeString(QStringLiteral("text"), QStringLiteral("12"));
        coder.encodeInteger(QStringLiteral("number"), 12);
        const auto archive = KSTUnarchiver::fromData(coder.encodedData());
        QVERIFY(archive);
        for (const QString &key : {QStringLiteral("missing"), QStringLiteral("text")}) {
            QCOMPARE(archive->decodeInteger(key), 0);
            QCOMPARE(archive->decodeDouble(key), 0.0);
            QCOMPARE(archive->decodeBool(key), false);
            QVERIFY(archive->decodeUrl(key).isEmpty());
            QVERIFY(!archive->decodeDate(key).isValid());
            QVERIFY(archive->decodeIndexSet(key).empty());
            QVERIFY(archive->decodeStringList(key).isEmpty());
            QVERIFY(!archive->decodeObject<Shape>(key));
        }
        // An integer read as a string or as data comes back empty.
        QVERIFY(archive->decodeString(QStringLiteral("number")).isEmpty());
        QVERIFY(archive->decodeData(QStringLiteral("number")).isEmpty());
        QVERIFY(!archive->decodeVariant(QStringLiteral("missing")).isValid());
        // An integer does read as a double, so 12 comes back as 12.0.
        QCOMPARE(archive->decodeDouble(QStringLiteral("number")), 12.0);
    }

    // The drawing holds a Circle, a plain Shape and a default Circle as highlight. After the round
    // trip, each object must come back as the class its tag names, even though it is decoded
    // through Shape.
    void classTagPicksTheSubclass()
    {
        Drawing drawing;
        auto circle = std::make_unique<Circle>();
        circle->name = QStringLiteral("sun");
        circle->radius = 2.5;
        drawing.shapes.push_back(std::move(circle));
        drawing.shapes.push_back(std::make_unique<Shape>());
        drawing.shapes.back()->name = QStringLiteral("plain");
        drawing.highlight = std::make_unique<Circle>();

        const auto copy = KSTUnarchiver::unarchivedObject<Drawing>(KSTArchiver::archivedData(drawing));
        QVERIFY(copy);
        QCOMPARE(copy->shapes.size(), 2u);
        auto *sun = dynamic_cast<Circle *>(copy->shapes[0].get());
        QVERIFY(sun);
        QCOMPARE(sun->name, QStringLiteral("sun"));
        QCOMPARE(sun->radius, 2.5);
        // The plain shape must stay a Shape and not become a Circle.
        QVERIFY(!dynamic_cast<Circle *>(copy->shapes[1].get()));
        QCOMPARE(copy->shapes[1]->name, QStringLiteral("plain"));
        QVERIFY(dynamic_cast<Circle *>(copy->highlight.get()));
        // Asked for the wrong type, the same bytes give none.
        QVERIFY(!KSTUnarchiver::unarchivedObject<Circle>(KSTArchiver::archivedData(drawing)));
    }

    // The archive is built by hand as a CBOR map with the "$version" and "$class" keys the
    // unarchiver reads. This lets it hold a tag that no class registered.
    void unknownClassDecodesAsNone()
    {
        KSTArchiver inner;
        inner.encodeString(QStringLiteral("$class"), QStringLiteral("NoSuchClass"));
        QCborMap top;
        top.insert(QStringLiteral("$version"), 1);
        top.insert(QStringLiteral("highlight"), inner.map());
        // The shapes array holds an object with an unknown tag and a bare integer. Both are
        // skipped, so the list comes back empty, while the unknown highlight decodes as null.
        QCborArray shapes{inner.map(), QCborValue(7)};
        top.insert(QStringLiteral("shapes"), shapes);
        top.insert(QStringLiteral("$class"), QStringLiteral("TestDrawing"));
        const auto drawing = KSTUnarchiver::unarchivedObject<Drawing>(QCborValue(top).toCbor());
        QVERIFY(drawing);
        QVERIFY(!drawing->highlight);
        QVERIFY(drawing->shapes.empty());
    }

    // Every row must be refused. The rows cover input that is incomplete, followed by extra bytes,
    // not a map at the top, nested far too deep, declaring lengths far beyond the input, or
    // holding a key that is not valid UTF-8.
    void badBytesGiveAnError_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        KSTArchiver coder;
        coder.encodeString(QStringLiteral("name"), QStringLiteral("a long enough text"));
        const QByteArray good = coder.encodedData();
        QTest::newRow("empty") << QByteArray();
        // The text is long enough that dropping three bytes cuts into its content, not its header.
        QTest::newRow("truncated") << good.left(good.size() - 3);
        // A complete document followed by one more byte is rejected, so the reader must consume
        // the input exactly.
        QTest::newRow("trailing bytes") << good + '\0';
        QTest::newRow("not a map") << QCborValue(42).toCbor();
        // Hundreds of thousands of nesting levels must be rejected with the same error as any
        // other corrupt input.
        QTest::newRow("deep arrays") << repeated("\x81", 200000) + '\0';
        QTest::newRow("deep maps") << repeated(QByteArray("\xa1\x61k", 3), 100000) + '\0';
        // These rows declare sizes far larger than the bytes that follow, so they must be refused
        // on the declared size against the remaining input.
        QTest::newRow("huge byte string") << QByteArray("\xa1\x61k\x5b\x7f\xff\xff\xff\xff\xff\xff\xff", 12);
        QTest::newRow("huge array") << QByteArray("\xa1\x61k\x9b\x00\xff\xff\xff\xff\xff\xff\xff", 12);
        QTest::newRow("huge map") << QByteArray("\xbb\x00\x00\x00\x10\x00\x00\x00\x00", 9);
        QTest::newRow("bad utf-8 key") << QByteArray("\xa1\x62\xc3\x28\x01", 5);
        QTest::newRow("random") << QByteArray("\xa3\x12\xfe\x80\x00\xde\xad\xbe\xef", 9);
    }

    // Rejected bytes give the file-domain corrupt-file error, and unarchivedObject gives no object
    // for the same bytes.
    void badBytesGiveAnError()
    {
        QFETCH(QByteArray, bytes);
        KSTError error;
        QVERIFY(!KSTUnarchiver::fromData(bytes, &error));
        QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
        QCOMPARE(error.code(), qint64(KSTFileReadCorruptFileError));
        QVERIFY(!KSTUnarchiver::unarchivedObject<Drawing>(bytes));
    }

    // The archive is read without a QCborValue tree; it must accept, reject and read values just as one would.
    void readsAsACborValueTree_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Shorthand for adding one named row of raw bytes.
        const auto row = [](const char *name, const QByteArray &bytes) { QTest::newRow(name) << bytes; };
        // One map holds a value of every kind plus a non-ASCII key and an integer key.
        QCborMap kinds;
        kinds.insert(QStringLiteral("k"), QStringLiteral("text ünïcödé"));
        kinds.insert(QStringLiteral("int"), -42);
        kinds.insert(QStringLiteral("real"), 2.5);
        kinds.insert(QStringLiteral("bytes"), QByteArray("\0\1\2", 3));
        kinds.insert(QStringLiteral("empty text"), QString());
        kinds.insert(QStringLiteral("empty bytes"), QByteArray());
        kinds.insert(QStringLiteral("yes"), true);
        kinds.insert(QStringLiteral("list"), QCborArray{1, QStringLiteral("two"), QCborMap{{3, 4}}});
        kinds.insert(QStringLiteral("url"), QCborValue(QUrl(QStringLiteral("https://example.invalid/a b"))));
        kinds.insert(QStringLiteral("ключ"), QStringLiteral("non-ASCII key"));
        kinds.insert(7, QStringLiteral("integer key"));
        row("every kind", QCborValue(kinds).toCbor());
        // When a key is repeated, the archive must return the same entry QCborMap::value does,
        // which the row name says is the first.
        row("duplicate keys: the first counts", QByteArray("\xa2\x61k\x01\x61k\x02", 7));
        // A byte-string key is not a text key, so lookups by text must not find it.
        row("byte string key is no text key", QByteArray("\xa1\x41k\x01", 4));
        row("tagged text key", QByteArray("\xa1\xd8\x20\x61k\x01", 6));
        row("tagged text value", underKey("\xd8\x20\x61x"));
        // Chunked strings must be joined. The following rows add an empty chunked string, a chunk
        // that splits one character, and a chunk of the wrong kind, and both readers must agree on
        // each.
        row("chunked text",
            underKey(QByteArray("\x7f\x62"
                                "ab\x61"
                                "c\xff",
                                7)));
        row("chunked bytes",
            underKey(QByteArray("\x5f\x42"
                                "ab\x40\xff",
                                6)));
        row("chunked empty text", underKey(QByteArray("\x7f\xff", 2)));
        row("chunk splitting a character", underKey(QByteArray("\x7f\x61\xc3\x61\xa9\xff", 6)));
        row("chunk of another kind",
            underKey(QByteArray("\x7f\x41"
                                "a\xff",
                                4)));
        // Lengths and integers written in longer forms than needed are still well-formed.
        row("non-minimal lengths", QByteArray("\xb8\x01\x78\x01k\x19\x00\x05", 8));
        // Half- and single-precision floats must widen to the same doubles in both readers.
        row("half and single floats", QByteArray("\xa2\x61k\xf9\x3e\x00\x61l\xfa\x3f\xc0\x00\x00", 13));
        // Integers outside the qint64 range must convert as QCborValue converts them.
        row("integer beyond qint64", underKey(QByteArray("\x1b\xff\xff\xff\xff\xff\xff\xff\xff", 9)));
        row("negative beyond qint64", underKey(QByteArray("\x3b\xff\xff\xff\xff\xff\xff\xff\xff", 9)));
        row("smallest qint64", underKey(QByteArray("\x3b\x7f\xff\xff\xff\xff\xff\xff\xff", 9)));
        row("null, undefined, simple", QByteArray("\xa3\x61k\xf6\x61l\xf7\x61m\xf0", 10));
        row("indefinite map", QByteArray("\xbf\x61k\x01\xff", 5));
        // The invalid-encoding rows, and the structural errors after them, must be rejected
        // exactly where QCborValue rejects them and accepted where it accepts them.
        row("bad utf-8 value", underKey("\x62\xc3\x28"));
        row("overlong utf-8", underKey("\x62\xc0\xaf"));
        row("utf-16 surrogate in utf-8", underKey("\x63\xed\xa0\x80"));
        row("break outside a container", underKey("\xff"));
        row("reserved additional information", underKey("\x1c"));
        row("indefinite integer", underKey("\x1f"));
        row("odd indefinite map", QByteArray("\xbf\x61k\xff", 4));
        // A declared length longer than the remaining input must fail without reading past the
        // end.
        row("text longer than the bytes", underKey("\x7a\x00\x01\x00\x00k"));
        row("chunk longer than the bytes",
            underKey(QByteArray("\x5f\x5b\x00\x00\x10\x00\x00\x00\x00\x00"
                                "ab\xff",
                                13)));
        row("tag without a value", underKey("\xd8\x20"));
        // Depths just below, at and above 1024, for both nested arrays and chains of tags, probe
        // the nesting limit. The expected outcome comes from QCborValue, so both readers must stop
        // at the same depth.
        for (int depth : {1022, 1023, 1024, 1025}) {
            QTest::addRow("nested %d deep", depth) << repeated("\x81", depth - 1) + QByteArray("\xa0");
            QTest::addRow("tagged %d deep", depth) << repeated("\xc6", depth - 1) + QByteArray("\xa0");
        }
    }

    void readsAsACborValueTree()
    {
        QFETCH(QByteArray, bytes);
        QCborStreamReader reader(bytes);
        const QCborValue tree = QCborValue::fromCbor(reader);
        // A document counts as well-formed only if QCborValue read it without error and consumed
        // every byte.
        const bool wellFormed = reader.lastError() == QCborError::NoError && reader.currentOffset() == bytes.size();
        QCOMPARE(KSTCborDocument::parse(bytes).has_value(), wellFormed);
        const std::optional<KSTUnarchiver> archive = KSTUnarchiver::fromData(bytes);
        // The archive also needs a map at the top, so a well-formed non-map is refused.
        QCOMPARE(archive.has_value(), wellFormed && tree.isMap());
        if (!archive)
            return;
        const QCborMap map = tree.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Lookups are by text, so integer keys are left out of the comparison.
            if (!it.key().isString())
                continue;
            const QString key = it.key().toString();
            // Looking the key up again means that, for a duplicated key, the comparison uses the
            // entry QCborMap chooses rather than the one this iterator is on.
            const QCborValue value = map.value(key);
            QCOMPARE(archive->value(key), value);
            QCOMPARE(archive->decodeString(key), value.toString());
            // The null-versus-empty state of strings and byte arrays must match QCborValue's too,
            // not only their contents.
            QCOMPARE(archive->decodeString(key).isNull(), value.toString().isNull());
            QCOMPARE(archive->decodeData(key), value.toByteArray());
            QCOMPARE(archive->decodeData(key).isNull(), value.toByteArray().isNull());
            QCOMPARE(archive->decodeInteger(key), value.toInteger());
            QCOMPARE(archive->decodeBool(key), value.toBool());
            QCOMPARE(archive->decodeUrl(key), value.toUrl());
            const double real = archive->decodeDouble(key);
            // NaN compares unequal to itself, so two NaNs count as equal here.
            QVERIFY(real == value.toDouble() || (std::isnan(real) && std::isnan(value.toDouble())));
        }
        // A missing key must give the same value QCborMap gives for one.
        QCOMPARE(archive->value(QStringLiteral("missing")), map.value(QStringLiteral("missing")));
    }
};

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
