// 100 movies × 50 progress changes each, timed until the writer has drained, against 100 direct atomic writes of
// the same dictionary as XML property lists. Coalescing should keep the queued side near one write per movie.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "../BenchDryRun.h"
#include "media/KSTMovie.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "util/KSTPropertyList.h"

namespace {

constexpr int kMovies = 100;
constexpr int kChangesPerMovie = 50;

qint64 directWrites(const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    for (int movie = 0; movie < kMovies; ++movie) {
        QSaveFile file(QDir(folder).filePath(QStringLiteral("%1.plist").arg(movie, 0, 16).toUpper()));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write in %s", qPrintable(folder));
        file.write(KSTPropertyList::toXml(QVariantMap{{"Progress", double(kChangesPerMovie)}}));
        file.commit();
    }
    return timer.nsecsElapsed();
}

qint64 queuedWrites(const QString &folder, const QString &movieFile)
{
    KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(folder));
    QList<KSTMoviePtr> movies;
    for (int i = 0; i < kMovies; ++i) {
        movies.append(KSTMovie::create(QUrl::fromLocalFile(movieFile)));
        movies.last()->setContentsHash(quint64(i));
        movies.last()->setUserInfo({}); // no first read from disk inside the timed part
    }
    KSTMovieUserInfoLibrary::shared().flushWrites();
    QElapsedTimer timer;
    timer.start();
    for (int change = 1; change <= kChangesPerMovie; ++change) {
        for (const KSTMoviePtr &movie : std::as_const(movies))
            movie->setProgress(change);
    }
    KSTMovieUserInfoLibrary::shared().flushWrites();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    QDir(root.path()).mkpath("direct");
    QDir(root.path()).mkpath("queued");
    const QString movieFile = root.filePath("Film.mkv");
    QFile(movieFile).open(QIODevice::WriteOnly);
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // Alternate the two sides and keep the best of each, so a busy moment of the machine hits both alike.
    qint64 bestDirect = std::numeric_limits<qint64>::max();
    qint64 bestQueued = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 5; ++round) {
        bestDirect = std::min(bestDirect, directWrites(root.filePath("direct")));
        bestQueued = std::min(bestQueued, queuedWrites(root.filePath("queued"), movieFile));
    }
    QTextStream out(stdout);
    out << "direct: " << kMovies << " atomic plist writes: " << bestDirect / 1000 << " us\n"
        << "queued: " << kMovies << " movies x " << kChangesPerMovie
        << " setProgress until drained: " << bestQueued / 1000 << " us\n"
        << "ratio queued/direct: " << QString::number(double(bestQueued) / double(bestDirect), 'f', 2)
        << " (target <= 2.5)\n";
    return 0;
}
