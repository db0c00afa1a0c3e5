#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

#include <QCborArray>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

class Shape : public KSTCoding
{
public:
    Shape() = default;
    explicit Shape(const KSTUnarchiver &coder)
        : name(coder.decodeString(QStringLiteral("name")))
    {
    }
    QString archiveClassName() const override { return QStringLiteral("TestShape"); }
    void encodeWithCoder(KSTArchiver &coder) const override { coder.encodeString(QStringLiteral("name"), name); }
    QString name;
};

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
        Shape::encodeWithCoder(coder);
        coder.encodeDouble(QStringLiteral("radius"), radius);
    }
    double radius = 0;
};

class Drawing final : public KSTCoding
{
public:
    Drawing() = default;
    explicit Drawing(const KSTUnarchiver &coder)
        : shapes(coder.decodeObjects<Shape>(QStringLiteral("shapes")))
        , highlight(coder.decodeObject<Shape>(QStringLiteral("highlight")))
    {
    }
    QString archiveClassName() const override { return QStringLiteral("TestDrawing"); }
    void encodeWithCoder(KSTArchiver &coder) const override
    {
        std::vector<const KSTCoding *> list;
        for (const auto &shape : shapes)
            list.push_back(shape.get());
        coder.encodeObjects(QStringLiteral("shapes"), list);
        coder.encodeObject(QStringLiteral("highlight"), highlight.get());
    }
    std::vector<std::unique_ptr<Shape>> shapes;
    std::unique_ptr<Shape> highlight;
};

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
    void initTestCase()
    {
        KSTUnarchiver::registerClass<Shape>(QStringLiteral("TestShape"));
        KSTUnarchiver::registerClass<Circle>(QStringLiteral("TestCircle"));
        KSTUnarchiver::registerClass<Drawing>(QStringLiteral("TestDrawing"));
    }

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
        const auto archive = KSTUnarchiver::fromData(coder.encodedData(), &error);
        QVERIFY2(archive, qPrintable(error.debugDescription()));
        QCOMPARE(archive->version(), KSTArchiver::formatVersion);
        QCOMPARE(archive->decodeBool(QStringLiteral("bool")), true);
        QCOMPARE(archive->decodeInteger(QStringLiteral("int")), std::numeric_limits<qint64>::min());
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
        QCOMPARE(archive->decodeVariant(QStringLiteral("variant")).toMap().value(QStringLiteral("n")).toInt(), 3);
        QCOMPARE(archive->decodeVariant(QStringLiteral("variant")).toMap().value(QStringLiteral("l")).toList(),
                 variant.value(QStringLiteral("l")).toList());
    }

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
        QVERIFY(archive->decodeString(QStringLiteral("number")).isEmpty());
        QVERIFY(archive->decodeData(QStringLiteral("number")).isEmpty());
        QVERIFY(!archive->decodeVariant(QStringLiteral("missing")).isValid());
        QCOMPARE(archive->decodeDouble(QStringLiteral("number")), 12.0);
    }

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
        QVERIFY(!dynamic_cast<Circle *>(copy->shapes[1].get()));
        QCOMPARE(copy->shapes[1]->name, QStringLiteral("plain"));
        QVERIFY(dynamic_cast<Circle *>(copy->highlight.get()));
        // Asked for the wrong type, the same bytes give none.
        QVERIFY(!KSTUnarchiver::unarchivedObject<Circle>(KSTArchiver::archivedData(drawing)));
    }

    void unknownClassDecodesAsNone()
    {
        KSTArchiver inner;
        inner.encodeString(QStringLiteral("$class"), QStringLiteral("NoSuchClass"));
        QCborMap top;
        top.insert(QStringLiteral("$version"), 1);
        top.insert(QStringLiteral("highlight"), inner.map());
        QCborArray shapes{inner.map(), QCborValue(7)};
        top.insert(QStringLiteral("shapes"), shapes);
        top.insert(QStringLiteral("$class"), QStringLiteral("TestDrawing"));
        const auto drawing = KSTUnarchiver::unarchivedObject<Drawing>(QCborValue(top).toCbor());
        QVERIFY(drawing);
        QVERIFY(!drawing->highlight);
        QVERIFY(drawing->shapes.empty());
    }

    void badBytesGiveAnError_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        KSTArchiver coder;
        coder.encodeString(QStringLiteral("name"), QStringLiteral("a long enough text"));
        const QByteArray good = coder.encodedData();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() - 3);
        QTest::newRow("trailing bytes") << good + '\0';
        QTest::newRow("not a map") << QCborValue(42).toCbor();
        QTest::newRow("deep arrays") << repeated("\x81", 200000) + '\0';
        QTest::newRow("deep maps") << repeated(QByteArray("\xa1\x61k", 3), 100000) + '\0';
        QTest::newRow("huge byte string") << QByteArray("\xa1\x61k\x5b\x7f\xff\xff\xff\xff\xff\xff\xff", 12);
        QTest::newRow("huge array") << QByteArray("\xa1\x61k\x9b\x00\xff\xff\xff\xff\xff\xff\xff", 12);
        QTest::newRow("huge map") << QByteArray("\xbb\x00\x00\x00\x10\x00\x00\x00\x00", 9);
        QTest::newRow("bad utf-8 key") << QByteArray("\xa1\x62\xc3\x28\x01", 5);
        QTest::newRow("random") << QByteArray("\xa3\x12\xfe\x80\x00\xde\xad\xbe\xef", 9);
    }

    void badBytesGiveAnError()
    {
        QFETCH(QByteArray, bytes);
        KSTError error;
        QVERIFY(!KSTUnarchiver::fromData(bytes, &error));
        QCOMPARE(error.domain(), QString(KSTFileErrorDomain));
        QCOMPARE(error.code(), qint64(KSTFileReadCorruptFileError));
        QVERIFY(!KSTUnarchiver::unarchivedObject<Drawing>(bytes));
    }
};

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
