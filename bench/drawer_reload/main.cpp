// Offscreen: a drawer listing 2,000 movies (made from file URLs, not loaded) and 500 history entries takes 500
// list changes (inserts, removals, progress updates) in one event-loop pass, and is timed until its table has
// reloaded once and painted its viewport. The reference, measured in the same run: a plain QTableView over a
// QStringListModel of the same 2,500 titles, reset once and painted. Prints the medians and their ratio.

#include "../BenchDryRun.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "ui/drawer/KSTConstrainedClipView.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QStringListModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;
constexpr int kMovies = 2000;
constexpr int kHistory = 500;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

KSTMoviePtr movieNamed(int index)
{
    return KSTMovie::create(QUrl::fromLocalFile(QStringLiteral("/nonexistent/bench/movie%1.mkv").arg(index)));
}

double drawerRun(KSTUserDefaults &defaults)
{
    KSTPlaylistHistory history;
    KSTPlaylist playlist(defaults);
    playlist.setPlaylistHistory(&history);
    QList<KSTMoviePtr> movies;
    for (int i = 0; i < kMovies; ++i)
        movies << movieNamed(i);
    playlist.insertItems(movies, 0);
    for (int i = 0; i < kHistory; ++i)
        history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movieNamed(kMovies + i)));
    KSTPlaylistDrawerViewController drawer(playlist, nullptr);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(drawer.view());
    drawer.sizing().setAnimationDuration(0);
    window.resize(600, 100);
    window.show();
    drawer.sizing().placeInWindow();
    drawer.setVisible(true);
    drawer.restoreState();
    QList<KSTMoviePtr> inserted;
    for (int i = 0; i < 200; ++i)
        inserted << movieNamed(kMovies + kHistory + i);
    // Set-up work still under way would otherwise land in the timed span: the snap to the first playlist row
    // that restoring starts (animated), queued layouts and repaints.
    const QScrollBar &bar = *drawer.tableView()->verticalScrollBar();
    while (bar.value() != drawer.tableView()->clipView().restingScrollPosition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    drawer.view()->grab();

    QEventLoop loop;
    QObject::connect(drawer.rowModel(), &KSTPlaylistRowModel::reloaded, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 200; ++i)
        playlist.insertItems({inserted.at(i)}, i * 7);
    for (int i = 0; i < 200; ++i)
        playlist.removeItemsAtIndexes({qint64(i * 5)});
    for (int i = 0; i < 100; ++i)
        playlist.items().at(i)->setProgress(i);
    loop.exec();
    drawer.tableView()->viewport()->grab();
    return timer.nsecsElapsed() / 1e6;
}

double referenceRun()
{
    QStringList titles;
    for (int i = 0; i < kMovies + kHistory; ++i)
        titles << QStringLiteral("movie%1.mkv").arg(i);
    QStringListModel model;
    QTableView table;
    table.setModel(&model);
    table.resize(600, 300);
    table.show();
    table.grab();
    QElapsedTimer timer;
    timer.start();
    model.setStringList(titles);
    table.viewport()->grab();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    KSTUserDefaults defaults(folder.filePath(QStringLiteral("bench.ini")));
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;
    std::vector<double> drawer, reference;
    for (int run = 0; run < kRuns; ++run) {
        drawer.push_back(drawerRun(defaults));
        reference.push_back(referenceRun());
    }
    const double d = median(drawer);
    const double r = median(reference);
    std::printf("drawer reload after 500 changes: %.2f ms (median of %d)\n", d, kRuns);
    std::printf("reference QStringListModel reset: %.2f ms\n", r);
    std::printf("ratio: %.2f (target <= 2.0)\n", d / r);
    return 0;
}
