#include "streaming/KSTLogRepeatLimiter.h"

#include <QTest>

using namespace std::chrono_literals;
using Clock = KSTLogRepeatLimiter::Clock;

class TestKSTLogRepeatLimiter : public QObject
{
    Q_OBJECT

private slots:
    void eachKindOnceAnInterval();
};

// Two kinds alternating many times a second, as the library's messages do under a flood: each is logged once per
// interval, neither resets the other, and every message is either logged or counted with a line of its own kind.
void TestKSTLogRepeatLimiter::eachKindOnceAnInterval()
{
    KSTLogRepeatLimiter limiter(1s);
    const Clock::time_point start{};
    QMap<QByteArray, int> lines;
    QMap<QByteArray, int> accounted;
    const auto record = [&](const KSTLogRepeatLimiter::Line &line) {
        const QByteArray kind = line.text.left(1);
        ++lines[kind];
        accounted[kind] += 1 + line.heldBack;
    };
    // 2.5 s of "a" and "b" every 10 ms, then nothing.
    for (int tick = 0; tick < 250; ++tick) {
        const Clock::time_point now = start + tick * 10ms;
        for (const QByteArray &kind : {QByteArray("a"), QByteArray("b")}) {
            if (const auto line = limiter.admit(kind, kind + " at " + QByteArray::number(tick), now))
                record(*line);
        }
        if (const auto due = limiter.nextDue())
            QVERIFY(*due > now);
    }
    QCOMPARE(lines.value("a"), 3); // at 0, 1 and 2 s
    QCOMPARE(lines.value("b"), 3);

    // The counts of the last interval fall due with their own kind's text, once.
    QVERIFY(limiter.nextDue() == std::optional(start + 3s));
    QVERIFY(limiter.dueCounts(start + 2990ms).empty());
    const std::vector<KSTLogRepeatLimiter::Line> due = limiter.dueCounts(start + 3s);
    QCOMPARE(due.size(), std::size_t(2));
    for (const KSTLogRepeatLimiter::Line &line : due) {
        QVERIFY(line.text.endsWith(" at 249"));
        record(line);
    }
    QCOMPARE(accounted.value("a"), 250);
    QCOMPARE(accounted.value("b"), 250);
    QVERIFY(!limiter.nextDue());
    QVERIFY(limiter.dueCounts(start + 10s).empty());

    // A kind logged long after its last line is logged at once, with nothing held back.
    const auto later = limiter.admit("a", "a again", start + 20s);
    QVERIFY(later);
    QCOMPARE(later->heldBack, 0);
}

QTEST_GUILESS_MAIN(TestKSTLogRepeatLimiter)
#include "tst_KSTLogRepeatLimiter.moc"
