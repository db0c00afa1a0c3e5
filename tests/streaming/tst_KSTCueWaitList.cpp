/*
 * Tests for KSTCueWaitList, which keeps handlers that each wait for the cues before a time and
 * answers each of them once, with CuesKnown or TimeLimit. Each test adds handlers with add(time,
 * limit, handler), then moves the known time forward with completeBefore and completeAll, destroys
 * the list, or lets a limit pass. It then checks who was answered, how often and with what.
 * Answers records every call by handler name behind a mutex, so reads from the test never race a
 * handler call.
 */
#include "streaming/KSTCueWaitList.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <mutex>
#include <thread>

using Answer = KSTCueWaitList::Answer;
using namespace std::chrono_literals;

class TestKSTCueWaitList : public QObject
{
    Q_OBJECT

private slots:
    void answersWhenCuesAreKnown();
    void answersAtOnceAfterTheEnd();
    void timeLimitAnswersOnce();
    void cuesBeforeTheLimitCancelIt();
};

// Records every answer each named handler got.
struct Answers
{
    std::mutex mutex;
    // Answers per handler name in arrival order; a handler called twice shows two entries, which
    // is how the tests catch repeats.
    QMap<QString, QList<Answer>> byName;

    // The returned handler captures this, so an Answers must outlive every list holding its
    // handlers; each test declares it before the list.
    KSTCueWaitList::Handler handler(const QString &name)
    {
        return [this, name](Answer answer) {
            std::lock_guard lock(mutex);
            byName[name].append(answer);
        };
    }
    // Names come back in QMap key order, not answer order: by UTF-16 code "12" < "20" < "20 again"
    // < "40" < "NaN" < "inf", which the expected lists follow.
    QStringList answered()
    {
        std::lock_guard lock(mutex);
        QStringList names = byName.keys();
        return names;
    }
    QList<Answer> of(const QString &name)
    {
        std::lock_guard lock(mutex);
        return byName.value(name);
    }
};

void TestKSTCueWaitList::answersWhenCuesAreKnown()
{
    Answers answers;
    KSTCueWaitList list;
    list.add(12, std::nullopt, answers.handler("12"));
    list.add(20, std::nullopt, answers.handler("20"));
    list.add(20, std::nullopt, answers.handler("20 again"));
    list.add(40, std::nullopt, answers.handler("40"));
    list.add(std::nan(""), std::nullopt, answers.handler("NaN"));
    list.add(std::numeric_limits<double>::infinity(), std::nullopt, answers.handler("inf"));

    // A handler at time t is answered once completeBefore reaches t: 0 answers none, 12 answers
    // "12", and 31 answers both at 20 but not 40.
    list.completeBefore(0);
    QCOMPARE(answers.answered(), QStringList{});
    list.completeBefore(12);
    QCOMPARE(answers.answered(), QStringList{"12"});
    list.completeBefore(7); // known times never go back
    list.completeBefore(31);
    QCOMPARE(answers.answered(), (QStringList{"12", "20", "20 again"}));
    // Only completeAll answers the NaN and infinite times, which completeBefore(31) left waiting.
    list.completeAll();
    QCOMPARE(answers.answered(), (QStringList{"12", "20", "20 again", "40", "NaN", "inf"}));
    for (const QString &name : answers.answered())
        QCOMPARE(answers.of(name), QList<Answer>{Answer::CuesKnown});
}

void TestKSTCueWaitList::answersAtOnceAfterTheEnd()
{
    KSTCueWaitList list;
    list.completeBefore(30);
    std::thread::id ranOn;
    // Time 30 is already known, so add answers at once, on the calling thread, before it returns.
    list.add(30, 5s, [&](Answer answer) {
        QCOMPARE(answer, Answer::CuesKnown);
        ranOn = std::this_thread::get_id();
    });
    QCOMPARE(ranOn, std::this_thread::get_id());
    list.completeAll();
    bool ran = false;
    list.add(std::nan(""), std::nullopt, [&](Answer) { ran = true; });
    QVERIFY(ran);
}

void TestKSTCueWaitList::timeLimitAnswersOnce()
{
    Answers answers;
    KSTCueWaitList list;
    QElapsedTimer clock;
    clock.start();
    list.add(20, 300ms, answers.handler("limited"));
    list.add(20, std::nullopt, answers.handler("unlimited"));
    // Only the limited handler gets TimeLimit; the one with no limit keeps waiting for its cues.
    QTRY_COMPARE(answers.of("limited"), QList<Answer>{Answer::TimeLimit});
    QVERIFY(clock.elapsed() >= 300); // never early
    QCOMPARE(answers.of("unlimited"), QList<Answer>{});

    // Only the handler still waiting is answered; the one its limit already answered is not called
    // again.
    list.completeBefore(31);
    QCOMPARE(answers.of("limited"), QList<Answer>{Answer::TimeLimit});
    QCOMPARE(answers.of("unlimited"), QList<Answer>{Answer::CuesKnown});
}

void TestKSTCueWaitList::cuesBeforeTheLimitCancelIt()
{
    Answers answers;
    {
        KSTCueWaitList list;
        list.add(5, 200ms, answers.handler("known first"));
        list.completeBefore(6);
        // Added at a time not yet known; destroying the list at the end of the block answers it
        // with CuesKnown.
        list.add(50, 200ms, answers.handler("answered by the end"));
    }
    QCOMPARE(answers.of("known first"), QList<Answer>{Answer::CuesKnown});
    QCOMPARE(answers.of("answered by the end"), QList<Answer>{Answer::CuesKnown});
    QTest::qWait(400); // past both limits: neither handler may be called again
    QCOMPARE(answers.of("known first"), QList<Answer>{Answer::CuesKnown});
    QCOMPARE(answers.of("answered by the end"), QList<Answer>{Answer::CuesKnown});
}

QTEST_GUILESS_MAIN(TestKSTCueWaitList)
#include "tst_KSTCueWaitList.moc"
