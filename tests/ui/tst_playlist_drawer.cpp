// The playlist drawer on real widgets (offscreen) over a real playlist, history and player with movies loaded
// from generated clips: its rows, keys and playing, deleting across both lists, scrolling and flashing.

#include "../support/ContrastRatio.h"
#include "LogCapture.h"
#include "OpenedURLs.h"
#include "PlayerRig.h"
#include "PlayerTestSupport.h"
#include "media/KSTMovieUserInfoLibrary.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "ui/KSTDarkAppearance.h"
#include "ui/KSTFocusRing.h"
#include "ui/drawer/KSTConstrainedClipView.h"
#include "ui/drawer/KSTFileManagerReveal.h"
#include "ui/drawer/KSTMovieContextMenuController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "ui/tracks/KSTMovieVideoTracksMenu.h"
#include "util/KSTPlaylistIndexes.h"

#include <QAction>
#include <QDesktopServices>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace PlayerTestSupport;

namespace {

// The window's delegate: records the errors it is asked to present.
class RecordingDrawerDelegate final : public QObject, public KSTPlaylistDrawerDelegate
{
    Q_OBJECT

public:
    void presentLoadErrors(const QList<KSTError> &errors) override { presented << errors; }
    // One inner list per call, so a test can count batches and the errors in each separately.
    QList<QList<KSTError>> presented;
};

// A parent that sees the key presses the table passes on.
class KeyRecordingWidget final : public QWidget
{
    Q_OBJECT

public:
    // The keys the table passed on to its parent; empty while the open drawer handles them itself.
    QList<int> keys;

protected:
    // Records without calling the base class, so a key goes no further than this widget.
    void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
};

// "title" or "title:subtitle file" for each playlist item.
QStringList describe(const KSTPlaylist &playlist)
{
    QStringList items;
    for (const KSTMoviePtr &movie : playlist.items()) {
        QString text = movie->title();
        const KSTSubtitleTrackList added = movie->userAddedSubtitleTracks();
        // Only the first user-added subtitle track counts, and only when it has a container,
        // giving entries such as "m3.mkv:sub.srt".
        if (!added.isEmpty() && added.first()->container())
            text += u':' + added.first()->container()->filename();
        items << text;
    }
    return items;
}

// Stands in for the pane's track menus: for one movie all three, for several the audio and video menus only
// (as when the subtitles do not match); records what it was asked for.
struct TrackMenusRecorder
{
    KSTMovieContextMenuController::TrackMenusFactory factory()
    {
        // The lambda captures this recorder, so the recorder must outlive the controller's use of
        // the factory.
        return [this](const QList<KSTMoviePtr> &movies, const std::array<KSTTrackPtr, 3> &served) {
            calls << movies.size();
            // The first served track is the audio one; with nothing playing the context menu test
            // expects it to be null.
            servedAudio = served[0];
            // For several movies the third menu is null, so the subtitles entry stays hidden, as
            // the "watched and half watched" row expects.
            return std::array<QMenu *, 3>{new QMenu, new QMenu, movies.size() == 1 ? new QMenu : nullptr};
        };
    }
    QList<qsizetype> calls;
    KSTTrackPtr servedAudio;
};

// Sets the history on the playlist and returns it, so the drawer built in DrawerRig's initializer
// list already sees a playlist with its history.
KSTPlaylist &withHistory(KSTPlaylist &playlist, KSTPlaylistHistory &history)
{
    playlist.setPlaylistHistory(&history);
    return playlist;
}

// A shown window holding an open drawer over a playlist with its history and player.
struct DrawerRig
{
    // Pass open as false to open the drawer later and watch it grow; the initializer order relies
    // on history being declared before playlist.
    explicit DrawerRig(KSTUserDefaults &defaults, bool open = true)
        : playlist(defaults)
        , player(defaults)
        , drawer(withHistory(playlist, history), &player.player)
    {
        // The playlist gets its player only once the drawer is built; each test waits for a reload
        // before reading rows.
        playlist.setPlayer(&player.player);
        drawer.setDelegate(&delegate);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // A fixed 100 px pane stands for the rest of the player window, so the drawer gets
        // whatever height the window has beyond 100 px.
        auto *pane = new QWidget;
        pane->setFixedHeight(100);
        layout->addWidget(pane);
        // Stretch factor 1 gives the drawer all the room left below the pane, so resizing the
        // window resizes the drawer.
        layout->addWidget(drawer.view(), 1);
        // At 100 px the window holds only the pane, so opening the drawer must grow the window by
        // the drawer's height.
        window.resize(400, 100);
        window.show();
        // Placed after show(), once the window has its native geometry.
        drawer.sizing().placeInWindow();
        // A zero duration makes opening and closing finish without waiting; openAgainAndClose
        // raises it to watch a close in progress.
        drawer.sizing().setAnimationDuration(0);
        if (open)
            drawer.setVisible(true);
    }

    KSTPlaylistTableView &table() const { return *drawer.tableView(); }
    KSTPlaylistRowModel &model() const { return *drawer.rowModel(); }
    // Waits for the coalesced reload.
    void settle() const { QTRY_COMPARE(model().rowCount(), int(history.items().size() + playlist.count())); }
    // The display text of every row, the history's first.
    QStringList titles() const
    {
        QStringList titles;
        for (int row = 0; row < model().rowCount(); ++row)
            titles << model().index(row).data().toString();
        return titles;
    }
    // Selects whole rows through the table's selection model, leaving the playlist's own selection
    // untouched.
    void selectRows(const QList<int> &rows) const
    {
        table().clearSelection();
        for (int row : rows)
            table().selectionModel()->select(model().index(row),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Members are built in this order and destroyed in reverse, so the drawer, declared last, goes
    // first, before the lists, player and window it uses.
    KSTPlaylistHistory history;
    KSTPlaylist playlist;
    PlayerRig player;
    RecordingDrawerDelegate delegate;
    KeyRecordingWidget window;
    KSTPlaylistDrawerViewController drawer;
};

// Stands in for the desktop while a row drag runs (the offscreen desktop carries none): the pointer arrives over
// the table's viewport at `to`, moves there once and lets go, each step delivered to the viewport as the desktop
// delivers it. Records what the drag offered and what the table answered, and where the drawer, as the user sees
// it with the focus ring over the table's edges, shows the drop line.
struct PointerCarriedDrag
{
    Qt::DropAction operator()(QDrag &drag, Qt::DropActions offered, Qt::DropAction)
    {
        // Counted so a test can demand exactly one drag.
        ++runs;
        actions = offered;
        for (const QUrl &url : drag.mimeData()->urls())
            files << url.fileName();
        QWidget *viewport = table->viewport();
        // The drawer, the table's parent, is grabbed rather than the viewport, so the picture
        // includes the focus ring drawn over the table's edges.
        QWidget *drawer = table->parentWidget();
        // Taken before any drag event, so pixels already in the mark colour are not mistaken for
        // the drop line.
        const QImage before = drawer->grab().toImage();
        // Enter and move are delivered synchronously in the desktop's order, at the same point.
        QDragEnterEvent enter(to, offered, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(to, offered, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        // A refusal of either event counts as a refused move.
        moveAccepted = enter.isAccepted() && move.isAccepted();
        const QImage during = drawer->grab().toImage();
        // The line above the row the drop lands on: pixels down the middle of the viewport that took the mark
        // colour, as viewport rows.
        const QRgb line = table->markColor().rgb();
        // The middle column of the viewport, mapped into the drawer's picture.
        const QPoint top = viewport->mapTo(drawer, QPoint(viewport->width() / 2, 0));
        for (int y = 0; y < viewport->height(); ++y) {
            const QPoint at = top + QPoint(0, y);
            // Only pixels that became the mark colour during the drag count; y is kept in viewport
            // rows.
            if (during.pixel(at) == line && before.pixel(at) != line)
                indicatorLines << y;
        }
        QDropEvent drop(QPointF(to), offered, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        dropAccepted = drop.isAccepted();
        // A refused drop reports IgnoreAction, as a desktop drag would.
        return dropAccepted ? drop.dropAction() : Qt::IgnoreAction;
    }

    // Set by the test before the table runs the drag.
    KSTPlaylistTableView *table = nullptr;
    // In viewport coordinates.
    QPoint to;
    int runs = 0;
    Qt::DropActions actions;
    QStringList files;
    bool moveAccepted = false;
    bool dropAccepted = false;
    // Several rows are expected, since the drawn line is more than one pixel thick.
    QList<int> indicatorLines;
};

} // namespace

// Qt Test runs the slots in declaration order; each test builds its own rig over the defaults made
// in initTestCase.
class TestPlaylistDrawer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowsListHistoryFirstAndReloadOnce();
    void rowPastTheListsIsEmpty();
    void rowStyleAndProgress();
    void titlesRead_data();
    void titlesRead();
    void changeRepaintsTheMoviesCurrentRow();

    void keys_data();
    void keys();
    void doubleClickPlaysClickedRow();
    void closedDrawerPassesKeysOn();
    void historyRowReopensAndPlays();
    void vanishedHistoryFileGivesOneError();

    void deleteAcrossBothLists();

    void scrollDuration_data();
    void scrollDuration();
    void scrollToVisibleRowCompletesAtOnce();
    void scrollAfterReloadCompletesOnce();
    void flashTouchesOnlyRowsOnScreen();

    void snapping_data();
    void snapping();
    void snapOffsetFollowsTheHistory();
    void wheelGesturesAreLiveScrolls();

    void openingHeight_data();
    void openingHeight();
    void openAgainAndClose();
    void userResizeDecidesTheHeight();
    void addedRowsGrowTheDrawer();
    void growthStopsAtTheScreenBottom();
    void growingWindowStaysOnTheScreen_data();
    void growingWindowStaysOnTheScreen();

    void rowDrags();
    void rowDragsThroughTheView_data();
    void rowDragsThroughTheView();
    void ownRowDrops();
    void ownPayloadNoLongerValid();
    void fileDrops_data();
    void fileDrops();

    void contextMenu_data();
    void contextMenu();
    void contextMenuOnlyOverRows();
    void rowPieShowsWhatIsLeftToWatch_data();
    void rowPieShowsWhatIsLeftToWatch();
    void contextMenuOffersThePaneTrackMenus();
    void revealSkipsWhatIsNoFile();
    void revealFallsBackToTheFolder();

private:
    QString path(const QString &name) const { return m_folder.filePath(name); }
    // Loads a copy from the test folder; initTestCase made m0–m5 and h0–h5.
    KSTMoviePtr movie(const QString &name) const;
    // The playlist holds movies m0…m(count−1), the history entries h0…h(historyCount−1); the table reloaded.
    void fill(DrawerRig &rig, int count, int historyCount) const;

    QTemporaryDir m_folder;
    QTemporaryDir m_tools;
    std::unique_ptr<KSTUserDefaults> m_defaults;
};

void TestPlaylistDrawer::initTestCase()
{
    // Both folders must exist before settings, tools and clips go into them.
    QVERIFY(m_folder.isValid() && m_tools.isValid());
    isolateSettings(m_folder);
    QVERIFY(useProbeOnlyTools(m_tools));
    QDir(m_folder.path()).mkpath(QStringLiteral("userinfo"));
    // The shared user-info library writes into this folder, apart from any other.
    KSTMovieUserInfoLibrary::shared().setFolder(QUrl::fromLocalFile(path(QStringLiteral("userinfo"))));
    const QString clip = path(QStringLiteral("clip.mkv"));
    QVERIFY(makeClip(clip, 2));
    // Six copies of each kind: fill loads m0–m5 from them, and fileDrops drops h3.mkv as a new
    // movie.
    for (int i = 0; i < 6; ++i) {
        QVERIFY(QFile::copy(clip, path(QStringLiteral("m%1.mkv").arg(i))));
        QVERIFY(QFile::copy(clip, path(QStringLiteral("h%1.mkv").arg(i))));
    }
    m_defaults = makeDefaults(path(QStringLiteral("drawer.ini")));
}

KSTMoviePtr TestPlaylistDrawer::movie(const QString &name) const
{
    return loadedMovie(path(name));
}

void TestPlaylistDrawer::fill(DrawerRig &rig, int count, int historyCount) const
{
    // History entries come first and are made from loaded movies, so they carry the clip's
    // details.
    for (int i = 0; i < historyCount; ++i)
        rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("h%1.mkv").arg(i))));
    QList<KSTMoviePtr> movies;
    for (int i = 0; i < count; ++i)
        movies << (i < 6 ? movie(QStringLiteral("m%1.mkv").arg(i))
                         : KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i)))));
    rig.playlist.insertItems(movies, 0);
    // Waits until the table's row count equals both lists together.
    rig.settle();
}

void TestPlaylistDrawer::rowsListHistoryFirstAndReloadOnce()
{
    DrawerRig rig(*m_defaults);
    QSignalSpy resets(&rig.model(), &QAbstractItemModel::modelReset);
    // Changes to both lists interleaved, all before the event loop runs.
    rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("h0.mkv"))));
    rig.playlist.insertItems({movie(QStringLiteral("m0.mkv")), movie(QStringLiteral("m1.mkv"))}, 0);
    rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("h1.mkv"))));
    rig.playlist.insertItems({movie(QStringLiteral("m2.mkv"))}, 2);
    QCOMPARE(rig.model().rowCount(), 0); // nothing before the event loop runs
    rig.settle();
    // Four changes give a single model reset.
    QCOMPARE(resets.count(), 1);
    // History rows in append order, then the playlist in index order: m2 was inserted at index 2.
    QCOMPARE(rig.titles(), QStringList({"h0.mkv", "h1.mkv", "m0.mkv", "m1.mkv", "m2.mkv"}));
    // No late second reset follows.
    QTest::qWait(20);
    QCOMPARE(resets.count(), 1);

    // The table's selection is its own.
    rig.playlist.selectItemAtIndex(0);
    // Row 4 is m2 in the table, yet the playlist's selection stays at index 0.
    rig.selectRows({4});
    QCOMPARE(rig.playlist.selectionIndex(), qint64(0));
    QCOMPARE(rig.table().selectedRowNumbers(), QList<int>{4});
}

void TestPlaylistDrawer::rowPastTheListsIsEmpty()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 1);
    // The model is now stale: it still has four rows while the lists hold two items.
    rig.playlist.removeItemsAtIndexes({1, 2});
    LogCapture log;
    QCOMPARE(rig.model().rowCount(), 4); // the reload has not run yet
    // Row 3 lies past both lists: its data is empty, and the log below shows the failed lookup was
    // caught.
    QVERIFY(!rig.model().index(3).data().isValid());
    QVERIFY(!rig.model().index(3).data(KSTPlaylistRowModel::ProgressRole).isValid());
    QVERIFY(rig.table().grab().width() > 0); // painting the stale row does not fail either
    QVERIFY(log.allTexts().join(u'\n').contains(QStringLiteral("Caught exception")));
    rig.settle();
    // After the reload only h0 and m0 remain.
    QCOMPARE(rig.titles(), QStringList({"h0.mkv", "m0.mkv"}));
}

void TestPlaylistDrawer::rowStyleAndProgress()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 2);
    // Playlist index 1 is table row 3, behind the two history rows.
    rig.playlist.selectItemAtIndex(1);
    // m2 sits in table row 4.
    rig.playlist.items().at(2)->setRelativeProgress(0.5);
    const auto value = [&rig](int row, int role) { return rig.model().index(row).data(role); };
    // History rows 0.6, other movies 0.8, the selected movie 0.9.
    const QList<double> alphas{0.6, 0.6, 0.8, 0.9, 0.8};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(value(row, KSTPlaylistRowModel::TextAlphaRole).toDouble(), alphas[row]);
        QCOMPARE(value(row, KSTPlaylistRowModel::SelectedMovieRole).toBool(), row == 3);
    }
    // The pie: 0 for history rows and unwatched movies, the movie's share otherwise; NaN (not read) as 0.
    QCOMPARE(value(1, KSTPlaylistRowModel::ProgressRole).toDouble(), 0.0);
    // Row 2 is m0, never watched.
    QCOMPARE(value(2, KSTPlaylistRowModel::ProgressRole).toDouble(), 0.0);
    QCOMPARE(value(4, KSTPlaylistRowModel::ProgressRole).toDouble(), 0.5);
    // An unread movie at playlist index 3 lands in table row 5.
    rig.playlist.insertItems({KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("unread.mkv"))))}, 3);
    rig.settle();
    QCOMPARE(value(5, KSTPlaylistRowModel::ProgressRole).toDouble(), 0.0);

    // A progress change repaints its row alone.
    QSignalSpy changes(&rig.model(), &QAbstractItemModel::dataChanged);
    // m0 is table row 2; only that row is reported changed.
    rig.playlist.items().at(0)->setRelativeProgress(0.25);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().at(0).toModelIndex().row(), 2);
    QCOMPARE(value(2, KSTPlaylistRowModel::ProgressRole).toDouble(), 0.25);
}

void TestPlaylistDrawer::titlesRead_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("selected");
    for (const auto &[row, kind] :
         {std::pair{1, "history row"}, std::pair{2, "movie"}, std::pair{3, "current movie"}}) {
        QTest::addRow("%s", kind) << row << false;
        QTest::addRow("%s, selected", kind) << row << true;
    }
}

// Every title reads at 4.5:1 at least against its row, in the application's look, as drawn: the history's dimmed
// titles too, on the table's background and on the selection's colour.
void TestPlaylistDrawer::titlesRead()
{
    QFETCH(int, row);
    QFETCH(bool, selected);
    DrawerRig rig(*m_defaults);
    // The dark palette makes the drawn colours those of the application's look.
    rig.window.setPalette(KSTDarkAppearance::palette());
    fill(rig, 3, 2);
    rig.playlist.selectItemAtIndex(1);
    rig.selectRows(selected ? QList<int>{row} : QList<int>{});
    // A history row is scrolled into view.
    rig.table().scrollTo(rig.model().index(row));
    // Waits until the whole row is inside the viewport before grabbing it.
    QTRY_VERIFY(rig.table().viewport()->rect().contains(rig.table().visualRect(rig.model().index(row))));
    const QImage image = rig.table().viewport()->grab().toImage();
    const QRect rect = rig.table().visualRect(rig.model().index(row));
    // The colour covering most of the row's rectangle is taken as its background.
    const QColor background = KSTContrastRatio::commonestColor(image, rect);
    const QPalette palette = KSTDarkAppearance::palette();
    // A selected row must be drawn on the highlight colour, any other on the base colour.
    QCOMPARE(background, palette.color(selected ? QPalette::Highlight : QPalette::Base));
    // The title, right of the progress pie.
    const double ratio = KSTContrastRatio::strongestContrast(image, rect.adjusted(24, 0, 0, 0), background);
    // On failure the message shows the ratio found, to two places.
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
}

void TestPlaylistDrawer::changeRepaintsTheMoviesCurrentRow()
{
    DrawerRig rig(*m_defaults);
    // One history row puts the movies from table row 1.
    fill(rig, 0, 1);
    // Movies never read keep their progress in memory, out of the other tests' way.
    QList<KSTMoviePtr> m;
    for (int i = 0; i < 4; ++i) {
        m << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("unread%1.mkv").arg(i))));
        // A duration lets progress be set without reading the file.
        m.last()->setDuration(100);
    }
    rig.playlist.insertItems(m, 0);
    rig.settle();
    rig.playlist.removeItemsAtIndexes({0, 2}); // m1 m3
    rig.playlist.moveObjectsAtIndexes({1}, 0); // m3 m1
    rig.playlist.insertItems({m.at(0)}, 1);    // m3 m0 m1
    // Once the reload has run the rows are h0, m3, m0, m1.
    rig.settle();
    // Each movie repaints the row it has after the reload; a movie no longer listed repaints nothing.
    QSignalSpy changes(&rig.model(), &QAbstractItemModel::dataChanged);
    // Each movie's expected table row after the reload; -1 for m2, no longer listed.
    const QList<std::pair<KSTMoviePtr, int>> rows{{m.at(3), 1}, {m.at(0), 2}, {m.at(1), 3}, {m.at(2), -1}};
    for (const auto &[movie, row] : rows) {
        // Cleared per movie, so each change is counted alone.
        changes.clear();
        movie->setRelativeProgress(0.75);
        QCOMPARE(changes.count(), row < 0 ? 0 : 1);
        if (row >= 0)
            QCOMPARE(changes.first().at(0).toModelIndex().row(), row);
    }
}

void TestPlaylistDrawer::keys_data()
{
    QTest::addColumn<int>("historyCount");
    QTest::addColumn<int>("movieCount");
    QTest::addColumn<QList<int>>("selectedRows");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("playlistSelection"); // afterwards; -1 none
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QList<int>>("tableSelection"); // afterwards

    // clang-format off
    QTest::newRow("Return plays the selected row")
        << 2 << 3 << QList<int>{3} << int(Qt::Key_Return) << 1 << true << QList<int>{3};
    // With rows 4 and 2 selected, the lowest row, 2, is played: playlist index 0 behind two
    // history rows; the selection reads back sorted.
    QTest::newRow("Enter plays the first selected row")
        << 2 << 3 << QList<int>{4, 2} << int(Qt::Key_Enter) << 0 << true << QList<int>{2, 4};
    QTest::newRow("Return without a row does nothing")
        << 2 << 3 << QList<int>{} << int(Qt::Key_Return) << -1 << false << QList<int>{};
    // Down skips the history rows and selects the first movie, row 2, without playing it.
    QTest::newRow("Down without a selection selects the first movie")
        << 2 << 3 << QList<int>{} << int(Qt::Key_Down) << -1 << false << QList<int>{2};
    // Down moves the table selection from row 2 to row 3 and leaves the playlist alone.
    QTest::newRow("Down with a selection moves it")
        << 2 << 3 << QList<int>{2} << int(Qt::Key_Down) << -1 << false << QList<int>{3};
    // clang-format on
}

void TestPlaylistDrawer::keys()
{
    QFETCH(int, historyCount);
    QFETCH(int, movieCount);
    QFETCH(QList<int>, selectedRows);
    QFETCH(int, key);
    QFETCH(int, playlistSelection);
    QFETCH(bool, playing);
    QFETCH(QList<int>, tableSelection);
    DrawerRig rig(*m_defaults);
    fill(rig, movieCount, historyCount);
    rig.selectRows(selectedRows);
    if (!selectedRows.isEmpty())
        rig.table().selectionModel()->setCurrentIndex(rig.model().index(selectedRows.first()),
                                                      QItemSelectionModel::NoUpdate);
    QTest::keyClick(&rig.table(), Qt::Key(key));
    QCOMPARE(rig.playlist.selectionIndex(), qint64(playlistSelection));
    QCOMPARE(rig.player.player.isPlaying(), playing);
    QCOMPARE(rig.table().selectedRowNumbers(), tableSelection);
    // No key passed on to the window while the drawer is open.
    QVERIFY(rig.window.keys.isEmpty());
}

void TestPlaylistDrawer::doubleClickPlaysClickedRow()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 1);
    rig.selectRows({1});
    // Row 3 is m2, playlist index 2, behind one history row.
    const QPoint third = rig.table().visualRect(rig.model().index(3)).center();
    QTest::mouseDClick(rig.table().viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(rig.playlist.selectionIndex(), qint64(2));
    QVERIFY(rig.player.player.isPlaying());

    // The right button leaves the selection alone.
    rig.selectRows({1});
    QTest::mousePress(rig.table().viewport(), Qt::RightButton, {}, third);
    // A right press records the clicked row but leaves the selection as it was.
    QCOMPARE(rig.table().selectedRowNumbers(), QList<int>{1});
    QCOMPARE(rig.table().clickedRow(), 3);
    QTest::mouseRelease(rig.table().viewport(), Qt::RightButton, {}, third);
}

void TestPlaylistDrawer::closedDrawerPassesKeysOn()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 0);
    rig.selectRows({1});
    // Hidden, the drawer passes keys to the window instead of acting on them.
    rig.drawer.setVisible(false);
    QVERIFY(!rig.drawer.view()->isVisible());
    QTest::keyClick(&rig.table(), Qt::Key_Return);
    QTest::keyClick(&rig.table(), Qt::Key_Down);
    QCOMPARE(rig.window.keys, QList<int>({Qt::Key_Return, Qt::Key_Down}));
    // Return neither played nor selected anything, and Down left the table selection at row 1.
    QCOMPARE(rig.playlist.selectionIndex(), KSTPlaylist::NotFound);
    QCOMPARE(rig.table().selectedRowNumbers(), QList<int>{1});
}

void TestPlaylistDrawer::historyRowReopensAndPlays()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 2, 2);
    rig.playlist.selectItemAtIndex(0);
    // Row 1 is the history entry h1.
    rig.selectRows({1});
    QTest::keyClick(&rig.table(), Qt::Key_Return);
    // Reopening loads the file, hence the long timeout; the movie is appended at the end, index 2.
    QTRY_COMPARE_WITH_TIMEOUT(rig.playlist.count(), 3, 30000);
    QTRY_COMPARE(rig.playlist.selectionIndex(), qint64(2));
    QCOMPARE(rig.playlist.items().last()->title(), QStringLiteral("h1.mkv"));
    QVERIFY(rig.player.player.isPlaying());
    QCOMPARE(rig.history.items().size(), 2); // the entry stays
    // No load errors were presented.
    QVERIFY(rig.delegate.presented.isEmpty());
}

void TestPlaylistDrawer::vanishedHistoryFileGivesOneError()
{
    DrawerRig rig(*m_defaults);
    const QString vanishing = path(QStringLiteral("vanishing.mkv"));
    QVERIFY(QFile::copy(path(QStringLiteral("clip.mkv")), vanishing));
    {
        const KSTMoviePtr gone = loadedMovie(vanishing);
        rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*gone));
    }
    fill(rig, 2, 0);
    rig.playlist.selectItemAtIndex(1);
    // The file is gone before the entry is opened.
    QVERIFY(QFile::remove(vanishing));
    rig.selectRows({0});
    QTest::keyClick(&rig.table(), Qt::Key_Return);
    // Exactly one batch holding one error, while playlist, selection and player stay as they were.
    QTRY_COMPARE_WITH_TIMEOUT(rig.delegate.presented.size(), 1, 30000);
    QCOMPARE(rig.delegate.presented.first().size(), 1);
    QCOMPARE(rig.playlist.count(), 2);
    QCOMPARE(rig.playlist.selectionIndex(), qint64(1));
    QVERIFY(!rig.player.player.isPlaying());
}

void TestPlaylistDrawer::deleteAcrossBothLists()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 4, 3);
    QAction *deleteAction = rig.drawer.deleteAction();
    // Disabled while no row is selected.
    QVERIFY(!deleteAction->isEnabled());
    // History rows 0 and 2, playlist rows 3 (m0) and 5 (m2).
    rig.selectRows({0, 2, 3, 5});
    QVERIFY(deleteAction->isEnabled());
    // One trigger removes rows from both lists.
    deleteAction->trigger();
    rig.settle();
    // h0 and h2 leave h1; m0 and m2 leave m1 and m3.
    QCOMPARE(rig.titles(), QStringList({"h1.mkv", "m1.mkv", "m3.mkv"}));
    // Disabled again once its rows are gone.
    QVERIFY(!deleteAction->isEnabled());
}

void TestPlaylistDrawer::scrollDuration_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("milliseconds");
    // Three distances, with durations that grow with the distance.
    QTest::newRow("2 rows") << 2 << 250;
    QTest::newRow("8 rows") << 8 << 400;
    QTest::newRow("50 rows") << 50 << 500;
}

void TestPlaylistDrawer::scrollDuration()
{
    QFETCH(int, rows);
    QFETCH(int, milliseconds);
    DrawerRig rig(*m_defaults);
    // Eighty rows, of which only six are loaded movies.
    fill(rig, 80, 0);
    const int height = rig.table().rowHeight();
    QScrollBar *bar = rig.table().verticalScrollBar();
    // Row 60 at the top edge.
    bar->setValue(60 * height);
    QCOMPARE(bar->value(), 60 * height);
    // The target row lies `rows` rows above the top edge and comes in there.
    const int target = 60 - rows;
    // For 2 rows the target is row 58, so the scroll ends at 58 row heights.
    const int end = target * height;
    int completions = 0;
    rig.table().scrollRowToVisible(target, true, [&completions] { ++completions; });
    // The scroll runs as a property animation, a child of the table.
    const auto *animation = rig.table().findChild<QPropertyAnimation *>();
    QVERIFY(animation);
    QCOMPARE(animation->endValue().toInt(), end);
    QCOMPARE(animation->duration(), milliseconds);
    // The completion does not run synchronously, only once the animation ends.
    QCOMPARE(completions, 0);
    QTRY_COMPARE(completions, 1);
    QCOMPARE(rig.table().verticalScrollBar()->value(), end);

    // A scroll that replaces a running one completes the first.
    int first = 0;
    int second = 0;
    // A scroll to the last row, started and then replaced at once.
    rig.table().scrollRowToVisible(79, true, [&first] { ++first; });
    rig.table().scrollRowToVisible(target, true, [&second] { ++second; });
    // The replaced scroll's completion ran at once, not when the new one ends.
    QCOMPARE(first, 1);
    QTRY_COMPARE(second, 1);
    // Later turns call neither earlier completion again.
    QTest::qWait(20);
    QCOMPARE(first, 1);
    QCOMPARE(completions, 1);
}

void TestPlaylistDrawer::scrollToVisibleRowCompletesAtOnce()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 4, 0);
    int completions = 0;
    // Row 1 is already in view.
    QVERIFY(rig.drawer.canScrollToMovie(rig.playlist.items().at(1)));
    rig.drawer.scrollToMovie(rig.playlist.items().at(1), [&completions] { ++completions; });
    // Completed synchronously with no animation made and the scroll bar left at 0.
    QCOMPARE(completions, 1);
    QVERIFY(!rig.table().findChild<QPropertyAnimation *>());
    QCOMPARE(rig.table().verticalScrollBar()->value(), 0);

    // A movie not in the playlist: nothing, no completion.
    const KSTMoviePtr stranger = KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m0.mkv"))));
    QVERIFY(!rig.drawer.canScrollToMovie(stranger));
    rig.drawer.scrollToMovie(stranger, [&completions] { ++completions; });
    QCOMPARE(completions, 1);
}

void TestPlaylistDrawer::scrollAfterReloadCompletesOnce()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 6, 0);
    QList<KSTMoviePtr> more;
    // Thirty-four unread movies at playlist indexes 6 to 39.
    for (int i = 6; i < 40; ++i)
        more << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
    rig.playlist.insertItems(more, 6);
    const KSTMoviePtr last = more.last();
    QVERIFY(!rig.drawer.canScrollToMovie(last)); // no row yet
    int completions = 0;
    rig.drawer.scrollToMovieAfterReload(last, [&completions] { ++completions; });
    // Held until the reload puts the row in the table.
    QCOMPARE(completions, 0);
    rig.settle();
    // One completion after the reload, with row 39 fully in view.
    QTRY_COMPARE(completions, 1);
    const QRect lastRow = rig.table().visualRect(rig.model().index(39));
    QVERIFY(rig.table().viewport()->rect().contains(lastRow));
    // A later reload does not run the earlier completion again.
    rig.playlist.removeItemsAtIndexes({0});
    rig.settle();
    QTest::qWait(20);
    QCOMPARE(completions, 1);
    // Nothing changed since the last reload: the table already shows the lists, so the scroll runs now.
    rig.drawer.scrollToMovieAfterReload(rig.playlist.items().first(), [&completions] { ++completions; });
    QTRY_COMPARE(completions, 2);
    QVERIFY(rig.table().viewport()->rect().contains(rig.table().visualRect(rig.model().index(0))));
}

void TestPlaylistDrawer::flashTouchesOnlyRowsOnScreen()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 30, 0);
    // Row 1 is on screen, row 29 off it, and the stranger is not in the playlist at all.
    const KSTMoviePtr onScreen = rig.playlist.items().at(1);
    const KSTMoviePtr offScreen = rig.playlist.items().at(29);
    const KSTMoviePtr stranger = KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m1.mkv"))));
    rig.drawer.flashRowsForMovies({onScreen, offScreen, stranger});
    // The flash rises above 0 and then fades back to 0.
    QTRY_VERIFY(rig.table().flashValue(1) > 0);
    // The off-screen row is never flashed.
    QCOMPARE(rig.table().flashValue(29), 0.0);
    QTRY_COMPARE(rig.table().flashValue(1), 0.0);
}

void TestPlaylistDrawer::snapping_data()
{
    QTest::addColumn<int>("rows");          // of 20 px, in a viewport 100 px high
    QTest::addColumn<int>("offset");        // the snap offset, the table resting at it first
    QTest::addColumn<QStringList>("steps"); // "scroll Y", "live Y" (a live scroll moving to Y), "end" (of the live
                                            // scroll), "offset X", "height H" (of the viewport), "wait Y", "idle"
    QTest::addColumn<QStringList>("after"); // "state@y" at rest and after each step

    // clang-format off
    QTest::newRow("4 history rows: down, back up stops at the offset, up from rest")
        << 20 << 80 << QStringList{"scroll 120", "scroll 0", "scroll 40", "scroll 80"}
        << QStringList{"1@80", "2@120", "1@80", "0@40", "1@80"};
    QTest::newRow("live scroll ending 12 px off snaps back animated")
        << 20 << 80 << QStringList{"live 92", "end", "wait 80"}
        << QStringList{"1@80", "2@92", "1@92", "1@80"}; // resting already, on its way there
    QTest::newRow("live scroll ending 20 px off stays")
        << 20 << 80 << QStringList{"live 100", "end", "idle"}
        << QStringList{"1@80", "2@100", "2@100", "2@100"};
    QTest::newRow("the state-2 limit applies when the live scroll ends")
        << 20 << 80 << QStringList{"live 120", "live 30", "end"}
        << QStringList{"1@80", "2@120", "2@30", "1@80"};
    QTest::newRow("a live scroll up from rest reveals the history")
        << 20 << 80 << QStringList{"live 30", "end", "idle"}
        << QStringList{"1@80", "0@30", "0@30", "0@30"};
    QTest::newRow("no history: offset 0")
        << 20 << 0 << QStringList{"scroll 40", "scroll 0"}
        << QStringList{"1@0", "2@40", "1@0"};
    QTest::newRow("two playlist rows in a tall drawer still hide the history")
        << 6 << 80 << QStringList{"height 60", "scroll 0", "scroll 80"}
        << QStringList{"1@80", "1@80", "0@0", "1@80"};
    QTest::newRow("a smaller offset while resting re-derives at once")
        << 20 << 80 << QStringList{"offset 40", "scroll 20"}
        << QStringList{"1@80", "2@80", "1@40"};
    QTest::newRow("a larger offset while resting re-derives at once")
        << 20 << 80 << QStringList{"offset 100", "scroll 100"}
        << QStringList{"1@80", "0@80", "1@100"};
    // clang-format on
}

void TestPlaylistDrawer::snapping()
{
    QFETCH(int, rows);
    QFETCH(int, offset);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, after);
    QStringList titles;
    for (int row = 0; row < rows; ++row)
        titles << QString::number(row);
    // A plain string model stands in for the drawer's, so only the view's snapping is exercised.
    QStringListModel model(titles);
    KSTPlaylistTableView table;
    // Without a frame the viewport is exactly 100 px high, as the data rows assume.
    table.setFrameShape(QFrame::NoFrame);
    table.verticalHeader()->setDefaultSectionSize(20);
    table.setModel(&model);
    table.resize(200, 100);
    table.show();
    // Exposed first, so the scroll bar has its range before the snap.
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    KSTConstrainedClipView &clip = table.clipView();
    // The 15 px tolerance decides between the 12 px and 20 px data rows.
    clip.setSnapToleranceAfterLiveScroll(15);
    // Snapped without animation, so the table starts resting at the offset.
    clip.snapToOffset(offset, false);
    QScrollBar &bar = *table.verticalScrollBar();
    // "state@value", as the data rows spell it.
    const auto position = [&] { return QStringLiteral("%1@%2").arg(clip.state()).arg(bar.value()); };

    QStringList seen{position()};
    for (const QString &step : steps) {
        const QString verb = step.section(u' ', 0, 0);
        const int value = step.section(u' ', 1, 1).toInt();
        if (verb == QLatin1String("scroll")) {
            bar.setValue(value);
        } else if (verb == QLatin1String("live")) {
            // Consecutive live steps belong to one live scroll, started only once.
            if (!clip.isInLiveScroll())
                clip.didStartLiveScrolling();
            bar.setValue(value);
        } else if (verb == QLatin1String("end")) {
            clip.didEndLiveScrolling();
        } else if (verb == QLatin1String("offset")) {
            clip.setSnapOffset(value);
        } else if (verb == QLatin1String("height")) {
            table.resize(200, value);
            // Lets the resize reach the layout and the scroll bar.
            QCoreApplication::processEvents();
        } else if (verb == QLatin1String("wait")) {
            // Waits for the snap animation to land.
            QTRY_COMPARE(bar.value(), value);
        } else {
            QTest::qWait(2 * KSTConstrainedClipView::SnapAnimationMilliseconds); // a snap would have ended
        }
        seen << position();
    }
    QCOMPARE(seen, after);
}

void TestPlaylistDrawer::wheelGesturesAreLiveScrolls()
{
    QStringList titles;
    for (int row = 0; row < 20; ++row)
        titles << QString::number(row);
    QStringListModel model(titles);
    KSTPlaylistTableView table;
    table.setModel(&model);
    table.resize(200, 100);
    table.show();
    KSTConstrainedClipView &clip = table.clipView();
    const auto wheel = [&table](Qt::ScrollPhase phase) {
        const QPointF point(50, 50);
        // No pixel or angle delta: only the phase matters here.
        QWheelEvent event(point, table.viewport()->mapToGlobal(point), {}, {}, Qt::NoButton, Qt::NoModifier, phase,
                          false);
        QApplication::sendEvent(table.viewport(), &event);
    };
    // A gesture lasts from its first phase to its end.
    wheel(Qt::ScrollBegin);
    QVERIFY(clip.isInLiveScroll());
    wheel(Qt::ScrollUpdate);
    QVERIFY(clip.isInLiveScroll());
    wheel(Qt::ScrollEnd);
    QVERIFY(!clip.isInLiveScroll());
    // Plain wheel events: until none came for a while.
    wheel(Qt::NoScrollPhase);
    QVERIFY(clip.isInLiveScroll());
    // The plain wheel scroll ends by itself after a quiet spell.
    QTRY_VERIFY(!clip.isInLiveScroll());
}

void TestPlaylistDrawer::snapOffsetFollowsTheHistory()
{
    DrawerRig rig(*m_defaults);
    // Both lists filled in one pass.
    QList<KSTRecentlyOpenedMoviePtr> entries;
    for (const char *name : {"h0.mkv", "h1.mkv"})
        entries << std::make_shared<KSTRecentlyOpenedMovie>(*movie(QString::fromLatin1(name)));
    const QList<KSTMoviePtr> movies{movie(QStringLiteral("m0.mkv")), movie(QStringLiteral("m1.mkv")),
                                    movie(QStringLiteral("m2.mkv"))};
    for (const KSTRecentlyOpenedMoviePtr &entry : entries)
        rig.history.append(entry);
    rig.playlist.insertItems(movies, 0);
    rig.settle();
    KSTConstrainedClipView &clip = rig.table().clipView();
    QScrollBar &bar = *rig.table().verticalScrollBar();
    const int rowHeight = rig.table().rowHeight();
    // Rows arriving in an empty table: resting at once below the history.
    QCOMPARE(clip.state(), KSTConstrainedClipState::AtSnapOffset);
    // The snap offset equals the two history rows.
    QCOMPARE(bar.value(), 2 * rowHeight);

    // History in view, then the playlist selection changes: the history leaves the view.
    bar.setValue(0);
    // Scrolled to the top, the table is above the offset.
    QCOMPARE(clip.state(), KSTConstrainedClipState::AboveSnapOffset);
    rig.playlist.selectItemAtIndex(1);
    // A playlist selection change brings the table back to the offset.
    QTRY_COMPARE(bar.value(), 2 * rowHeight);
    QCOMPARE(clip.state(), KSTConstrainedClipState::AtSnapOffset);

    // A history entry more while resting: the offset grows with it and the table rests there.
    rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("h2.mkv"))));
    rig.settle();
    // The offset grew to three rows and the table followed.
    QTRY_COMPARE(bar.value(), 3 * rowHeight);
    QCOMPARE(clip.state(), KSTConstrainedClipState::AtSnapOffset);
}

void TestPlaylistDrawer::openingHeight_data()
{
    QTest::addColumn<int>("movies");
    QTest::addColumn<double>("rows");
    // Empty opens 3.5 rows high; 4 and 7 movies open to fit exactly; 30 stop at 10.5 rows.
    QTest::newRow("empty") << 0 << 3.5;
    QTest::newRow("4 items") << 4 << 4.0;
    QTest::newRow("7 items") << 7 << 7.0;
    QTest::newRow("30 items") << 30 << 10.5;
}

void TestPlaylistDrawer::openingHeight()
{
    QFETCH(int, movies);
    QFETCH(double, rows);
    // Opened by the test itself, after its rows are in.
    DrawerRig rig(*m_defaults, false);
    QList<KSTMoviePtr> items;
    // Unread movies; only their number matters.
    for (int i = 0; i < movies; ++i)
        items << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
    rig.playlist.insertItems(items, 0);
    rig.settle();
    QVERIFY(!rig.drawer.isVisible());
    // The closed drawer's window height, to compare after opening.
    const int windowHeight = rig.window.height();
    int completions = 0;
    rig.drawer.setVisible(true, [&completions] { ++completions; });
    QTRY_COMPARE(completions, 1);
    // The rows and the table's frame around them.
    const int height = int(std::lround(rig.table().rowHeight() * rows)) + 2 * rig.table().frameWidth();
    QCOMPARE(rig.drawer.view()->height(), height);
    // The window grows by exactly the drawer's height.
    QCOMPARE(rig.window.height(), windowHeight + height);
    QVERIFY(rig.drawer.isVisible());
    // Up to 10 movies fit whole: no scroll bar, the last row not clipped.
    if (movies > 0 && movies <= 10) {
        QTRY_VERIFY(!rig.table().verticalScrollBar()->isVisible());
        const QRect last = rig.table().visualRect(rig.model().index(movies - 1));
        QVERIFY2(
            rig.table().viewport()->rect().contains(last),
            qPrintable(
                QStringLiteral("last row ends at %1 of %2").arg(last.bottom()).arg(rig.table().viewport()->height())));
    }
}

void TestPlaylistDrawer::openAgainAndClose()
{
    DrawerRig rig(*m_defaults);
    const int height = rig.drawer.view()->height();
    const int windowHeight = rig.window.height();
    int completions = 0;
    // Opening an open drawer runs the completion at once and leaves its height alone.
    rig.drawer.setVisible(true, [&completions] { ++completions; });
    QCOMPARE(completions, 1); // only the completion
    QCOMPARE(rig.drawer.view()->height(), height);
    // A 100 ms close, so the closing can be watched in progress.
    rig.drawer.sizing().setAnimationDuration(100);
    rig.drawer.setVisible(false, [&completions] { ++completions; });
    // Reported closed at once, while its completion waits for the animation.
    QVERIFY(!rig.drawer.isVisible());
    QCOMPARE(completions, 1);
    QTRY_COMPARE(completions, 2);
    QVERIFY(rig.drawer.view()->isHidden());
    // The window shrinks by the drawer's height.
    QCOMPARE(rig.window.height(), windowHeight - height);
}

void TestPlaylistDrawer::userResizeDecidesTheHeight()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 2, 0);
    // The height the drawer opens to for its two rows.
    const int initial = rig.drawer.sizing().initialHeight();
    QCOMPARE(rig.drawer.view()->height(), initial);
    // Dragged down to 10 px: closed, and the next opening uses the initial height.
    rig.window.resize(400, 100 + 10);
    QTRY_COMPARE(rig.drawer.view()->height(), 10);
    // The live resize's end decides: at 10 px the drawer counts as closed.
    rig.drawer.sizing().windowDidEndLiveResize();
    QVERIFY(!rig.drawer.isVisible());
    rig.drawer.setVisible(true);
    QTRY_COMPARE(rig.drawer.view()->height(), initial);
    // Left 200 px high: reopens 200 px high.
    rig.window.resize(400, 100 + 200);
    QTRY_COMPARE(rig.drawer.view()->height(), 200);
    rig.drawer.sizing().windowDidEndLiveResize();
    // At 200 px it stays open, and that height is kept.
    QVERIFY(rig.drawer.isVisible());
    rig.drawer.setVisible(false);
    QVERIFY(rig.drawer.view()->isHidden());
    rig.drawer.setVisible(true);
    QTRY_COMPARE(rig.drawer.view()->height(), 200);
    // After the user's resize added rows leave the height alone.
    QList<KSTMoviePtr> more;
    for (int i = 2; i < 12; ++i)
        more << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
    rig.playlist.insertItems(more, 2);
    rig.settle();
    // Gives growth a chance; the height must stay 200.
    QTest::qWait(20);
    QCOMPARE(rig.drawer.view()->height(), 200);
}

void TestPlaylistDrawer::addedRowsGrowTheDrawer()
{
    DrawerRig rig(*m_defaults);
    const int rowHeight = rig.table().rowHeight();
    const int initial = rig.drawer.view()->height();
    const int windowHeight = rig.window.height();
    // Rows added to an empty table: no growth.
    rig.playlist.insertItems({movie(QStringLiteral("m0.mkv")), movie(QStringLiteral("m1.mkv"))}, 0);
    rig.settle();
    QTest::qWait(20);
    QCOMPARE(rig.drawer.view()->height(), initial);
    QList<KSTMoviePtr> more;
    for (int i = 2; i < 5; ++i)
        more << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
    rig.playlist.insertItems(more, 2);
    rig.settle();
    const int frame = 2 * rig.table().frameWidth();
    // Five rows plus the frame.
    QTRY_COMPARE(rig.drawer.view()->height(), 5 * rowHeight + frame);
    // The window grows by the same amount the drawer grew.
    QCOMPARE(rig.window.height(), windowHeight + 5 * rowHeight + frame - initial);
}

void TestPlaylistDrawer::growthStopsAtTheScreenBottom()
{
    DrawerRig rig(*m_defaults);
    const QRect available = rig.window.screen()->availableGeometry();
    // Places the window's bottom about 40 px above the available area's bottom.
    rig.window.move(available.left(), available.bottom() - rig.window.frameGeometry().height() - 40);
    // Waits for the window system to apply the move.
    QTRY_VERIFY(rig.window.frameGeometry().bottom() <= available.bottom() - 39);
    fill(rig, 1, 0);
    const int before = rig.drawer.view()->height();
    QList<KSTMoviePtr> more;
    for (int i = 1; i < 30; ++i)
        more << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
    rig.playlist.insertItems(more, 1);
    rig.settle();
    // The drawer grows, but no further than the room below.
    QTRY_VERIFY(rig.drawer.view()->height() > before);
    QTest::qWait(20);
    // The window's bottom stops exactly at the available area's bottom.
    QCOMPARE(rig.window.frameGeometry().bottom(), available.bottom());
}

void TestPlaylistDrawer::growingWindowStaysOnTheScreen_data()
{
    QTest::addColumn<bool>("opening");  // else rows are added to an open drawer of one row
    QTest::addColumn<int>("roomBelow"); // between the window's bottom and the screen's, before it grows
    QTest::addColumn<bool>("tallPane"); // a pane that leaves the drawer less than 10.5 rows of the screen
    QTest::newRow("opening at the bottom") << true << 0 << false;
    QTest::newRow("opening near the bottom") << true << 30 << false;
    QTest::newRow("rows added near the bottom") << false << 30 << false;
    QTest::newRow("opening, taller than the screen") << true << 30 << true;
    QTest::newRow("rows added, taller than the screen") << false << 30 << true;
}

// A window that the drawer grows moves up as far as its bottom would pass the screen's available area; where it
// would then pass the area's top, the drawer grows less. Its title bar and resize edge stay on the screen.
void TestPlaylistDrawer::growingWindowStaysOnTheScreen()
{
    QFETCH(bool, opening);
    QFETCH(int, roomBelow);
    QFETCH(bool, tallPane);
    // Opened at once unless the test opens it.
    DrawerRig rig(*m_defaults, !opening);
    const QRect available = rig.window.screen()->availableGeometry();
    // The height of 10.5 rows plus the frame, the drawer's full height for 30 rows.
    const int fullHeight = int(std::lround(rig.table().rowHeight() * 10.5)) + 2 * rig.table().frameWidth();
    if (tallPane)
        rig.window.layout()->itemAt(0)->widget()->setFixedHeight(available.height() - fullHeight / 2);
    // Thirty rows to open on, or one row to which 29 are added.
    fill(rig, opening ? 30 : 1, 0);
    const auto place = [&rig, &available, roomBelow] {
        // A frame's bottom is its top plus height minus 1, hence the +1: the bottom lands exactly
        // roomBelow px above the area's bottom.
        rig.window.move(available.left(), available.bottom() - rig.window.frameGeometry().height() - roomBelow + 1);
        return QTest::qWaitFor([&] { return rig.window.frameGeometry().bottom() == available.bottom() - roomBelow; });
    };
    QVERIFY(place());
    const QRect before = rig.window.frameGeometry();
    if (opening) {
        rig.drawer.setVisible(true);
    } else {
        QList<KSTMoviePtr> more;
        for (int i = 1; i < 30; ++i)
            more << KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("m%1.mkv").arg(i))));
        rig.playlist.insertItems(more, 1);
        rig.settle();
    }
    // A tall pane pushes the window to the area's top; otherwise the drawer reaches its full
    // height.
    if (tallPane)
        QTRY_COMPARE(rig.window.frameGeometry().top(), available.top());
    else
        QTRY_COMPARE(rig.drawer.view()->height(), fullHeight);
    QTRY_COMPARE(rig.window.frameGeometry().bottom(), available.bottom());
    const QRect after = rig.window.frameGeometry();
    QVERIFY2(available.contains(after),
             qPrintable(QStringLiteral("window at %1 %2 %3x%4")
                            .arg(after.x())
                            .arg(after.y())
                            .arg(after.width())
                            .arg(after.height())));
    if (tallPane) {
        QCOMPARE(after.top(), available.top());
        QVERIFY(rig.drawer.view()->height() < fullHeight);
    } else {
        QCOMPARE(rig.drawer.view()->height(), fullHeight);
        // The window moves up by its growth less the room below: growing 200 px with 30 px below,
        // its top rises 170 px.
        QCOMPARE(after.top(), before.top() - (after.height() - before.height() - roomBelow));
    }
}

void TestPlaylistDrawer::rowDrags()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 2);
    const auto fileNames = [](const QMimeData &data) {
        QStringList names;
        for (const QUrl &url : data.urls())
            names << (url.isLocalFile() ? url.fileName() : url.toString());
        return names;
    };
    std::unique_ptr<QMimeData> history(rig.drawer.mimeDataForRows({0, 1}));
    QVERIFY(history);
    // The payload carries the table rows dragged.
    QCOMPARE(KSTPlaylistIndexes::playlist_indexes(*history), KSTIndexSet({0, 1}));
    QCOMPARE(fileNames(*history), QStringList({"h0.mkv", "h1.mkv"}));
    std::unique_ptr<QMimeData> movies(rig.drawer.mimeDataForRows({2, 4}));
    QVERIFY(movies);
    QCOMPARE(KSTPlaylistIndexes::playlist_indexes(*movies), KSTIndexSet({2, 4})); // table rows, not shifted
    QCOMPARE(fileNames(*movies), QStringList({"m0.mkv", "m2.mkv"}));
    // Rows from both lists give no payload, and no rows give none either.
    QVERIFY(!rig.drawer.mimeDataForRows({1, 2})); // both lists: no drag
    QVERIFY(!rig.drawer.mimeDataForRows({}));
    // Building payloads changes neither list.
    QCOMPARE(rig.titles(), QStringList({"h0.mkv", "h1.mkv", "m0.mkv", "m1.mkv", "m2.mkv"}));
}

void TestPlaylistDrawer::rowDragsThroughTheView_data()
{
    QTest::addColumn<int>("historyCount");
    QTest::addColumn<int>("movieCount");
    QTest::addColumn<bool>("full");          // more rows than the drawer shows, scrolled to the end; else all shown
    QTest::addColumn<QList<int>>("dragged"); // selected table rows; the pointer presses the first
    QTest::addColumn<int>("dropRow");        // the row whose upper half the pointer lets go over; -1 below the last
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("titles"); // the table afterwards

    QStringList fullDrawerAfterMove;
    // Sixteen movies; dropping m13 below the last row puts it after m15.
    for (const int movie : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 13})
        fullDrawerAfterMove << QStringLiteral("m%1.mkv").arg(movie);
    // clang-format off
    QTest::newRow("a playlist row moved down")
        << 1 << 3 << false << QList<int>{1} << 3 << true << QStringList{"h0.mkv", "m1.mkv", "m0.mkv", "m2.mkv"};
    QTest::newRow("two playlist rows moved up")
        << 1 << 4 << false << QList<int>{3, 4} << 1 << true
        << QStringList{"h0.mkv", "m2.mkv", "m3.mkv", "m0.mkv", "m1.mkv"};
    QTest::newRow("a playlist row moved below the last")
        << 0 << 3 << false << QList<int>{0} << -1 << true << QStringList{"m1.mkv", "m2.mkv", "m0.mkv"};
    QTest::newRow("a playlist row moved above the first playlist row")
        << 2 << 2 << false << QList<int>{3} << 2 << true << QStringList{"h0.mkv", "h1.mkv", "m1.mkv", "m0.mkv"};
    QTest::newRow("a history row copied into the playlist")
        << 2 << 2 << false << QList<int>{0} << 3 << true
        << QStringList{"h0.mkv", "h1.mkv", "m0.mkv", "h0.mkv", "m1.mkv"};
    QTest::newRow("a history row dropped among the history")
        << 2 << 2 << false << QList<int>{1} << 1 << false << QStringList{"h0.mkv", "h1.mkv", "m0.mkv", "m1.mkv"};
    QTest::newRow("a playlist row dropped among the history")
        << 2 << 2 << false << QList<int>{2} << 1 << false << QStringList{"h0.mkv", "h1.mkv", "m0.mkv", "m1.mkv"};
    // At the drawer's edges, where the focus ring lies.
    QTest::newRow("a playlist row moved to the very top")
        << 0 << 3 << false << QList<int>{2} << 0 << true << QStringList{"m2.mkv", "m0.mkv", "m1.mkv"};
    QTest::newRow("a playlist row moved below the last of a full drawer")
        << 0 << 16 << true << QList<int>{13} << -1 << true << fullDrawerAfterMove;
    // clang-format on
}

// A row dragged with the pointer: pressed and moved over the viewport until the view starts the drag, then let go
// over another row. Inside the table playlist rows move and history rows are copied, with a line where they land;
// nothing lands among the history rows. The drag offers the rows as their files, to copy or link only.
void TestPlaylistDrawer::rowDragsThroughTheView()
{
    QFETCH(int, historyCount);
    QFETCH(int, movieCount);
    QFETCH(bool, full);
    QFETCH(QList<int>, dragged);
    QFETCH(int, dropRow);
    QFETCH(bool, accepted);
    QFETCH(QStringList, titles);
    DrawerRig rig(*m_defaults);
    // The application's look, and the ring the window puts over the table while it has the focus.
    rig.window.setPalette(KSTDarkAppearance::palette());
    // Parented to the drawer's view, which then owns it.
    const auto *ring = new KSTFocusRing(rig.drawer.view(), KSTFocusRing::Placement::Inside);
    // The window must be active for the ring to show while the table has the focus.
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    fill(rig, movieCount, historyCount);
    KSTPlaylistTableView &table = rig.table();
    QWidget *viewport = table.viewport();
    // A drawer high enough for 6 rows at least; unless full, for every row, the history scrolled into view.
    rig.window.resize(400, 400);
    QTRY_VERIFY(viewport->height() > 6 * table.rowHeight());
    const int rows = rig.model().rowCount();
    // Every row fits unless the data row asks for a full drawer.
    QCOMPARE(rows * table.rowHeight() > viewport->height(), full);
    QScrollBar *scrollBar = table.verticalScrollBar();
    scrollBar->setValue(full ? scrollBar->maximum() : 0);
    // The pressed row, or in a short list the first row, must be in view.
    QTRY_VERIFY(viewport->rect().contains(table.visualRect(rig.model().index(full ? dragged.first() : 0))));
    QTRY_VERIFY(viewport->rect().contains(table.visualRect(rig.model().index(rows - 1))));
    const QStringList before = rig.titles();
    QStringList draggedFiles;
    for (const int row : dragged)
        draggedFiles << before.at(row);

    PointerCarriedDrag pointer;
    pointer.table = &table;
    // 2 px into the drop row's upper half, or 2 px above the viewport's bottom.
    pointer.to = dropRow < 0 ? QPoint(20, viewport->height() - 2)
                             : table.visualRect(rig.model().index(dropRow)).topLeft() + QPoint(20, 2);
    // Below the last row: empty space, or the last row's lower half when the rows fill the drawer.
    QVERIFY(dropRow >= 0 || table.rowAt(pointer.to.y()) == (full ? rows - 1 : -1));
    // std::ref makes the table run this very object, so the counts land here.
    table.setDragRunner(std::ref(pointer));
    rig.selectRows(dragged);
    const QPoint pressed = table.visualRect(rig.model().index(dragged.first())).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, pressed);
    // Slow steps of 4 px, as a hand moves; the view starts the drag once the pointer left the press behind.
    const QPoint step(0, dropRow >= 0 && dropRow < dragged.first() ? -4 : 4);
    QPoint at = pressed;
    // At most 10 steps; the runner runs the whole drag inside a move event, which ends the loop.
    for (int steps = 0; steps < 10 && pointer.runs == 0; ++steps)
        QTest::mouseMove(viewport, at += step);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(pointer.runs, 1);
    QCOMPARE(pointer.files, draggedFiles);
    // Copy or link only, never move, to whoever receives the files.
    QCOMPARE(pointer.actions, Qt::CopyAction | Qt::LinkAction);
    QCOMPARE(pointer.moveAccepted, accepted);
    QCOMPARE(pointer.dropAccepted, accepted);
    QVERIFY(ring->isVisible()); // the press gave the table the focus
    // The indicator: a line at the top of the row dropped on, none for a refused drop. At the drawer's top and
    // bottom edges it moves in, clear of the ring; it stands out from the background by at least 3:1.
    const int line =
        dropRow < 0 ? table.rowViewportPosition(rows - 1) + table.rowHeight() : table.rowViewportPosition(dropRow);
    // Within 8 px of either edge the line moves inward, clear of the ring.
    const bool atAnEdge = line < 8 || line > viewport->height() - 8;
    if (accepted) {
        QVERIFY2(pointer.indicatorLines.size() >= 2, "no drop line to be seen");
        for (const int y : pointer.indicatorLines)
            QVERIFY2(std::abs(y - line) <= (atAnEdge ? 6 : 1),
                     qPrintable(QStringLiteral("line at %1, row top %2").arg(y).arg(line)));
        // The mark colour must stand out 3:1 from the fixed background colour given here.
        QVERIFY(KSTContrastRatio::contrast(table.markColor(), QColor(0x1F, 0x1F, 0x2A)) >= 3);
    } else {
        QVERIFY(pointer.indicatorLines.isEmpty());
    }
    // Copied history rows are loaded from file, hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(rig.titles(), titles, 30000);
    // No drag changes the history's length.
    QCOMPARE(int(rig.history.items().size()), historyCount);
}

void TestPlaylistDrawer::ownRowDrops()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 2);

    // History rows are copied at the drop row; the history keeps them; never dropped among history rows.
    std::unique_ptr<QMimeData> history(rig.drawer.mimeDataForRows({0, 1}));
    // Row 1 lies among the history rows, so the drop is refused.
    QVERIFY(!rig.drawer.validateDrop(*history, 1, true));
    const auto copy = rig.drawer.validateDrop(*history, 3, true);
    // A copy landing at row 3.
    QCOMPARE(copy, KSTPlaylistDropTarget({Qt::CopyAction, 3, false}));
    QVERIFY(rig.drawer.acceptDrop(*history, *copy, true));
    // Called after each drop to close the drag.
    rig.drawer.dragEnded();
    // Waits for both copies to load.
    QTRY_COMPARE_WITH_TIMEOUT(rig.playlist.count(), 5, 30000);
    rig.settle();
    QCOMPARE(rig.titles(), QStringList({"h0.mkv", "h1.mkv", "m0.mkv", "h0.mkv", "h1.mkv", "m1.mkv", "m2.mkv"}));

    // Playlist rows are moved and exactly the moved rows end up selected.
    rig.selectRows({2, 3});
    // Rows 2 and 3 are now m0 and the copied h0.
    std::unique_ptr<QMimeData> movies(rig.drawer.mimeDataForRows({2, 3}));
    // Dropped back at row 2 the rows still validate as a move.
    QCOMPARE(rig.drawer.validateDrop(*movies, 2, true), KSTPlaylistDropTarget({Qt::MoveAction, 2, false}));
    // Row 7 lies below the last of the seven rows.
    const auto move = rig.drawer.validateDrop(*movies, 7, true);
    QVERIFY(move);
    QVERIFY(rig.drawer.acceptDrop(*movies, *move, true));
    rig.drawer.dragEnded();
    rig.settle();
    // Both moved rows go to the end, and the table selects rows 5 and 6.
    QCOMPARE(rig.titles(), QStringList({"h0.mkv", "h1.mkv", "h1.mkv", "m1.mkv", "m2.mkv", "m0.mkv", "h0.mkv"}));
    QTRY_COMPARE(rig.table().selectedRowNumbers(), QList<int>({5, 6}));
    // The history still holds both entries.
    QCOMPARE(rig.history.items().size(), 2);
}

void TestPlaylistDrawer::ownPayloadNoLongerValid()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 3, 1);
    std::unique_ptr<QMimeData> movies(rig.drawer.mimeDataForRows({1, 2}));
    // Valid while the rows still name the dragged items.
    QVERIFY(rig.drawer.validateDrop(*movies, 3, true));
    // The list changed under the drag: the rows name other items now.
    rig.playlist.removeItemsAtIndexes({0});
    rig.settle();
    // After a removal and reload the same payload is refused, and so is its drop.
    QVERIFY(!rig.drawer.validateDrop(*movies, 3, true));
    QVERIFY(!rig.drawer.acceptDrop(*movies, {Qt::MoveAction, 3, false}, true));
    // Malformed data under the index type.
    QMimeData malformed;
    // Data under the playlist index type that cannot be read is refused.
    malformed.setData(QString::fromLatin1(KSTPlaylistIndexes::MimeType), "not an archive");
    QVERIFY(!rig.drawer.validateDrop(malformed, 2, true));
    rig.drawer.dragEnded();
    QVERIFY(!rig.drawer.validateDrop(*movies, 2, true)); // nothing dragged any more
    // Nothing was dropped: only the removal changed the playlist.
    QCOMPARE(rig.playlist.count(), 2);
}

void TestPlaylistDrawer::fileDrops_data()
{
    QTest::addColumn<int>("historyCount");
    QTest::addColumn<int>("movieCount");
    QTest::addColumn<QStringList>("dropped"); // file names in the test folder, or URLs
    QTest::addColumn<int>("row");             // the row dropped on (upper half); -1 below the last row
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("items"); // the playlist afterwards, a movie's subtitle file after ":"

    // clang-format off
    QTest::newRow("subtitle onto playlist row 3")
        << 0 << 4 << QStringList{"sub.srt"} << 3 << true
        << QStringList{"m0.mkv", "m1.mkv", "m2.mkv", "m3.mkv:sub.srt"};
    QTest::newRow("subtitle below the last row goes onto it")
        << 1 << 2 << QStringList{"sub.srt"} << -1 << true
        << QStringList{"m0.mkv", "m1.mkv:sub.srt"};
    // With history rows alone there is no movie to take the subtitle.
    QTest::newRow("subtitle on a table of history rows only")
        << 2 << 0 << QStringList{"sub.srt"} << -1 << false << QStringList{};
    QTest::newRow("movie and subtitle: the movie at the row")
        << 1 << 2 << QStringList{"h3.mkv", "sub.srt"} << 2 << true
        << QStringList{"m0.mkv", "h3.mkv:sub.srt", "m1.mkv"};
    QTest::newRow("a movie dropped on a history row")
        << 2 << 2 << QStringList{"h3.mkv"} << 1 << false << QStringList{"m0.mkv", "m1.mkv"};
    // Row 2 is the first playlist row, so the movie is inserted at index 0.
    QTest::newRow("a movie dropped above the first playlist row")
        << 2 << 2 << QStringList{"h3.mkv"} << 2 << true << QStringList{"h3.mkv", "m0.mkv", "m1.mkv"};
    QTest::newRow("a text file")
        << 0 << 2 << QStringList{"notes.txt"} << 1 << false << QStringList{"m0.mkv", "m1.mkv"};
    // An HTTP URL is refused like a text file.
    QTest::newRow("an HTTP URL")
        << 0 << 2 << QStringList{"http://127.0.0.1:1/movie.mkv"} << 1 << false << QStringList{"m0.mkv", "m1.mkv"};
    // clang-format on
}

void TestPlaylistDrawer::fileDrops()
{
    QFETCH(int, historyCount);
    QFETCH(int, movieCount);
    QFETCH(QStringList, dropped);
    QFETCH(int, row);
    QFETCH(bool, accepted);
    QFETCH(QStringList, items);
    // Both files are written for every data row.
    QVERIFY(KSTGeneratedClips::writeFile(path(QStringLiteral("sub.srt")), KSTGeneratedClips::frenchSRT()));
    QVERIFY(KSTGeneratedClips::writeFile(path(QStringLiteral("notes.txt")), "notes"));
    DrawerRig rig(*m_defaults);
    fill(rig, movieCount, historyCount);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &name : dropped)
        urls << (name.contains(u':') ? QUrl(name) : QUrl::fromLocalFile(path(name)));
    data.setUrls(urls);

    QWidget *viewport = rig.table().viewport();
    const QPoint point = row < 0 ? QPoint(20, viewport->height() - 2)
                                 : rig.table().visualRect(rig.model().index(row)).topLeft() + QPoint(20, 2);
    // The point below the last row must be empty space.
    QVERIFY(row >= 0 || rig.table().rowAt(point.y()) < 0);
    const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
    QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted()); // decided at each move
    QDragMoveEvent move(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // The move decides whether the drop is taken.
    QCOMPARE(move.isAccepted(), accepted);
    QDropEvent drop(QPointF(point), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QCOMPARE(drop.isAccepted(), accepted);
    // Accepted files are loaded from disk, hence the long timeout.
    if (accepted)
        QTRY_COMPARE_WITH_TIMEOUT(describe(rig.playlist), items, 30000);
    // A short wait shows nothing more arrives afterwards.
    QTest::qWait(50);
    QCOMPARE(describe(rig.playlist), items);
    // File drops never touch the history.
    QCOMPARE(int(rig.history.items().size()), historyCount);
}

void TestPlaylistDrawer::contextMenu_data()
{
    QTest::addColumn<int>("historyCount");
    QTest::addColumn<QString>("movies"); // one letter a movie: u unwatched, w watched, h half, n not read
    QTest::addColumn<QList<int>>("selectedRows");
    QTest::addColumn<int>("clickedRow"); // -1: a key press, no row
    QTest::addColumn<bool>("watchedShown");
    QTest::addColumn<bool>("unwatchedShown");
    QTest::addColumn<QStringList>("trackItems"); // shown ones
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QStringList>("afterRemove"); // table titles after "Remove"

    const QStringList none;
    const QStringList allTracks{"audio", "video", "subtitles"};
    // clang-format off
    QTest::newRow("one unwatched movie")
        << 0 << "uu" << QList<int>{} << 1 << true << false << allTracks << "Remove from Playlist"
        << QStringList{"m0.mkv"};
    QTest::newRow("watched and half watched")
        << 0 << "wh" << QList<int>{0, 1} << 1 << true << true << QStringList{"audio", "video"}
        << "Remove from Playlist" << QStringList{};
    QTest::newRow("duration not read: only unwatched")
        << 0 << "n" << QList<int>{0} << 0 << false << true << allTracks << "Remove from Playlist" << QStringList{};
    QTest::newRow("watched only")
        << 0 << "w" << QList<int>{} << 0 << false << true << allTracks << "Remove from Playlist" << QStringList{};
    QTest::newRow("history and playlist rows")
        << 2 << "uu" << QList<int>{1, 2} << 2 << false << false << none << "Remove"
        << QStringList{"h0.mkv", "m1.mkv"};
    QTest::newRow("history rows only")
        << 2 << "uu" << QList<int>{0, 1} << 1 << false << false << none << "Remove from History"
        << QStringList{"m0.mkv", "m1.mkv"};
    QTest::newRow("clicked history row outside the selection")
        << 2 << "uu" << QList<int>{2, 3} << 0 << false << false << none << "Remove from History"
        << QStringList{"h1.mkv", "m0.mkv", "m1.mkv"};
    QTest::newRow("clicked movie outside the selection")
        << 2 << "uu" << QList<int>{0, 1} << 3 << true << false << allTracks << "Remove from Playlist"
        << QStringList{"h0.mkv", "h1.mkv", "m0.mkv"};
    QTest::newRow("no row")
        << 1 << "u" << QList<int>{1} << -1 << false << false << none << "Remove" << QStringList{"h0.mkv", "m0.mkv"};
    // clang-format on
}

void TestPlaylistDrawer::contextMenu()
{
    QFETCH(int, historyCount);
    QFETCH(QString, movies);
    QFETCH(QList<int>, selectedRows);
    QFETCH(int, clickedRow);
    QFETCH(bool, watchedShown);
    QFETCH(bool, unwatchedShown);
    QFETCH(QStringList, trackItems);
    QFETCH(QString, remove);
    QFETCH(QStringList, afterRemove);
    DrawerRig rig(*m_defaults);
    fill(rig, 0, historyCount);
    QList<KSTMoviePtr> items;
    for (int i = 0; i < movies.size(); ++i) {
        const QString name = QStringLiteral("m%1.mkv").arg(i);
        const QChar state = movies.at(i);
        // 'n' movies are created unread, the others loaded from copies.
        const KSTMoviePtr item = state == u'n' ? KSTMovie::create(QUrl::fromLocalFile(path(name))) : movie(name);
        if (state == u'w')
            item->markWatched();
        else if (state == u'h')
            item->setRelativeProgress(0.5);
        else if (state == u'u')
            item->markUnwatched();
        items << item;
    }
    rig.playlist.insertItems(items, 0);
    rig.settle();
    TrackMenusRecorder tracks;
    KSTMovieContextMenuController &menu = *rig.drawer.movieContextMenuController();
    // The recorder replaces the pane's track menus, so the visible track entries can be checked.
    menu.setTrackMenusFactory(tracks.factory());
    rig.selectRows(selectedRows);
    if (clickedRow >= 0) {
        const QPoint point = rig.table().visualRect(rig.model().index(clickedRow)).center();
        QTest::mousePress(rig.table().viewport(), Qt::RightButton, {}, point);
        QTest::mouseRelease(rig.table().viewport(), Qt::RightButton, {}, point);
    } else {
        // Shift opens nothing and clicks no row.
        QTest::keyClick(&rig.table(), Qt::Key_Shift);
    }
    QCOMPARE(rig.table().selectedRowNumbers(), selectedRows); // the right button leaves the selection alone
    // aboutToShow is emitted directly, so the menu updates its actions without opening.
    emit menu.menu()->aboutToShow();
    QCOMPARE(menu.markAsWatchedAction()->isVisible(), watchedShown);
    QCOMPARE(menu.markAsUnwatchedAction()->isVisible(), unwatchedShown);
    QStringList shown;
    if (menu.audioAction()->isVisible())
        shown << "audio";
    if (menu.videoAction()->isVisible())
        shown << "video";
    if (menu.subtitlesAction()->isVisible())
        shown << "subtitles";
    QCOMPARE(shown, trackItems);
    QCOMPARE(menu.trackSelectionSeparator()->isVisible(), !trackItems.isEmpty());
    QCOMPARE(menu.removeAction()->text(), remove);
    QVERIFY(!tracks.servedAudio); // nothing plays

    if (watchedShown) {
        menu.markAsWatchedAction()->trigger();
        // The menu's items are read back to check that each was marked.
        const QList<KSTMoviePtr> marked = menu.playlistItems().value();
        for (const KSTMoviePtr &item : marked)
            QVERIFY(item->isWatched());
    }
    menu.removeAction()->trigger();
    rig.settle();
    QCOMPARE(rig.titles(), afterRemove);
}

void TestPlaylistDrawer::contextMenuOnlyOverRows()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 2, 0);
    // The menu is reached through the drawer's controller.
    QMenu *menu = rig.drawer.movieContextMenuController()->menu();
    QWidget *viewport = rig.table().viewport();
    const QPoint below(20, viewport->height() - 2);
    QVERIFY(rig.table().rowAt(below.y()) < 0);
    // A context menu event over empty space below the rows.
    QContextMenuEvent outside(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
    QApplication::sendEvent(viewport, &outside);
    QVERIFY(!menu->isVisible());
    const QRect row = rig.table().visualRect(rig.model().index(1));
    const QPoint onRow = row.center();
    // The row the menu acts on is outlined while the menu is open, selected or not.
    const QPoint edge(row.left() + 2, row.center().y());
    // The row's edge before the menu opens.
    const QColor plain = viewport->grab().toImage().pixelColor(edge);
    QContextMenuEvent inside(QContextMenuEvent::Mouse, onRow, viewport->mapToGlobal(onRow));
    QApplication::sendEvent(viewport, &inside);
    QVERIFY(menu->isVisible());
    QCOMPARE(rig.table().clickedRow(), 1);
    QCOMPARE(rig.table().contextMenuRow(), 1);
    // The edge is drawn differently while the menu is open.
    QVERIFY(viewport->grab().toImage().pixelColor(edge) != plain);
    QCOMPARE(menu->actions().last()->text(), QStringLiteral("Remove from Playlist"));
    menu->hide();
    // Hiding the menu clears the row it acts on and its outline.
    QCOMPARE(rig.table().contextMenuRow(), -1);
    QCOMPARE(viewport->grab().toImage().pixelColor(edge), plain);
}

void TestPlaylistDrawer::rowPieShowsWhatIsLeftToWatch_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<bool>("leftFilled");
    QTest::addColumn<bool>("rightFilled");
    QTest::newRow("unwatched: a full disc") << 0.0 << true << true;
    QTest::newRow("half: the left half") << 0.5 << true << false;
    QTest::newRow("watched: the outline alone") << 1.0 << false << false;
}

// The pie of a row is filled where the movie is not yet watched, the watched part opening clockwise from the top.
void TestPlaylistDrawer::rowPieShowsWhatIsLeftToWatch()
{
    QFETCH(double, progress);
    QFETCH(bool, leftFilled);
    QFETCH(bool, rightFilled);
    DrawerRig rig(*m_defaults);
    const KSTMoviePtr item = KSTMovie::create(QUrl::fromLocalFile(path(QStringLiteral("pie.mkv"))));
    // A duration lets progress be set without reading the file.
    item->setDuration(100);
    item->setRelativeProgress(progress);
    rig.playlist.insertItems({item}, 0);
    rig.settle();
    QCOMPARE(rig.model().index(0).data(KSTPlaylistRowModel::ProgressRole).toDouble(), progress);
    const QRect row = rig.table().visualRect(rig.model().index(0));
    const QImage image = rig.table().viewport()->grab().toImage();
    // The disc as the cell places it: 6 px from the left, vertically centred.
    const int side = std::min(row.height() - 8, 14);
    const QPointF centre(row.left() + 6 + side / 2.0, row.center().y() + 0.5);
    // The background 3 px right of the disc.
    const QColor background = image.pixelColor(row.left() + 6 + side + 3, row.center().y());
    const auto filled = [&](double dx) {
        const QColor pixel = image.pixelColor(QPointF(centre.x() + dx, centre.y()).toPoint());
        // A lightness differing by more than 60 from the background counts as filled.
        return std::abs(pixel.lightness() - background.lightness()) > 60;
    };
    // A quarter of the side left and right of the centre.
    QCOMPARE(filled(-side / 4.0), leftFilled);
    QCOMPARE(filled(side / 4.0), rightFilled);
    // The outline is there whatever the progress.
    QVERIFY(filled(-side / 2.0 + 0.5) || filled(side / 2.0 - 0.5));
}

void TestPlaylistDrawer::contextMenuOffersThePaneTrackMenus()
{
    DrawerRig rig(*m_defaults);
    fill(rig, 2, 0);
    // No factory set, so the menus are the pane's own.
    KSTMovieContextMenuController &menu = *rig.drawer.movieContextMenuController();
    const auto rightClick = [&rig](int row) {
        const QPoint point = rig.table().visualRect(rig.model().index(row)).center();
        QTest::mousePress(rig.table().viewport(), Qt::RightButton, {}, point);
        QTest::mouseRelease(rig.table().viewport(), Qt::RightButton, {}, point);
    };
    // One movie: all three menus.
    rightClick(0);
    emit menu.menu()->aboutToShow();
    QVERIFY(qobject_cast<KSTMovieAudioTracksMenu *>(menu.audioAction()->menu()));
    QVERIFY(qobject_cast<KSTMovieVideoTracksMenu *>(menu.videoAction()->menu()));
    QVERIFY(qobject_cast<KSTMovieSubtitleTracksMenu *>(menu.subtitlesAction()->menu()));
    // Two copies of one clip: their audio tracks match.
    rig.selectRows({0, 1});
    // Row 0 is in the selection, so the menu acts on both movies.
    rightClick(0);
    emit menu.menu()->aboutToShow();
    QVERIFY(qobject_cast<KSTMovieAudioTracksMenu *>(menu.audioAction()->menu()));
    QVERIFY(menu.audioAction()->isVisible());
}

void TestPlaylistDrawer::revealSkipsWhatIsNoFile()
{
    DrawerRig rig(*m_defaults);
    const QString vanishing = path(QStringLiteral("gone.mkv"));
    QVERIFY(QFile::copy(path(QStringLiteral("clip.mkv")), vanishing));
    rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("h1.mkv"))));
    rig.history.append(std::make_shared<KSTRecentlyOpenedMovie>(*movie(QStringLiteral("gone.mkv"))));
    // Table rows: h1, gone, m0, the HTTP movie, m1.
    rig.playlist.insertItems({movie(QStringLiteral("m0.mkv")),
                              KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1:1/remote.mkv"))),
                              movie(QStringLiteral("m1.mkv"))},
                             0);
    rig.settle();
    // The file goes after the reload, so its row stays.
    QVERIFY(QFile::remove(vanishing));
    QList<QList<QUrl>> revealed;
    KSTMovieContextMenuController &menu = *rig.drawer.movieContextMenuController();
    // Records the files instead of asking the file manager.
    menu.setRevealer([&revealed](const QList<QUrl> &files) { revealed << files; });
    const auto rightClick = [&rig](int row) {
        const QPoint point = rig.table().visualRect(rig.model().index(row)).center();
        QTest::mousePress(rig.table().viewport(), Qt::RightButton, {}, point);
        QTest::mouseRelease(rig.table().viewport(), Qt::RightButton, {}, point);
    };
    rig.selectRows({0, 1, 2, 3, 4});
    // Row 2 is in the selection, so the menu acts on all five rows; the vanished file and the HTTP
    // movie are skipped.
    rightClick(2);
    menu.revealAction()->trigger();
    QCOMPARE(revealed.size(), 1);
    QCOMPARE(revealed.first(),
             QList<QUrl>({QUrl::fromLocalFile(path(QStringLiteral("h1.mkv"))),
                          QUrl::fromLocalFile(path(QStringLiteral("m0.mkv"))),
                          QUrl::fromLocalFile(path(QStringLiteral("m1.mkv")))}));
    // Nothing left to show: no call.
    rig.selectRows({});
    // The HTTP movie, then the vanished entry: neither calls the revealer.
    rightClick(3);
    menu.revealAction()->trigger();
    rightClick(1);
    menu.revealAction()->trigger();
    QCOMPARE(revealed.size(), 1);
}

void TestPlaylistDrawer::revealFallsBackToTheFolder()
{
    // No session bus here: the first file's folder is opened.
    OpenedURLs opened;
    // File URLs passed to QDesktopServices::openUrl now reach the recorder's open slot.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const QDBusConnection noBus{QString()};
    // An empty list opens nothing.
    KSTFileManagerReveal::showItems(noBus, {});
    KSTFileManagerReveal::showItems(
        noBus,
        {QUrl::fromLocalFile(path(QStringLiteral("m0.mkv"))), QUrl::fromLocalFile(path(QStringLiteral("m1.mkv")))});
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 10000);
    // The folder of the first file.
    QCOMPARE(opened.urls.first(), QUrl::fromLocalFile(m_folder.path()));
    QTest::qWait(20);
    // No second opening follows.
    QCOMPARE(opened.urls.size(), 1);
    // Restores the default handling for file URLs.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

QTEST_MAIN(TestPlaylistDrawer)
#include "tst_playlist_drawer.moc"
