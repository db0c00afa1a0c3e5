#include "util/KSTProgress.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void settersAnnounceOnlyChanges()
    {
        KSTProgress progress;
        QSignalSpy total(&progress, &KSTProgress::totalUnitCountChanged);
        QSignalSpy completed(&progress, &KSTProgress::completedUnitCountChanged);
        QSignalSpy fraction(&progress, &KSTProgress::fractionCompletedChanged);
        QSignalSpy finished(&progress, &KSTProgress::finishedChanged);

        progress.setCompletedUnitCount(5); // total unknown: the fraction stays 0
        QCOMPARE(completed.count(), 1);
        QCOMPARE(fraction.count(), 0);
        progress.setTotalUnitCount(10);
        progress.setTotalUnitCount(10);
        QCOMPARE(total.count(), 1);
        QCOMPARE(fraction.count(), 1);
        QCOMPARE(fraction.last().at(0).toDouble(), 0.5);

        progress.setCompletedUnitCount(10);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.last().at(0).toBool(), true);
        progress.setCompletedUnitCount(12); // past the total: still 1.0, still finished
        QCOMPARE(fraction.count(), 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(progress.property("fractionCompleted").toDouble(), 1.0);

        progress.setProperty("totalUnitCount", 24); // through the property system, as a binding would
        QCOMPARE(total.count(), 2);
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(fraction.last().at(0).toDouble(), 0.5);
    }

    void connectionsEndWithTheObserver()
    {
        KSTProgress progress;
        int calls = 0;
        auto *observer = new QObject;
        connect(&progress, &KSTProgress::completedUnitCountChanged, observer, [&calls] { ++calls; });
        progress.setCompletedUnitCount(1);
        delete observer;
        progress.setCompletedUnitCount(2);
        QCOMPARE(calls, 1);
    }

    void madeOnAWorkerObservedAfterTheHandOver()
    {
        QThread *mainThread = QThread::currentThread();
        KSTProgress *progress = nullptr;
        std::thread worker([&] {
            auto *made = new KSTProgress;
            made->setTotalUnitCount(4); // nobody observes yet
            made->moveToThread(mainThread);
            progress = made;
        });
        worker.join();

        QThread *announcedOn = nullptr;
        connect(progress, &KSTProgress::fractionCompletedChanged, this,
                [&announcedOn] { announcedOn = QThread::currentThread(); });
        progress->setCompletedUnitCount(1);
        QCOMPARE(announcedOn, mainThread);
        QCOMPARE(progress->thread(), mainThread);
        delete progress;
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
