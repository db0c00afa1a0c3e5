// Numbers on the wire under a comma-decimal locale: CTest runs this with LC_ALL=de_DE.UTF-8 and LOCPATH set
// to a locale the fixture built with localedef. QCoreApplication calls setlocale(LC_ALL, ""), after which
// glibc's printf writes "0,250000"; formatFixed must not.
#include "airplay/http/KSTHTTPWriter.h"

#include <QTest>

#include <cstdio>

class TestLocaleFormatFixed : public QObject
{
    Q_OBJECT

private slots:
    void formatFixedIgnoresTheLocale_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("rate") << 0.25 << 6 << QByteArray("0.250000");
        QTest::newRow("position") << 83.5 << 5 << QByteArray("83.50000");
        QTest::newRow("thousands") << 1234.5 << 1 << QByteArray("1234.5");
    }
    void formatFixedIgnoresTheLocale()
    {
        char printed[32];
        std::snprintf(printed, sizeof printed, "%f", 0.25);
        if (QByteArray(printed) != "0,250000")
            QSKIP("de_DE.UTF-8 is not active (localedef missing or the locale not built)");
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QByteArray, text);
        QCOMPARE(KSTHTTPWriter::formatFixed(value, digits), text);
    }
};

QTEST_GUILESS_MAIN(TestLocaleFormatFixed)
#include "locale_format_fixed.moc"
