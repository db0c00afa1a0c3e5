// The snapshot operation with the real encoder, and with stand-ins that record their arguments or hang.

#include <QGuiApplication>
#include <QTest>

#include "../support/LoadingTestSupport.h"
#include "loading/KSTMovieLoader.h"
#include "loading/KSTMovieSnapshotOperation.h"
#include "util/KSTError.h"
#include "util/KSTOperationQueue.h"

using namespace KSTLoadingTestSupport;

// Checks movie snapshots made through KSTMovieSnapshotOperation. One test runs the real ffmpeg;
// the others use fake ffmpeg scripts that record their arguments, hang, or leave a marker file.
// Each test loads the same 1280x720 clip and runs its operation on a KSTOperationQueue, waiting
// with the event loop running.
class MovieSnapshotTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_clips;
    QByteArray m_realToolsFolder;
    QString m_clip;

    // Loads the test clip after putting the real tools folder back, so loading never uses a fake
    // tool left in the environment by an earlier test. A failed load only logs a warning, and the
    // movie is still returned.
    KSTMoviePtr loadedMovie()
    {
        qputenv("KESTRO_TOOLS_DIR", m_realToolsFolder);
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(m_clip));
        KSTError error;
        if (!KSTMovieLoader(*movie).loadWithError(settings(), &error))
            qWarning("%s", qPrintable(error.debugDescription()));
        return movie;
    }

    // Runs the operation on a serial queue of its own and waits for it, serving the main thread meanwhile.
    static bool run(KSTOperationQueue &queue, const std::shared_ptr<KSTOperation> &operation)
    {
        queue.addOperation(operation);
        // qWaitFor keeps processing events while it waits and returns false if the operation has
        // not finished within 30 seconds.
        return QTest::qWaitFor([&] { return operation->isFinished(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid() && m_clips.isValid());
        isolateSettings(m_settings);
        resetTrackSelectionSettings();
        // Saved before any test points KESTRO_TOOLS_DIR elsewhere, so loadedMovie can restore it.
        m_realToolsFolder = qgetenv("KESTRO_TOOLS_DIR");
        m_clip = m_clips.filePath("Movie.mkv");
        QVERIFY(makeClip(m_clip, QStringLiteral("1280x720")));
    }

    void realSnapshotIsASmallJPEG()
    {
        const KSTMoviePtr movie = loadedMovie();
        QVERIFY(movie->snapshotOperation());
        QTemporaryDir tools;
        // The fresh tools folder holds nothing but a link to the system ffmpeg, so the snapshot
        // runs the real encoder found through this folder.
        QVERIFY(QFile::link("/usr/bin/ffmpeg", tools.filePath("ffmpeg")));
        qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(tools.path()));
        KSTOperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        QVERIFY(run(queue, movie->snapshotOperation()));
        QVERIFY(movie->snapshotImage());
        // The data must begin with the JPEG marker bytes. The picture is 520 pixels high, not the
        // clip's 720.
        QVERIFY(movie->snapshotImage()->bitmapImageData().startsWith("\xFF\xD8"));
        QCOMPARE(movie->snapshotImage()->image().height(), 520);
    }

    void position_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("position");
        // The seek is a quarter of the duration, so 100 s gives 25.00000. For 3600 s a quarter
        // would be 900, but the expected value is 600.00000, so the position is held at ten
        // minutes, written with five decimals.
        QTest::newRow("a quarter") << 100.0 << "25.00000";
        QTest::newRow("at most ten minutes") << 3600.0 << "600.00000";
    }

    void position()
    {
        QFETCH(double, duration);
        QFETCH(QString, position);
        const KSTMoviePtr movie = loadedMovie();
        movie->setDuration(duration);
        QTemporaryDir work;
        const QByteArray arguments = QFile::encodeName(work.filePath("arguments"));
        // The fake ffmpeg writes each argument it receives on its own line into the arguments file
        // and produces no image.
        const auto tools = fakeTool("ffmpeg", "printf '%s\\n' \"$@\" > '" + arguments + "'");
        KSTOperationQueue queue;
        QVERIFY(run(queue, std::make_shared<KSTMovieSnapshotOperation>(movie.get())));
        QFile file(QString::fromLocal8Bit(arguments));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList recorded = QString::fromUtf8(file.readAll()).split(u'\n');
        const qsizetype seek = recorded.indexOf(QStringLiteral("-ss"));
        QVERIFY(seek >= 0);
        // value() gives an empty string if -ss is the last argument, so a missing position fails
        // the comparison instead of reading past the end.
        QCOMPARE(recorded.value(seek + 1), position);
        QVERIFY(!movie->snapshotImage()); // no image bytes came
    }

    // A stuck encoder ends at the limit and leaves the queue free for the next snapshot.
    void hangingToolIsStoppedAtTheLimit()
    {
        const KSTMoviePtr movie = loadedMovie();
        QTemporaryDir work;
        const QByteArray marker = QFile::encodeName(work.filePath("second"));
        // The first run finds no marker, creates it and sleeps for a minute, and any later run
        // sees the marker and exits at once. exec makes sleep the started process itself, so
        // stopping that process ends the wait.
        const auto tools =
            fakeTool("ffmpeg", "if [ -e '" + marker + "' ]; then exit 0; fi\ntouch '" + marker + "'\nexec sleep 60");
        KSTOperationQueue queue;
        // With one operation at a time, next can start only after stuck has ended. The 30-second
        // wait in run is shorter than the minute-long sleep, so next finishing shows stuck was
        // stopped at its 300 ms limit.
        queue.setMaxConcurrentOperationCount(1);
        const auto stuck = std::make_shared<KSTMovieSnapshotOperation>(movie.get(), std::chrono::milliseconds(300));
        const auto next = std::make_shared<KSTMovieSnapshotOperation>(movie.get(), std::chrono::milliseconds(300));
        queue.addOperation(stuck);
        QVERIFY(run(queue, next));
        QVERIFY(stuck->isFinished());
        // Neither run delivered image bytes, so the movie holds no snapshot.
        QVERIFY(!movie->snapshotImage());
    }

    void noProcessWithoutAPicture_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("movie gone") << "gone";
        QTest::newRow("needs reload") << "reload";
        QTest::newRow("no video") << "audio only";
    }

    void noProcessWithoutAPicture()
    {
        QFETCH(QString, situation);
        KSTMoviePtr movie = loadedMovie();
        QTemporaryDir work;
        const QByteArray marker = QFile::encodeName(work.filePath("ran"));
        // The marker file appears only if the fake ffmpeg is started.
        const auto tools = fakeTool("ffmpeg", "touch '" + marker + "'");
        const auto operation = std::make_shared<KSTMovieSnapshotOperation>(movie.get());
        // Each situation is set up after the operation has been created, so the operation must
        // detect the change itself when it runs.
        if (situation == "gone")
            movie.reset();
        else if (situation == "reload")
            movie->setNeedsReload(true);
        else
            movie->setVideoTracks({});
        KSTOperationQueue queue;
        QVERIFY(run(queue, operation));
        // In none of the three situations may a process be started.
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(marker)));
    }
};

QTEST_MAIN(MovieSnapshotTest)
#include "tst_movie_snapshot.moc"
