// Burned-in text subtitles in a restarted run show the cue of the movie's time, not of the run's.
#include "SegmenterTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace segmenter_test;

namespace {

// A value inside a filter option inside a filter graph: escaped once for each level.
QString escapeForFilterGraphOptionValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (QStringLiteral(":\\'").contains(c))
            escaped += "\\\\";
        if (QStringLiteral("\\'[],;").contains(c))
            escaped += "\\";
        escaped += c;
    }
    return escaped;
}

QStringList subtitleFilter(const QString &path, int start)
{
    return {"-vf",
            QString("subtitles=filename=%1:si=0:charenc=UTF-8:ss=%2")
                .arg(escapeForFilterGraphOptionValue(path))
                .arg(start)};
}

constexpr int kWidth = 320, kHeight = 180;
constexpr double kMovieTime = 6.0; // inside the cue, 1 s after the restart point

} // namespace

class TestBurnIn : public QObject
{
    Q_OBJECT

private slots:
    void restartShowsTheCueOfTheMovieTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Every character the filter graph treats specially, in the path the filter must open.
        const QString subtitles = dir.filePath("cue it's: [a], b; c.srt");
        QVERIFY(QFile::copy(clip("cue-6-8s.srt"), subtitles));
        const QString movie = clip("burn-in-12s.mkv");

        const Finished plain = run(frontEnd(), transcodeCommand(movie, 0));
        const Finished fromStart = run(frontEnd(), transcodeCommand(movie, 0, subtitleFilter(subtitles, 0)));
        const Finished restarted = run(frontEnd(), transcodeCommand(movie, 5, subtitleFilter(subtitles, 5)));
        for (const Finished *finished : {&plain, &fromStart, &restarted})
            QVERIFY2(finished->exitCode == 0 && !finished->crashed, finished->err.constData());

        const double at = 1.4 + kMovieTime;
        const QByteArray withoutCue = grayFrameAt(QByteArray(plain.out).replace(kSeparator, {}), at, kWidth, kHeight);
        const QByteArray reference =
            grayFrameAt(QByteArray(fromStart.out).replace(kSeparator, {}), at, kWidth, kHeight);
        const QByteArray shown = grayFrameAt(QByteArray(restarted.out).replace(kSeparator, {}), at, kWidth, kHeight);
        QCOMPARE(reference.size(), qsizetype(kWidth * kHeight));
        const double cueVisible = meanAbsoluteDifference(reference, withoutCue);
        const double restartDifference = meanAbsoluteDifference(reference, shown);
        qInfo() << "cue against none:" << cueVisible << "restart against reference:" << restartDifference;
        QVERIFY2(cueVisible > 5, qPrintable(QString::number(cueVisible)));
        QVERIFY2(restartDifference < 2, qPrintable(QString::number(restartDifference)));
    }
};

QTEST_GUILESS_MAIN(TestBurnIn)
#include "tst_burnin.moc"
