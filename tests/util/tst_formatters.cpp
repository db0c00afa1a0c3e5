/*
 * Table-driven tests for the duration and byte-count formatters and for NVStopwatch. Durations
 * cover rounding, negative values, non-finite values and clamping. Byte counts cover the megabyte
 * threshold, rounding and independence from the locale. The stopwatch tests check the tick
 * arithmetic, and check that calls made out of order raise with a message naming the rule that was
 * broken.
 */
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/NVByteCountFormatter.h"
#include "util/NVDurationFormatter.h"
#include "util/NVStopwatch.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestFormatters : public QObject
{
    Q_OBJECT

private slots:
    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        // Hours appear only from 3600 seconds on and are neither padded nor capped at 24. Below
        // that, the text is minutes and seconds, two digits each.
        QTest::newRow("0") << 0.0 << "00:00";
        // Seconds are rounded toward minus infinity: 59.9 gives 59, -0.5 gives -1 ("-00:01"), and
        // -60.5 gives -61 ("-01:01").
        QTest::newRow("59.9") << 59.9 << "00:59";
        QTest::newRow("3599") << 3599.0 << "59:59";
        QTest::newRow("3600") << 3600.0 << "1:00:00";
        QTest::newRow("360000") << 360000.0 << "100:00:00";
        QTest::newRow("-0.5") << -0.5 << "-00:01";
        // Negative zero keeps its sign.
        QTest::newRow("negative zero") << -0.0 << "-00:00";
        QTest::newRow("-60.5") << -60.5 << "-01:01";
        QTest::newRow("NaN") << std::nan("") << "--:--";
        QTest::newRow("+infinity") << HUGE_VAL << "--:--";
        QTest::newRow("-infinity") << -HUGE_VAL << "--:--";
        // Values too large are clamped to 2^64 − 1 seconds, since 5124095576030431 hours × 3600 +
        // 15 = 18446744073709551615. The -1e300 row shows the same magnitude with a minus sign.
        QTest::newRow("2^64 clamped") << 18446744073709551616.0 << "5124095576030431:00:15";
        QTest::newRow("-1e300 clamped") << -1e300 << "-5124095576030431:00:15";
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << "5124095576030431:00:15";
    }

    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(NVDurationFormatter::stringForTimeInterval(seconds), expected);
    }

    // Integer and float variants are formatted, with 61.7 rounding down to 61 seconds; a string or
    // an empty variant gives no value.
    void durationsOfObjects()
    {
        QCOMPARE(NVDurationFormatter::stringForObjectValue(QVariant(61)),
                 std::optional<QString>(QStringLiteral("01:01")));
        QCOMPARE(NVDurationFormatter::stringForObjectValue(QVariant(61.7f)),
                 std::optional<QString>(QStringLiteral("01:01")));
        QVERIFY(!NVDurationFormatter::stringForObjectValue(QVariant(QStringLiteral("61"))));
        QVERIFY(!NVDurationFormatter::stringForObjectValue(QVariant()));
    }

    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        // Anything under 1048576 bytes, negatives included, reads "< 1.0 MB". Larger counts are
        // divided by 1048576 and shown with one decimal, so 1310720 bytes, which is 1.25, gives
        // "1.3".
        QTest::newRow("negative") << qint64(-5) << "< 1.0 MB";
        QTest::newRow("zero") << qint64(0) << "< 1.0 MB";
        QTest::newRow("1048575") << qint64(1048575) << "< 1.0 MB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1.25 MiB") << qint64(1310720) << "1.3 MB";
        // There is no larger unit, so 2^30 bytes reads "1024.0 MB".
        QTest::newRow("1 GiB") << (qint64(1) << 30) << "1024.0 MB";
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(NVByteCountFormatter::stringFromByteCount(bytes), expected);
    }

    // The default locale is switched to German, which writes a decimal comma, and the result must
    // still use a point. The locale is restored before the comparison, so a failed QCOMPARE does
    // not leave the default changed.
    void byteCountsIgnoreTheLocale()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = NVByteCountFormatter::stringFromByteCount(1572864);
        QLocale::setDefault(saved);
        QCOMPARE(text, QStringLiteral("1.5 MB"));
    }

    void stopwatch()
    {
        NVStopwatch watch;
        const quint64 before = NVStopwatch::currentTicks();
        watch.start();
        watch.stop();
        QVERIFY(watch.elapsedSeconds() >= 0.0);
        QVERIFY(NVStopwatch::currentTicks() >= before);
        // One tick is 1e-9 seconds here: 2500001000 − 1000 = 2500000000 ticks, which gives 2.5
        // seconds.
        QCOMPARE(NVStopwatch::secondsBetweenStartTime(1000, 2500001000u), 2.5);
        // An end before the start wraps around in unsigned arithmetic, so 1 − 2 becomes 2^64 − 1
        // ticks.
        QCOMPARE(NVStopwatch::secondsBetweenStartTime(2, 1), double(std::numeric_limits<quint64>::max()) * 1e-9);
        QCOMPARE(NVStopwatch::secondsBetweenStartTime(5, 5), 0.0);
    }

    void stopwatchMisuseRaises_data()
    {
        QTest::addColumn<QString>("steps"); // s: start, t: stop, e: elapsedSeconds; the last one raises
        QTest::addColumn<QString>("message");
        QTest::newRow("second start") << "ss"
                                      << "start should be called once";
        QTest::newRow("start after stop") << "stts"
                                          << "stop should be called once";
        QTest::newRow("stop first") << "t"
                                    << "start should be called before stop";
        QTest::newRow("second stop") << "stt"
                                     << "stop should be called once";
        QTest::newRow("read before start") << "e"
                                           << "start should be called before elapsedSeconds";
        QTest::newRow("read before stop") << "se"
                                          << "stop should be called before elapsedSeconds";
    }

    // The steps run in order until one raises. The loop stops there and compares that exception's
    // text; if nothing raised, the text stays empty.
    void stopwatchMisuseRaises()
    {
        QFETCH(QString, steps);
        QFETCH(QString, message);
        NVStopwatch watch;
        QString raised;
        for (const QChar step : steps) {
            try {
                if (step == u's')
                    watch.start();
                else if (step == u't')
                    watch.stop();
                else
                    watch.elapsedSeconds();
            } catch (const KSTInternalInconsistencyException &exception) {
                raised = QString::fromUtf8(exception.what());
                break;
            }
        }
        QCOMPARE(raised, message);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "tst_formatters.moc"
