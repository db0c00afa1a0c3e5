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
#include <optional>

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

// A drawer listing the movies and the history, shown and settled, with the movies to insert made: a run's set-up,
// before its clock starts.
class DrawerRun final
{
public:
    explicit DrawerRun(KSTUserDefaults &defaults)
        : m_playlist(defaults)
    {
        m_playlist.setPlaylistHistory(&m_history);
        for (int i = 0; i < kMovies; ++i)
            m_movies << movieNamed(i);
        m_playlist.insertItems(m_movies, 0);
        for (int i = 0; i < kHistory; ++i)
            m_history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movieNamed(kMovies + i)));
        KSTPlaylistDrawerViewController &drawer = m_drawer.emplace(m_playlist, nullptr);
        auto *layout = new QVBoxLayout(&m_window);
        layout->addWidget(drawer.view());
        drawer.sizing().setAnimationDuration(0);
        m_window.resize(600, 100);
        m_window.show();
        drawer.sizing().placeInWindow();
        drawer.setVisible(true);
        drawer.restoreState();
        for (int i = 0; i < 200; ++i)
            m_inserted << movieNamed(kMovies + kHistory + i);
        // Set-up work still under way would otherwise land in the timed span: the snap to the first playlist row
        // that restoring starts (animated), queued layouts and repaints.
        const QScrollBar &bar = *drawer.tableView()->verticalScrollBar();
        while (bar.value() != drawer.tableView()->clipView().restingScrollPosition())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        drawer.view()->grab();
    }

    // Milliseconds from the first of the 500 changes until the table has reloaded and its viewport painted.
    double timedChanges()
    {
        QEventLoop loop;
        QObject::connect(m_drawer->rowModel(), &KSTPlaylistRowModel::reloaded, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 200; ++i)
            m_playlist.insertItems({m_inserted.at(i)}, i * 7);
        for (int i = 0; i < 200; ++i)
            m_playlist.removeItemsAtIndexes({qint64(i * 5)});
        for (int i = 0; i < 100; ++i)
            m_playlist.items().at(i)->setProgress(i);
        loop.exec();
        m_drawer->tableView()->viewport()->grab();
        return timer.nsecsElapsed() / 1e6;
    }

private:
    KSTPlaylistHistory m_history;
    KSTPlaylist m_playlist;
    QList<KSTMoviePtr> m_movies; // held, so that the movies the changes remove are not freed in the timed span
    std::optional<KSTPlaylistDrawerViewController> m_drawer; // made once the playlist and history are filled
    QWidget m_window;                                        // goes before the drawer, as it holds its view
    QList<KSTMoviePtr> m_inserted;
};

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
    std::vector<double> drawer, reference;
    for (int run = 0; run < kRuns; ++run) {
        {
            DrawerRun drawerRun(defaults);
            if (KSTBenchDryRun::requested(argc, argv))
                return 0;
            drawer.push_back(drawerRun.timedChanges());
        }
        reference.push_back(referenceRun());
    }
    const double d = median(drawer);
    const double r = median(reference);
    std::printf("drawer reload after 500 changes: %.2f ms (median of %d)\n", d, kRuns);
    std::printf("reference QStringListModel reset: %.2f ms\n", r);
    std::printf("ratio: %.2f (target <= 2.0)\n", d / r);
    return 0;
}
