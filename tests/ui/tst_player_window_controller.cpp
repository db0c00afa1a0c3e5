/*
 * Drives a real player window controller, built over a test rig and the current settings, through
 * generated clips and checks its behaviour. The behaviour covered includes how opening replaces or
 * appends to the playlist and opens the drawer, and how the playlist selection reaches the player.
 * It also covers the transport actions and keys, snapshot scheduling, load alerts, focus, drags
 * and closing. initTestCase runs once: it isolates settings, prepares the tool folder and writes
 * four two-second clips. init gives each test row a fresh settings object and file but keeps the
 * previous object alive, and cleanup deletes any modal left up so the next row starts with no
 * alert. Each test builds its own rig, so rows share only the clips, the tool folder and the
 * static counters of CountingOperation.
 */
#include "FakeDiscoveryManager.h"
#include "FakeRemoteSession.h"
#include "PlayerWindowTestSupport.h"
#include "TestDevice.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/KSTPasswordWindowController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylistHistory.h"
#include "ui/KSTDarkStyle.h"
#include "ui/KSTFocusRing.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowOpener.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/KSTPlayerWindowTransport.h"
#include "ui/KSTPopUpButton.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "util/KSTError.h"
#include "util/KSTOperation.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <atomic>

using namespace PlayerTestSupport;

namespace {

// Counts its runs and how many of its kind run at once.
class CountingOperation final : public KSTOperation
{
public:
    // Shared by every CountingOperation instance: raised on entry to main and lowered on exit, so
    // it holds how many runs are inside main right now. It is never reset, so it spans the whole
    // program run.
    static inline std::atomic<int> running{0};
    // Highest value of running observed; 1 means no two runs ever overlapped. Static and never
    // reset, so its value covers every test in this program that runs these operations.
    static inline std::atomic<int> mostAtOnce{0};
    // Per-instance count of completed main calls; the snapshot test expects exactly 1 for each
    // operation.
    std::atomic<int> runs{0};

protected:
    // Enters, records the new peak of concurrent runs, counts this run, stays busy for 20 ms, then
    // leaves.
    void main() override
    {
        const int now = ++running;
        // Keeps the larger of the stored peak and the current count, so a later run with fewer in
        // flight never lowers it.
        mostAtOnce = std::max(mostAtOnce.load(), now);
        ++runs;
        // The 20 ms stay inside main widens the time in which a second concurrent run would be
        // seen; a run that returned at once could overlap another without ever raising running to
        // 2.
        QThread::msleep(20);
        --running;
    }
};

// Counts the paint events the widgets of one window receive while it is installed on the application.
class PaintCounter final : public QObject
{
public:
    // The window whose widgets' paints are counted; the counter is installed on the whole
    // application and filters by this window.
    explicit PaintCounter(QWidget *window)
        : m_window(window)
    {
    }
    int paints = 0;

protected:
    // Counts only; returning false lets every event, paints included, reach its widget as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Paints of any widget whose top-level is the watched window count, so a repaint of the
        // pane or of any of its children raises the count; events for other windows and for
        // non-widgets are ignored.
        if (event->type() == QEvent::Paint && widget && widget->window() == m_window)
            ++paints;
        return false;
    }

private:
    QWidget *const m_window;
};

// Reads the alert currently up. It returns the message text and the informative text joined by
// '|', which is why the expected alert strings in these tests have a '|' between the two parts. It
// returns an empty string when no modal is up or the modal is not a QMessageBox, such as the
// password sheet.
QString errorBoxText()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box ? box->text() + QLatin1Char('|') + box->informativeText() : QString();
}

} // namespace

// The player window's own rules: opening, handing the selection to the player, the transport actions, the
// snapshots and closing, over movies the real prober read.
class TestPlayerWindowController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Tool folder prepared once in initTestCase; the snapshot test rewrites the ffmpeg in it, and
    // the subtitle test reads the target of its ffprobe link.
    QTemporaryDir m_tools;
    // The settings of the test row now running; recreated by init before each row, so a value set
    // by one test never reaches the next.
    std::unique_ptr<KSTUserDefaults> m_defaults;
    // Grows by one entry per test row and is only freed when the test object is destroyed.
    std::vector<std::unique_ptr<KSTUserDefaults>> m_spentDefaults;
    QList<QUrl> m_clips; // a, b, c, d: 2 s each

    // Makes fresh movie objects for the first count clips, in the order a, b, c, d. count must not
    // exceed the four clips; for twenty movies addedRowsComeIntoView calls this five times, each
    // call making new objects over the same four files.
    QList<KSTMoviePtr> loadedMovies(int count)
    {
        QList<KSTMoviePtr> movies;
        for (int i = 0; i < count; ++i)
            movies << loadedMovie(m_clips.at(i).toLocalFile());
        return movies;
    }

private slots:
    // Runs once before every test: the clips written here are shared by all tests and never
    // rewritten.
    void initTestCase()
    {
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        // b is written as .mkv; openPanelChoicesAreLoadedInOrder expects the title "b.mkv" for it.
        for (const char *name : {"a.mp4", "b.mkv", "c.mp4", "d.mp4"}) {
            const QString path = m_folder.filePath(QString::fromLatin1(name));
            QVERIFY(makeClip(path, 2));
            m_clips << QUrl::fromLocalFile(path);
        }
    }

    // Runs before each test row; the settings it creates are the ones every rig in that row reads.
    void init()
    {
        // Loads a test leaves running still read the settings they were given: each test's live as long as the program.
        m_spentDefaults.push_back(std::move(m_defaults));
        // The file is named after the data row, so the rows of one data-driven test write to
        // separate files.
        m_defaults = makeDefaults(m_folder.filePath(QStringLiteral("settings-%1.ini").arg(QTest::currentDataTag())));
        // Connecting on load is off for every row unless a test turns it on, as opening does per
        // row.
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
    }

    // Deletes whatever modal a test left up (an alert, a password sheet) so that activeModalWidget
    // and errorBoxText start empty in the next row. It loops because deleting one modal can leave
    // another as the active one.
    void cleanup()
    {
        while (QWidget *modal = QApplication::activeModalWidget())
            delete modal;
    }

    // Whether opening replaces or appends, connects and opens the drawer, over the replace setting, Alt, and the
    // counts before and after.
    void opening_data()
    {
        // replace is the setting, alternate is Alt held while opening, before is the movie count
        // already listed, and opened is how many clips are opened (0 opens a broken file). after
        // is the expected count; drawerShown, and playing also covers pause-on-next-connect and
        // the pending device popover.
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("opened");
        QTest::addColumn<bool>("connectOnLoad");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("drawerShown");
        QTest::addColumn<bool>("playing");

        // Alt turns the replace setting around. Traced: "replace from 1 grows" has replace on with
        // Alt, so 1 + 1 = 2; "replace, Alt appends 2 to 2" gives 2 + 2 = 4; "append, Alt replaces"
        // leaves only the 1 opened movie of 2 + 1.
        QTest::newRow("replace, 3 become 2") << true << false << 3 << 2 << false << 2 << false << false;
        QTest::newRow("replace from 1 grows") << true << true << 1 << 1 << false << 2 << true << false;
        QTest::newRow("replace into empty, 2") << true << false << 0 << 2 << true << 2 << true << true;
        QTest::newRow("replace into empty, 1") << true << false << 0 << 1 << true << 1 << false << true;
        QTest::newRow("replace, Alt appends 2 to 2") << true << true << 2 << 2 << true << 4 << false << true;
        QTest::newRow("append into empty") << false << false << 0 << 1 << true << 1 << true << true;
        QTest::newRow("append to 2, no connect") << false << false << 2 << 1 << true << 3 << true << false;
        QTest::newRow("append, Alt replaces") << false << true << 2 << 1 << false << 1 << true << false;
        // With nothing readable, replace must not empty the list; it starts empty here, stays at 0
        // and an alert is expected.
        QTest::newRow("replace, nothing loads") << true << false << 0 << 0 << true << 0 << false << false;
    }

    void opening()
    {
        QFETCH(bool, replace);
        QFETCH(bool, alternate);
        QFETCH(int, before);
        QFETCH(int, opened);
        QFETCH(bool, connectOnLoad);
        QFETCH(int, after);
        QFETCH(bool, drawerShown);
        QFETCH(bool, playing);
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, replace);
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, connectOnLoad);
        m_defaults->setValue(KSTUISettingsKeys::EnableConnectAndPauseOnLoad, true);
        // Built only after the settings above are written, so the controller reads this row's
        // values.
        WindowRig rig(*m_defaults);
        // The movies already listed are inserted straight into the playlist, bypassing the open
        // path under test.
        rig.controller->playlist().insertItems(loadedMovies(before), 0);
        // Animation duration 0 so the drawer's visibility and flashing can be checked without
        // waiting for it to slide.
        rig.controller->playlistViewController().sizing().setAnimationDuration(0);
        rig.controller->showWindow(); // rows flash only on screen

        // "Nothing loads": a file of a movie type that is no movie.
        const QString broken = m_folder.filePath(QStringLiteral("broken.mp4"));
        QVERIFY(KSTGeneratedClips::writeFile(broken, "not a movie"));
        // Opened clips start at c, so with 2 opened they are c and d, distinct from the a and b
        // inserted before. With 0 opened the broken file is opened alone.
        const QList<QUrl> urls = opened > 0 ? m_clips.mid(2, opened) : QList<QUrl>{QUrl::fromLocalFile(broken)};
        // alternate is passed as Alt held during the open; load must report success even when
        // nothing could be read.
        QVERIFY(rig.load(urls, alternate));

        KSTPlaylist &playlist = rig.controller->playlist();
        QCOMPARE(playlist.count(), after);
        KSTPlaylistDrawerViewController &drawer = rig.controller->playlistViewController();
        QCOMPARE(drawer.isVisible(), drawerShown);
        if (drawerShown) {
            // Scrolled to the current movie, then the opened movies' rows flash, and only theirs.
            const int firstOpened = int(drawer.rowModel()->historyCount()) + after - opened;
            const KSTPlaylistTableView &table = *drawer.tableView();
            // Waits on the last opened row because flashing starts only after the drawer has
            // opened and scrolled.
            QTRY_VERIFY(table.flashValue(firstOpened + opened - 1) > 0);
            // Rows above the opened ones, history rows and movies that were already listed, stay
            // at flash value 0.
            for (int row = 0; row < firstOpened; ++row)
                QCOMPARE(table.flashValue(row), 0.0);
        }
        QCOMPARE(rig.controller->player().isPlaying(), playing);
        // A movie that starts playing on connect is also set to pause at the next connect; both
        // follow the same column.
        QCOMPARE(rig.controller->player().shouldPauseOnNextConnect(), playing);
        // Connecting on load asks for the device popover after the delay.
        QCOMPARE(partOf<KSTPlayerWindowPopoverManager>(*rig.controller).isPresentationPending(), playing);
        // Only the message text before '|' is checked for being present; its wording is not
        // compared.
        if (opened == 0)
            QTRY_COMPARE(errorBoxText().section(u'|', 0, 0).isEmpty(), false);
    }

    // With "replace" on, an opening of which nothing could be read (a text file named as a movie) shows the
    // alert and leaves the list, its selection and the player as they were; one that read a movie replaces the
    // list. The same through the open panel and a drop (the window manager's open is checked with it).
    void failedOpenLosesNothing_data()
    {
        // Each way of opening (open panel, drop) runs once with only the unreadable file and once
        // with it plus clip c.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withMovie");
        for (const QString &path : {QStringLiteral("open panel"), QStringLiteral("drop")}) {
            QTest::addRow("%s, not a movie", qPrintable(path)) << path << false;
            QTest::addRow("%s, not a movie and a movie", qPrintable(path)) << path << true;
        }
    }

    void failedOpenLosesNothing()
    {
        QFETCH(QString, path);
        QFETCH(bool, withMovie);
        // With replace on, an opening that yields a movie would replace the list, which the
        // without-movie rows must not see happen.
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
        WindowRig rig(*m_defaults);
        KSTPlaylist &playlist = rig.controller->playlist();
        playlist.insertItems(loadedMovies(2), 0);
        // Selects b so the test can prove the selection and the player's movie are unchanged
        // afterwards.
        playlist.setSelectionIndexes({1});
        // Kept to compare the list item by item once the failed opening is over.
        const QList<KSTMoviePtr> before = playlist.items();
        QCOMPARE(rig.controller->player().movie(), before.at(1));
        rig.controller->showWindow();
        // Waits for the window to be on screen so the drop reaches a shown pane and the alert has
        // a window to come up over.
        QVERIFY(QTest::qWaitForWindowExposed(rig.controller->window()));

        const QString broken = m_folder.filePath(QStringLiteral("notes.mp4"));
        // The text is written under a movie extension so it reaches the prober and fails there,
        // not at the file type.
        QVERIFY(KSTGeneratedClips::writeFile(broken, "these are notes, not a movie"));
        QList<QUrl> urls{QUrl::fromLocalFile(broken)};
        if (withMovie)
            urls << m_clips.at(2);
        // The rig answers the open panel with chosenFiles, so triggering the action opens these
        // URLs without a real dialog.
        if (path == QLatin1String("open panel")) {
            rig.chosenFiles = urls;
            rig.controller->openAction()->trigger();
        } else {
            QMimeData data;
            data.setUrls(urls);
            QWidget *pane = &partOf<KSTPlayerViewController>(*rig.controller);
            // Enter, move and drop are sent in that order as during a real drag; the pane must
            // accept the drop for the opening to start.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &enter);
            QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &move);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &drop);
            QVERIFY(drop.isAccepted());
        }
        // The unreadable file is named in the alert either way.
        QTRY_VERIFY_WITH_TIMEOUT(errorBoxText().contains(QStringLiteral("notes.mp4")), 60000);
        // The alert must come only after loading has ended, not while a load is still pending.
        QVERIFY(!playlist.isLoading());
        if (withMovie) {
            // The movie that could be read replaces the list alone; the unreadable file leaves no
            // entry.
            QCOMPARE(playlist.count(), 1);
            QCOMPARE(playlist.items().first()->urlReference()->url(), m_clips.at(2));
            QCOMPARE(rig.controller->player().movie(), playlist.items().first());
            return;
        }
        // Nothing could be read: the same movie objects, in the same order, with b still selected
        // and still in the player.
        QCOMPARE(playlist.items(), before);
        QCOMPARE(playlist.selectionIndex(), 1);
        QCOMPARE(rig.controller->player().movie(), before.at(1));
    }

    // The window is never narrower than its pane's controls need; at that width and wider, with long names for
    // the title, the subtitle file and the device, the long ones are elided and no control overlaps another.
    void windowFitsItsControls_data()
    {
        // Each row also fixes the data tag that init uses to name the settings file.
        QTest::addColumn<int>("width"); // 0: the window's minimum
        QTest::newRow("smallest") << 0;
        QTest::newRow("480") << 480;
        QTest::newRow("640") << 640;
    }

    void windowFitsItsControls()
    {
        QFETCH(int, width);
        // Long enough to exceed any of the widths tried, so the title must be elided at least at
        // the minimum width.
        const QString name = QStringLiteral("A movie whose title is far too long for any window it could be played in");
        const QString movieFile = m_folder.filePath(name + QStringLiteral(".mp4"));
        const QString subtitlesFile = m_folder.filePath(name + QStringLiteral(".en.srt"));
        // The movie is shared by the rows and written only once; the subtitle file is rewritten
        // each row.
        if (!QFile::exists(movieFile))
            QVERIFY(makeClip(movieFile, 1));
        // The subtitle file carries the movie's name, and both are opened together below.
        QVERIFY(KSTGeneratedClips::writeFile(subtitlesFile, KSTGeneratedClips::frenchSRT()));
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &controller = *rig.controller;
        QVERIFY(rig.load({QUrl::fromLocalFile(movieFile), QUrl::fromLocalFile(subtitlesFile)}));
        const KSTMoviePtr movie = controller.player().movie();
        QVERIFY(movie);
        // The subtitle file's track, chosen: its file name is the subtitle title.
        const auto sidecar = [movie] {
            const KSTSubtitleTrackList tracks = movie->subtitleTracks();
            for (qsizetype i = 0; i < tracks.size(); ++i)
                if (tracks[i]->container() != movie->urlReference())
                    return i;
            return qsizetype(-1);
        };
        // Retried because the subtitle file's track is added after loading.
        QTRY_VERIFY(sidecar() >= 0);
        movie->setSelectedSubtitleTrackIndex(quint64(sidecar()));
        KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(controller);
        // The subtitles button shows the chosen track's title, which for this track is the
        // subtitle file's name.
        QTRY_COMPARE(pane.subtitlesButton()->text(), QFileInfo(subtitlesFile).fileName());
        const QString device = QStringLiteral("The Television in the Living Room Beside the Window Upstairs");
        pane.setDeviceName(device);

        QWidget *window = controller.window();
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The minimum is at least 320 px; a row tries 480 and 640 above it.
        QVERIFY(window->minimumWidth() >= 320);
        // Width 0 resizes to the minimum the window reports; the height is kept.
        window->resize(width > 0 ? width : window->minimumWidth(), window->height());
        // Retried until the pane has followed the window's new width, before any geometry is
        // measured.
        QTRY_COMPARE(pane.width(), width > 0 ? width : window->minimumWidth());

        // Everything of the pane that is no backdrop (artwork, placeholder, the drag overlay) nor the transport
        // strip below: the title and duration, the track icons and titles, the playlist and device buttons.
        QList<QWidget *> controls;
        // Direct children visible inside the pane and under 40 px high count as controls; the
        // backdrop widgets are taller and the transport strip is not a direct child of the pane.
        for (QWidget *child : pane.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(&pane) && child->height() < 40)
                controls << child;
        // At least 8 are expected; fewer means a control was hidden or grew past 40 px. The
        // message prints the count.
        QVERIFY2(controls.size() >= 8, qPrintable(QString::number(controls.size())));
        // Each control must lie wholly inside the pane, and each pair is compared once (j starts
        // at i + 1) for overlap; the message names the two classes.
        for (qsizetype i = 0; i < controls.size(); ++i) {
            const QRect a = controls[i]->geometry();
            QVERIFY2(pane.rect().contains(a), qPrintable(controls[i]->metaObject()->className()));
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!a.intersects(controls[j]->geometry()),
                         qPrintable(QStringLiteral("%1 and %2 overlap")
                                        .arg(QString::fromLatin1(controls[i]->metaObject()->className()),
                                             QString::fromLatin1(controls[j]->metaObject()->className()))));
        }
        // Long names give way: elided where they do not fit, whole where they do.
        const auto fits = [](const QString &shown, const QString &full) {
            // Shown text fits when it equals the full text, or ends in the ellipsis character
            // U+2026 with everything before it being a prefix of the full text. Example: "A movie
            // whose…" fits the title; "A film…" does not.
            return shown == full || (shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1)));
        };
        QVERIFY(fits(pane.titleLabel()->text(), name + QStringLiteral(".mp4")));
        // The title's shown text must also measure no wider than the label in the label's own
        // font.
        QVERIFY(pane.titleLabel()->fontMetrics().horizontalAdvance(pane.titleLabel()->text())
                <= pane.titleLabel()->width());
        QVERIFY(fits(pane.devicesButton()->text(), device));
        // The devices button must be at least as wide as its size hint, so its possibly elided
        // name is drawn whole.
        QVERIFY(pane.devicesButton()->sizeHint().width() <= pane.devicesButton()->width());
        // For both track buttons the shown title must fit the button text, and the pop-up arrow
        // must end inside the button.
        for (KSTPopUpButton *button : {pane.audioTrackButton(), pane.subtitlesButton()}) {
            QVERIFY(fits(button->shownTitle(), button->text()));
            QVERIFY(button->arrowRect().right() <= button->width());
        }
        // At the minimum width this title cannot fit, so elision must have happened.
        if (width == 0)
            QVERIFY(pane.titleLabel()->text().endsWith(QChar(0x2026)));
    }

    // The quick rig runs in its own scope, so it is destroyed before the slow one is made; it only
    // checks that a load still completes.
    void overlayOnlyForSlowLoadsAndOverlappingLoadsEndApart()
    {
        {
            WindowRig quick(*m_defaults);
            QVERIFY(quick.load({m_clips.at(0)}));
            QCOMPARE(quick.controller->playlist().count(), 1);
        }
        // With no delay, the overlay is up before the prober has answered; each load takes down its own.
        WindowRig slow(*m_defaults, std::chrono::milliseconds(0));
        slow.controller->showWindow();
        // Two loads started back to back, the second with the alternate flag; the final count of 2
        // shows both movies end up listed.
        slow.controller->loadURLs({m_clips.at(0)}, false);
        slow.controller->loadURLs({m_clips.at(1)}, true);
        // One overlay per pending load, two at once.
        QTRY_COMPARE(slow.controller->window()->findChildren<KSTProgressIndicatorOverlay *>().size(), 2);
        QTRY_VERIFY(slow.overlay() && slow.overlay()->isVisible());
        // overlay() turns null only after both loads have ended and each has removed its own
        // overlay.
        QTRY_VERIFY_WITH_TIMEOUT(!slow.overlay(), 60000);
        QCOMPARE(slow.controller->playlist().count(), 2);
    }

    void closingDuringASlowLoad()
    {
        // Held by pointer so the controller can be destroyed while the load is still pending.
        auto rig = std::make_unique<WindowRig>(*m_defaults, std::chrono::milliseconds(0));
        rig->controller->showWindow();
        rig->controller->loadURLs({m_clips.at(0)}, false);
        QTRY_VERIFY(rig->overlay() && rig->overlay()->isVisible());
        // windowWillClose must fire exactly once for the close below.
        QSignalSpy closing(rig->controller.get(), &KSTPlayerWindowController::windowWillClose);
        rig->controller->window()->close();
        QCOMPARE(closing.size(), 1);
        // The controller goes away with its load unfinished; the wait below lets the load's
        // completion come due.
        rig.reset();
        // The load's completion would have run by now; nothing is left to run it on.
        QTest::qWait(500);
    }

    void handingTheSelectionToThePlayer()
    {
        WindowRig rig(*m_defaults);
        KSTMoviePlayer &player = rig.controller->player();
        KSTPlaylist &playlist = rig.controller->playlist();
        const QList<KSTMoviePtr> movies = loadedMovies(2);
        // a is watched with progress 1.5; b is unwatched with progress 0.5; selecting each shows
        // which position the player starts from.
        movies[0]->setProgress(1.5);
        movies[0]->markWatched();
        movies[1]->setProgress(0.5);
        playlist.insertItems(movies, 0);
        // Counts movie changes so the insertion below can be shown not to set the movie again.
        QSignalSpy movieSet(&player, &KSTMoviePlayer::movieChanged);

        playlist.setSelectionIndexes({0}); // watched: from the start
        QCOMPARE(player.movie(), movies[0]);
        QCOMPARE(player.position(), 0.0);
        playlist.setSelectionIndexes({1}); // unwatched: where it was left
        QCOMPARE(player.position(), 0.5);
        // Inserting a third movie after the selected one must not change the player's movie.
        const qsizetype sets = movieSet.size();
        playlist.insertItems(loadedMovies(1), 2); // the selected movie stays
        QCOMPARE(movieSet.size(), sets);
        // Recent documents are listed most recent first in fully encoded form: b, selected last,
        // before a.
        QCOMPARE(m_defaults->stringListValue(KSTUISettingsKeys::RecentDocumentURLs),
                 (QStringList{m_clips.at(1).toString(QUrl::FullyEncoded), m_clips.at(0).toString(QUrl::FullyEncoded)}));

        // NaN, negative and infinite positions leave the movie's progress at 0.5.
        for (double bogus : {qQNaN(), -1.0, qInf()}) {
            player.setPosition(bogus);
            QCOMPARE(movies[1]->progress(), 0.5);
        }
        // A valid position is written to the selected movie's progress.
        player.setPosition(1.25);
        QCOMPARE(movies[1]->progress(), 1.25);

        // Clearing the playlist leaves the player with no movie.
        playlist.clear();
        QCOMPARE(player.movie(), KSTMoviePtr());
    }

    void transport()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        KSTMoviePlayer &player = window.player();
        KSTPlaylist &playlist = window.playlist();

        // With nothing listed, play/pause only beeps; the rig's beep count goes to 1.
        window.playPauseAction()->trigger(); // nothing to play
        QCOMPARE(rig.beeps, 1);
        QVERIFY(!player.isPlaying());
        // Previous and Next as the media keys ask for them: the window beeps where its menu items are disabled.
        QVERIFY(!window.goBackAction()->isEnabled());
        QVERIFY(!window.goForwardAction()->isEnabled());
        // goBack and goForward called directly, as media keys do, bypass the disabled actions and
        // beep each time: 1 + 2 = 3.
        window.goBack();
        window.goForward();
        QCOMPARE(rig.beeps, 3);

        const QList<KSTMoviePtr> movies = loadedMovies(2);
        playlist.insertItems(movies, 0);
        playlist.setSelectionIndexes({0});
        movies[0]->markWatched();
        // a is marked watched; playing it clears the watched mark and starts from 0.
        window.playPauseAction()->trigger(); // a watched movie starts again from 0
        QVERIFY(player.isPlaying());
        QVERIFY(movies[0]->isUnwatched());
        QCOMPARE(player.position(), 0.0);
        // No receiver is chosen, so playing asks for the device popover.
        QVERIFY(partOf<KSTPlayerWindowPopoverManager>(window)
                    .isPresentationPending()); // the device popover, unless a receiver is chosen
        // Pausing before the delay withdraws the pending popover.
        window.playPauseAction()->trigger();
        QVERIFY(!player.isPlaying());
        QVERIFY(!partOf<KSTPlayerWindowPopoverManager>(window).isPresentationPending());

        // Alt is read when the action runs.
        window.playPauseAction()->trigger();
        // Modifiers are read when the action runs, so setting Alt after the first trigger affects
        // only the second.
        rig.modifiers = Qt::AltModifier;
        window.playPauseAction()->trigger();
        QVERIFY(!player.isPlaying());
        // With Alt held, pausing also leaves the player without a playback session.
        QVERIFY(!player.playbackSession());
        rig.modifiers = Qt::NoModifier;

        // At the first movie and position 0, going back beeps (4).
        window.goBack(); // at the first item, at 0
        QCOMPARE(rig.beeps, 4);
        // Through the action, forward moves the player to b.
        window.goForwardAction()->trigger();
        QCOMPARE(player.movie(), movies[1]);
        // At the last movie forward beeps (5).
        window.goForward(); // at the last
        QCOMPARE(rig.beeps, 5);
    }

    void skipping_data()
    {
        QTest::addColumn<bool>("withMovie");
        QTest::addColumn<QVariant>("tag");
        // tag is the skip in seconds, held in the action's data.
        QTest::addColumn<double>("from"); // seconds; negative: before the end
        // A negative expected value stands for the movie's end; the check uses the sign bit, so
        // -0.0 means the end while 0.0 means zero.
        QTest::addColumn<double>("expected");

        // 4 s minus 10 s stops at the start, 0.
        QTest::newRow("back past the start") << true << QVariant(-10) << 4.0 << 0.0;
        // 1 s before the end plus 30 s stops at the end: expected -0.0 has its sign bit set, so it
        // is compared with the duration.
        QTest::newRow("forward past the end") << true << QVariant(30) << -1.0 << -0.0;
        // 0.5 + 1 = 1.5, inside the clip.
        QTest::newRow("forward within") << true << QVariant(1) << 0.5 << 1.5;
        // With no tag or a zero tag the position stays at 0.5.
        QTest::newRow("no tag") << true << QVariant() << 0.5 << 0.5;
        QTest::newRow("zero tag") << true << QVariant(0) << 0.5 << 0.5;
        // Without a movie the position is expected to be NaN.
        QTest::newRow("no movie") << false << QVariant(10) << 0.0 << qQNaN();
    }

    void skipping()
    {
        QFETCH(bool, withMovie);
        QFETCH(QVariant, tag);
        QFETCH(double, from);
        QFETCH(double, expected);
        WindowRig rig(*m_defaults);
        KSTMoviePlayer &player = rig.controller->player();
        // Stays 0 when no movie is loaded; only used when expected is the end.
        double duration = 0;
        if (withMovie) {
            rig.controller->playlist().insertItems(loadedMovies(1), 0);
            rig.controller->playlist().setSelectionIndexes({0});
            duration = player.movie()->duration();
            player.setPosition(from < 0 ? duration + from : from);
        }
        // A plain action carrying the tag as its data, handed to the transport's skip the way a
        // menu item would be.
        QAction action;
        action.setData(tag);
        partOf<KSTPlayerWindowTransport>(*rig.controller).skip(&action);
        // NaN never compares equal, so the no-movie row is checked with isnan.
        if (std::isnan(expected))
            QVERIFY(std::isnan(player.position()));
        else
            QCOMPARE(player.position(), std::signbit(expected) ? duration : expected);
    }

    // Three movies, each given its own counting snapshot operation, are inserted in two steps,
    // selected and reordered while the operations are pending. Each must run exactly once, and
    // never two at a time.
    void snapshotsRunOncePerMovieOneAtATime()
    {
        WindowRig rig(*m_defaults);
        KSTPlaylist &playlist = rig.controller->playlist();
        QList<KSTMoviePtr> movies;
        QList<std::shared_ptr<CountingOperation>> operations;
        for (int i = 0; i < 3; ++i) {
            // Created without probing, so each movie's snapshot operation is the counting one set
            // below.
            movies << KSTMovie::create(m_clips.at(i));
            operations << std::make_shared<CountingOperation>();
            movies.last()->setSnapshotOperation(operations.last());
        }
        playlist.insertItems(movies.mid(0, 2), 0);
        playlist.insertItems(movies.mid(2), 2);
        playlist.setSelectionIndexes({1});
        // Moves the last movie to the front while snapshots may still be queued; the move must not
        // queue them again.
        playlist.moveObjectsAtIndexes({2}, 0);
        for (const auto &operation : operations)
            QTRY_VERIFY(operation->isFinished());
        // After all have finished, another move and a reassignment of a's finished operation must
        // not start it again.
        playlist.moveObjectsAtIndexes({0}, 3);
        movies[0]->setSnapshotOperation(operations[0]);
        // 50 ms is more than two 20 ms runs, time enough for a second run to be counted.
        QTest::qWait(50);
        for (const auto &operation : operations)
            QCOMPARE(operation->runs.load(), 1);
        // No more than one operation was ever inside main at once, over the whole run of this
        // program.
        QCOMPARE(CountingOperation::mostAtOnce.load(), 1);
    }

    // Closing the window while a snapshot is being made waits for nothing: the snapshot is cancelled and finished at
    // once, and the picture its command still hands over never reaches the movie.
    void closingDuringASnapshotWaitsForNothing()
    {
        QTemporaryDir work;
        const QByteArray picture = QFile::encodeName(work.filePath("picture.jpg"));
        const QByteArray started = QFile::encodeName(work.filePath("started"));
        const QByteArray ended = QFile::encodeName(work.filePath("ended"));
        QImage frame(16, 16, QImage::Format_RGB32);
        frame.fill(Qt::red);
        QVERIFY(frame.save(QString::fromLocal8Bit(picture), "JPEG"));
        const QString ffmpeg = m_tools.filePath(QStringLiteral("ffmpeg"));
        // When the test ends, however it ends, ffmpeg becomes a script that exits 0 at once, so
        // later snapshots are not held.
        const auto restore = qScopeGuard([ffmpeg] { KSTGeneratedClips::writeFile(ffmpeg, "#!/bin/sh\nexit 0\n"); });
        // Holds the snapshot until told to stop, then writes a picture all the same.
        QVERIFY(KSTGeneratedClips::writeFile(ffmpeg,
                                             "#!/bin/sh\nsleep 60 & held=$!\ntrap \"kill $held; cat '" + picture
                                                 + "'; touch '" + ended + "'; exit 0\" TERM\ntouch '" + started
                                                 + "'\nwait\n"));

        // Held by pointer so the window can be destroyed in the middle of the snapshot.
        auto rig = std::make_unique<WindowRig>(*m_defaults);
        const KSTMoviePtr movie = loadedMovies(1).first();
        // The movie's snapshot operation is kept before insertion so its state can still be
        // checked after the window is gone.
        const std::shared_ptr<KSTOperation> snapshot = movie->snapshotOperation();
        QVERIFY(snapshot);
        rig->controller->playlist().insertItems({movie}, 0);
        // The started file appears only once the script runs, that is, once the snapshot has
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromLocal8Bit(started)), 30000);
        QVERIFY(snapshot->isExecuting());
        // Destroying the rig closes the window while the script is still held.
        rig.reset();
        // At once after the reset the operation is both finished and cancelled; the script has not
        // yet ended.
        QVERIFY(snapshot->isFinished() && snapshot->isCancelled());
        // The ended file shows the script got its stop signal, ran its trap and printed the
        // picture.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromLocal8Bit(ended)), 30000);
        // Time for a late hand-over to arrive, were there one.
        QTest::qWait(300);
        // The picture printed after cancelling is never set on the movie.
        QVERIFY(!movie->snapshotImage());
    }

    // The first trigger has no chosen files, so the panel counts as cancelled; 100 ms later the
    // list is still empty.
    void openPanelChoicesAreLoadedInOrder()
    {
        WindowRig rig(*m_defaults);
        rig.controller->openAction()->trigger(); // cancelled
        QTest::qWait(100);
        QCOMPARE(rig.controller->playlist().count(), 0);
        // Chosen b before a; the list must keep the panel's order, not the clips' order.
        rig.chosenFiles = {m_clips.at(1), m_clips.at(0)};
        rig.controller->openAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->playlist().count(), 2, 60000);
        QCOMPARE(rig.controller->playlist().items().at(0)->title(), QStringLiteral("b.mkv"));
        QCOMPARE(rig.controller->playlist().items().at(1)->title(), QStringLiteral("a.mp4"));
    }

    // What the Open URL sheet's address leads to, once the sheet accepted it.
    void openingAnAcceptedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("alert");

        // %1 takes the name shown for the address, and '|' separates text and informative text as
        // errorBoxText joins them.
        const QString couldNot = QStringLiteral("The movie “%1” could not be opened.|Kestro does not recognize this "
                                                "address. Make sure there are no mistakes in the address or try "
                                                "entering a different address.");
        QTest::newRow("file movie") << QStringLiteral("a.mp4") << true << QString();
        // An ftp address is refused; the alert names its last path segment, x.
        QTest::newRow("ftp") << QStringLiteral("ftp://h/x") << false << couldNot.arg(QStringLiteral("x"));
        // A relative address is made a file in the test folder below; one holding text is refused,
        // naming the file.
        QTest::newRow("file, not a movie")
            << QStringLiteral("notes.txt") << false << couldNot.arg(QStringLiteral("notes.txt"));
        // Loopback port 1 refuses at once: the playlist takes the address, and its prober fails.
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:1/live") << false << QString();
    }

    void openingAnAcceptedAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, loads);
        QFETCH(QString, alert);
        WindowRig rig(*m_defaults);
        rig.controller->showWindow();
        QUrl url(address);
        // Relative addresses are files in the test folder; notes.txt is written with text if it is
        // absent, and a.mp4 is a clip from initTestCase.
        if (url.isRelative()) {
            const QString path = m_folder.filePath(address);
            if (!QFile::exists(path))
                QVERIFY(KSTGeneratedClips::writeFile(path, "notes"));
            url = QUrl::fromLocalFile(path);
        }
        // Hands the address on as if the Open URL sheet had accepted it.
        partOf<KSTPlayerWindowOpener>(*rig.controller).openAcceptedURL(url);
        if (loads) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.controller->playlist().count(), 1, 60000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!errorBoxText().isEmpty(), 60000);
        // Prints the actual alert on failure.
        QVERIFY2(errorBoxText().startsWith(alert), qPrintable(errorBoxText()));
        QCOMPARE(rig.controller->playlist().count(), 0);
    }

    void severalLoadErrorsAsOneList()
    {
        WindowRig rig(*m_defaults);
        rig.controller->showWindow();
        // Two errors with file URLs; the alert lists the file names only, each behind a bullet, in
        // the order given.
        rig.controller->presentLoadErrors(
            {KSTError(KSTMovieLoadingErrorDomain, 2, QStringLiteral("x")).setUrl(QUrl::fromLocalFile("/m/one.mkv")),
             KSTError(KSTMovieLoadingErrorDomain, 3, QStringLiteral("y")).setUrl(QUrl::fromLocalFile("/m/two.mp4"))});
        QTRY_COMPARE(errorBoxText(), QStringLiteral("Some movies could not be opened.|• one.mkv\n• two.mp4"));
    }

    // The receiver asks for a password or its on-screen code: one sheet at a time, and whatever the answer the
    // movie is set again so that new sessions use it.
    void passwordSheet()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        KSTMoviePlayer &player = window.player();
        window.playlist().insertItems(loadedMovies(1), 0);
        window.playlist().setSelectionIndexes({0});
        const KSTMoviePtr movie = player.movie();
        KSTMemoryKeyStore keys;
        KSTFairplayController fairplay(keys);
        auto device =
            std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(QStringLiteral("Den")), keys, fairplay);
        player.setRemoteDevice(device);
        // Counts movie changes: each answer to a sheet, and the device change, sets the movie
        // once.
        QSignalSpy movieSet(&player, &KSTMoviePlayer::movieChanged);

        // false asks for the on-screen code, so the remember-password box is hidden.
        window.moviePlayerNeedsAuthenticationForDevice(player, device, false); // a code: nothing to remember
        QPointer<KSTPasswordWindowController> sheet = passwordSheetOf(window);
        QVERIFY(sheet);
        QTRY_COMPARE(QApplication::activeModalWidget(), sheet.data());
        QVERIFY(sheet->rememberPasswordField()->isHidden());
        // A second request while the sheet is up keeps the same sheet and makes no other.
        window.moviePlayerNeedsAuthenticationForDevice(player, device, true); // ignored while one is up
        QCOMPARE(passwordSheetOf(window), sheet.data());
        QCOMPARE(window.window()->findChildren<KSTPasswordWindowController *>().size(), 1);
        sheet->passwordField()->setText(QStringLiteral("1234"));
        // OK closes the sheet, plays, and sets the same movie once (1).
        sheet->OKButton()->click();
        QTRY_VERIFY(!sheet);
        QVERIFY(player.isPlaying());
        QCOMPARE(movieSet.size(), 1);
        QCOMPARE(player.movie(), movie);

        // A password request: the remember box shows, and the sheet reports that the code given
        // before was refused.
        window.moviePlayerNeedsAuthenticationForDevice(player, device, true);
        sheet = passwordSheetOf(window);
        QVERIFY(sheet && !sheet->rememberPasswordField()->isHidden());
        QVERIFY(sheet->failedAttempt()); // the code given before was refused
        // Cancelling leaves the player paused, yet the movie is set again (2).
        sheet->reject();
        QTRY_VERIFY(!sheet);
        QVERIFY(!player.isPlaying());
        QCOMPARE(movieSet.size(), 2);

        // Another device: the request no longer stands.
        window.moviePlayerNeedsAuthenticationForDevice(player, device, true);
        sheet = passwordSheetOf(window);
        QVERIFY(sheet);
        // Choosing another receiver closes the open sheet and sets the movie again (3).
        player.setRemoteDevice(TestDevice::create(QStringLiteral("Kitchen")));
        QTRY_VERIFY(!sheet);
        QVERIFY(!player.isPlaying());
        QCOMPARE(movieSet.size(), 3);
    }

    // Play without a receiver brings the device popover once the delay has passed; Pause before then does not.
    void playBringsTheDevicePopover_data()
    {
        QTest::addColumn<bool>("pauseAtOnce");
        QTest::newRow("played") << false;
        QTest::newRow("paused within the delay") << true;
    }

    void playBringsTheDevicePopover()
    {
        QFETCH(bool, pauseAtOnce);
        WindowRig rig(*m_defaults);
        // The delay is changed on the environment and the controller rebuilt from it, so the new
        // 50 ms applies.
        rig.environment.devicePopoverDelay = std::chrono::milliseconds(50);
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        rig.controller->showWindow();
        rig.controller->playlist().insertItems(loadedMovies(1), 0);
        rig.controller->playlist().setSelectionIndexes({0});
        const KSTPlayerWindowPopoverManager &popovers = partOf<KSTPlayerWindowPopoverManager>(*rig.controller);

        rig.controller->playPauseAction()->trigger();
        if (pauseAtOnce) {
            rig.controller->playPauseAction()->trigger();
            // 250 ms is well past the 50 ms delay; a popover that was going to appear would have.
            QTest::qWait(250);
            QVERIFY(!popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device));
        } else {
            QTRY_VERIFY(popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device));
            // Asked for on Play, the popover reports it was shown after the delay, unlike one
            // opened by the button.
            QCOMPARE(popovers.stateForPopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device),
                     KSTPlayerWindowPopoverManager::PopoverState::ShownAfterDelay);
        }
    }

    // The pane's device button names the window's chosen receiver and opens the device popover.
    void deviceButtonFollowsTheChosenDevice()
    {
        WindowRig rig(*m_defaults);
        // The fake discovery manager is set before the controller is rebuilt, so the rebuilt
        // controller uses it.
        FakeDiscoveryManager airplay;
        rig.environment.airplayManager = &airplay;
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        QToolButton *button = rig.controller->window()->findChild<KSTPlayerViewController *>()->devicesButton();
        const QString noDevice = QStringLiteral("Choose Device");
        QCOMPARE(button->text(), noDevice);
        QVERIFY(!button->toolTip().isEmpty());

        // With one device discovered, the button names it.
        airplay.setDevices({TestDevice::create(QStringLiteral("Living Room"))});
        QTRY_COMPARE(button->text(), QStringLiteral("Living Room"));
        // Opened by the button, the popover reports Shown, not ShownAfterDelay.
        button->click();
        const KSTPlayerWindowPopoverManager &popovers = partOf<KSTPlayerWindowPopoverManager>(*rig.controller);
        QVERIFY(popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device));
        QCOMPARE(popovers.stateForPopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device),
                 KSTPlayerWindowPopoverManager::PopoverState::Shown);
        // With no device left, the button goes back to its placeholder text.
        airplay.setDevices({});
        QTRY_COMPARE(button->text(), noDevice);
    }

    // The seek items and their arrow keys: back 10 s stops at the start, forward 30 s at the end; without a
    // movie they are disabled.
    void seekingKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("from");     // seconds; negative: before the end
        QTest::addColumn<double>("expected"); // negative: the end
        // Clip durations are checked to lie between 1.5 and 10 s. From 1.5 s before the end, minus
        // 10 stops at 0; from 1 s before the end, plus 30 stops at the end (-1.0 stands for the
        // end).
        QTest::newRow("back 10 s at 4 s") << int(Qt::Key_Left) << 4.0 << 0.0;
        QTest::newRow("back 10 s at 1.5 s before the end") << int(Qt::Key_Left) << -1.5 << 0.0;
        QTest::newRow("forward 30 s 1 s before the end") << int(Qt::Key_Right) << -1.0 << -1.0;
        QTest::newRow("forward 30 s at 0.5 s") << int(Qt::Key_Right) << 0.5 << -1.0;
    }

    void seekingKeys()
    {
        QFETCH(int, key);
        QFETCH(double, from);
        QFETCH(double, expected);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        // The actions carry -10 and 30 as data, which skip reads, and the arrow keys as shortcuts.
        QCOMPARE(window.skipBackAction()->data().toInt(), -10);
        QCOMPARE(window.skipForwardAction()->data().toInt(), 30);
        QCOMPARE(window.skipBackAction()->shortcut(), QKeySequence(Qt::Key_Left));
        QCOMPARE(window.skipForwardAction()->shortcut(), QKeySequence(Qt::Key_Right));
        // Disabled before any movie is listed.
        QVERIFY(!window.skipBackAction()->isEnabled());
        QVERIFY(!window.skipForwardAction()->isEnabled());
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));

        window.playlist().insertItems(loadedMovies(1), 0);
        window.playlist().setSelectionIndexes({0});
        QVERIFY(window.skipBackAction()->isEnabled());
        QVERIFY(window.skipForwardAction()->isEnabled());
        KSTMoviePlayer &player = window.player();
        const double duration = player.movie()->duration();
        // Keeps the rows' clamping valid: both back skips reach 0 and both forward skips reach the
        // end.
        QVERIFY(duration > 1.5 && duration < 10);
        player.setPosition(from < 0 ? duration + from : from);
        // The table has the focus: the keys still seek.
        window.playlistViewController().tableView()->setFocus();
        QTest::keyClick(window.playlistViewController().tableView(), Qt::Key(key));
        QCOMPARE(player.position(), expected < 0 ? duration : expected);

        // Clearing the list disables the seek items again.
        window.playlist().clear();
        QVERIFY(!window.skipBackAction()->isEnabled());
    }

    // The Controls item and the pane's button show and hide the drawer; the window is as high as the pane and
    // the drawer, never more.
    void playlistToggle()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        // Animation off so the drawer's height is final as soon as it is shown.
        window.playlistViewController().sizing().setAnimationDuration(0);
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        window.playlist().insertItems(loadedMovies(4), 0);
        QWidget *pane = &partOf<KSTPlayerViewController>(window);
        QWidget *drawer = window.playlistViewController().view();
        QToolButton *button = partOf<KSTPlayerViewController>(window).playlistButton();
        QAction *toggle = window.togglePlaylistAction();
        // The toggle also answers Ctrl+P, used at the end of the test.
        QCOMPARE(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        // 0 while the drawer is hidden, so window height can be compared with pane plus drawer in
        // both states.
        const auto drawerHeight = [drawer] { return drawer->isVisible() ? drawer->height() : 0; };

        QVERIFY(!window.playlistViewController().isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Show Play&list"));
        QCOMPARE(button->toolTip(), QStringLiteral("Show Playlist"));
        // Closed drawer: the window is exactly as high as the pane.
        QTRY_COMPARE(window.window()->height(), pane->height());

        // Showing the drawer must signal that the restorable state changed.
        QSignalSpy invalidated(&window, &KSTPlayerWindowController::restorableStateInvalidated);
        toggle->trigger();
        QVERIFY(window.playlistViewController().isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Hide Play&list"));
        QCOMPARE(button->toolTip(), QStringLiteral("Hide Playlist"));
        QVERIFY(!invalidated.isEmpty());
        // The drawer opens at its initial height, and the window grows by that much.
        QTRY_COMPARE(drawer->height(), window.playlistViewController().sizing().initialHeight());
        QTRY_COMPARE(window.window()->height(), pane->height() + drawerHeight());

        button->click();
        QVERIFY(!window.playlistViewController().isVisible());
        QTRY_VERIFY(drawer->isHidden());
        QTRY_COMPARE(window.window()->height(), pane->height());
        // A taller window is not granted while the drawer is closed: no empty area under the pane.
        window.window()->resize(window.window()->width(), pane->height() + 150);
        QTRY_COMPARE(window.window()->height(), pane->height());

        QTest::keyClick(window.window(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(window.playlistViewController().isVisible());
        QTRY_COMPARE(window.window()->height(), pane->height() + drawerHeight());
        // The drawer really has height, so pane plus drawer differs from the pane alone.
        QVERIFY(drawerHeight() > 20);
    }

    // Tab reaches every control of the pane in reading order, with or without the drawer, each ringed while it
    // has the focus; from the drawer's table Tab leaves the table. The table is ringed too while it has the focus.
    void tabReachesThePaneControls_data()
    {
        QTest::addColumn<bool>("drawer");
        QTest::newRow("drawer hidden") << false;
        QTest::newRow("drawer shown") << true;
    }

    void tabReachesThePaneControls()
    {
        QFETCH(bool, drawer);
        WindowRig rig(*m_defaults);
        // Shown through the rig's quiet window so Tab starts from the window at rest.
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        window.playlist().insertItems(loadedMovies(3), 0);
        window.playlist().setSelectionIndexes({1});
        KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(window);
        const KSTPlayerControlsViewController &controls = *pane.playerControlsViewController();
        // Reading order of the pane's controls; each Tab below must reach the next one.
        const QList<QWidget *> order = {pane.audioTrackButton(), pane.subtitlesButton(),  pane.playlistButton(),
                                        pane.devicesButton(),    controls.scrubber(),     controls.rewindButton(),
                                        controls.playButton(),   controls.forwardButton()};
        // Retried until every control is enabled and shown; the message names the class that is
        // not.
        for (QWidget *control : order)
            QTRY_VERIFY2(control->isEnabled() && control->isVisible(), control->metaObject()->className());
        QWidget *table = window.playlistViewController().tableView();
        // With the drawer, the table gets the focus first, so Tab starts from the drawer.
        if (drawer) {
            window.togglePlaylistAction()->trigger();
            QTRY_VERIFY(table->isVisible());
            table->setFocus();
        }
        QVERIFY(!pane.focusRing()->isVisible());

        const QColor ring = KSTDarkStyle::focusEdgeColor();
        for (QWidget *control : order) {
            // Tab from wherever the focus is now must reach the next control in order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), control);
            // The ring is drawn around the control, outside it.
            const QRect around = pane.focusRing()->geometry();
            QVERIFY(pane.focusRing()->isVisible());
            // The ring's rectangle must hold the control's rectangle in pane coordinates, so it is
            // drawn outside the control.
            QVERIFY(around.contains(QRect(control->mapTo(&pane, QPoint(0, 0)), control->size())));
            const QImage image = pane.grab().toImage();
            // One pixel inside the ring's left edge, at its vertical middle, must be the focus
            // color.
            QCOMPARE(image.pixelColor(around.left() + 1, around.center().y()), ring);
        }
        // After the last control Tab goes to the table when the drawer is open, otherwise back to
        // the first control; the pane's ring shows only while a pane control has the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), drawer ? table : order.first());
        QVERIFY(pane.focusRing()->isVisible() != drawer);
        // The focused table is ringed just inside its edge, and only while it has the focus.
        QWidget *drawerView = window.playlistViewController().view();
        // One pixel inside the table's left edge at half its height, read from a grab of the
        // drawer view, is the focus color while the table is ringed.
        const auto tableRinged = [drawerView, table, &ring] {
            const QPoint edge = table->mapTo(drawerView, QPoint(1, table->height() / 2));
            return drawerView->grab().toImage().pixelColor(edge) == ring;
        };
        if (drawer)
            QVERIFY(tableRinged());
        // Shift+Tab returns to the last control, the forward button; the table then loses its
        // ring.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), order.last());
        if (drawer)
            QVERIFY(!tableRinged());
    }

    void tabLandsOnAPlaylistRow_data()
    {
        QTest::addColumn<int>("historyCount");
        QTest::addColumn<int>("movieCount");
        QTest::addColumn<int>("current"); // the playlist's selection; -1 none
        QTest::addColumn<int>("landing"); // the table row Tab lands on; -1 none
        // landing = history rows + current. "current movie": 3 + 1 = 4; no current movie lands on
        // the first movie, row 3; no history gives row 2; only history gives no row.
        QTest::newRow("current movie") << 3 << 3 << 1 << 4;
        QTest::newRow("no current movie: the first") << 3 << 3 << -1 << 3;
        QTest::newRow("no history") << 0 << 3 << 2 << 2;
        QTest::newRow("history only: no row") << 3 << 0 << -1 << -1;
    }

    // Tab into the drawer's table lands on the current movie's row, or the first movie's, selected and in sight;
    // never on a history row resting out of sight above the movies.
    void tabLandsOnAPlaylistRow()
    {
        QFETCH(int, historyCount);
        QFETCH(int, movieCount);
        QFETCH(int, current);
        QFETCH(int, landing);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        // History entries are made from loaded movies and come before the movie rows in the table.
        for (const KSTMoviePtr &movie : loadedMovies(historyCount))
            window.playlist().playlistHistory()->append(std::make_shared<KSTRecentlyOpenedMovie>(*movie));
        window.playlist().insertItems(loadedMovies(movieCount), 0);
        // current -1 means an empty selection.
        window.playlist().setSelectionIndexes(current < 0 ? KSTIndexSet{} : KSTIndexSet{current});
        window.togglePlaylistAction()->trigger();
        KSTPlaylistTableView *table = window.playlistViewController().tableView();
        QTRY_VERIFY(table->isVisible());
        QTRY_COMPARE(table->model()->rowCount(), historyCount + movieCount);

        // Tab from the window at rest, through the pane's controls (those that are enabled), to the table.
        for (int presses = 0; presses < 10 && QApplication::focusWidget() != table; ++presses)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), table);
        QCOMPARE(table->currentIndex().row(), landing);
        // Only the landed row is selected, or none.
        QCOMPARE(table->selectedRowNumbers(), landing < 0 ? QList<int>{} : QList<int>{landing});
        if (landing >= 0)
            QTRY_VERIFY(table->viewport()->rect().contains(table->visualRect(table->currentIndex())));
        // Return plays the row landed on.
        QTest::keyClick(table, Qt::Key_Return);
        // Return plays the row landed on. Example: row 4 with 3 history rows selects index 1; with
        // no landing the selection stays current.
        QCOMPARE(window.playlist().selectionIndex(), landing < 0 ? qint64(current) : qint64(landing - historyCount));
    }

    void currentRowInView_data()
    {
        QTest::addColumn<int>("movies");
        QTest::addColumn<bool>("folder"); // opened as one folder, else as files
        QTest::newRow("5 files") << 5 << false;
        QTest::newRow("a folder of 20") << 20 << true;
    }

    // Opening into an empty playlist opens the drawer (sliding, as for the user) with the current movie's row in
    // view. Scrolled away from it, Tab into the table lands on that row and brings it back into view.
    void currentRowInView()
    {
        QFETCH(int, movies);
        QFETCH(bool, folder);
        // One folder per movie count, reused if it exists; the files are copies of clip a.
        const QString folderPath = m_folder.filePath(QStringLiteral("movies-%1").arg(movies));
        QVERIFY(QDir().mkpath(folderPath));
        QList<QUrl> files;
        for (int i = 0; i < movies; ++i) {
            // Names padded to two digits: "movie 00.mp4" to "movie 19.mp4".
            const QString file =
                QDir(folderPath).filePath(QStringLiteral("movie %1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(QFile::exists(file) || QFile::copy(m_clips.at(0).toLocalFile(), file));
            files << QUrl::fromLocalFile(file);
        }
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        // The folder row opens the folder itself; the other opens the files one by one.
        QVERIFY(rig.load(folder ? QList<QUrl>{QUrl::fromLocalFile(folderPath)} : files));
        QCOMPARE(window.playlist().count(), movies);

        KSTPlaylistDrawerViewController &drawer = window.playlistViewController();
        KSTPlaylistTableView *table = drawer.tableView();
        // Table row of the current movie: history rows, then its index in the playlist.
        const int current = int(drawer.rowModel()->historyCount() + window.playlist().selectionIndex());
        QVERIFY(current >= 0);
        const auto inView = [table](int row) {
            return table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 0)));
        };
        // The opened rows flash once the drawer is open and scrolled.
        QTRY_VERIFY(table->flashValue(current) > 0);
        QCOMPARE(drawer.view()->height(), drawer.sizing().initialHeight());
        QVERIFY(inView(current));

        // Scrolls to the bottom; with 20 movies the current row must leave view, while 5 may still
        // all fit, so that case is not checked.
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        if (movies > 10)
            QTRY_VERIFY(!inView(current));
        for (int presses = 0; presses < 10 && QApplication::focusWidget() != table; ++presses)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.window(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), table);
        QCOMPARE(table->currentIndex().row(), current);
        QTRY_VERIFY(inView(current));
    }

    // With "Replace the playlist" off, movies opened with Ctrl+O after a list longer than the drawer shows come
    // into view at its end and flash; the current movie stays current.
    void addedRowsComeIntoView()
    {
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, false);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        QList<KSTMoviePtr> listed;
        // Five calls give twenty movies, more than the drawer shows.
        for (int i = 0; i < 5; ++i)
            listed += loadedMovies(4);
        window.playlist().insertItems(listed, 0);
        window.playlist().setSelectionIndexes({0});
        // Ctrl+P opens the drawer.
        QTest::keyClick(window.window(), Qt::Key_P, Qt::ControlModifier);
        KSTPlaylistDrawerViewController &drawer = window.playlistViewController();
        KSTPlaylistTableView *table = drawer.tableView();
        const int history = int(drawer.rowModel()->historyCount());
        const auto inView = [table](int row) {
            return table->viewport()->rect().contains(table->visualRect(table->model()->index(row, 0)));
        };
        // The first movie's row is in view; the twentieth is not, so the list is longer than the
        // drawer.
        QTRY_VERIFY(inView(history));
        QVERIFY(!inView(history + 19));

        rig.chosenFiles = {m_clips.at(2), m_clips.at(3)};
        // Ctrl+O opens the panel answered with c and d; replace is off, so they are appended: 20 +
        // 2 = 22.
        QTest::keyClick(window.window(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(window.playlist().count(), 22, 60000);
        // The last added row flashes, both added rows are scrolled into view, and the selection
        // stays on the first movie.
        QTRY_VERIFY(table->flashValue(history + 21) > 0);
        QVERIFY(inView(history + 20) && inView(history + 21));
        QCOMPARE(window.playlist().selectionIndex(), 0);
    }

    // The strip's icon buttons, the playlist button and the scrubber have names a screen reader says: their tool
    // tips' words, which are the menu items' words, following the state where the tool tip does.
    void controlsAreNamed()
    {
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        const KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(window);
        const KSTPlayerControlsViewController &controls = *pane.playerControlsViewController();
        // Name a screen reader would say; empty when the widget has no accessibility interface.
        const auto name = [](QWidget *control) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            return accessible ? accessible->text(QAccessible::Name) : QString();
        };
        // Menu text without the '&' mnemonic marks, as "Show Play&list" becomes "Show Playlist".
        const auto words = [](const QAction *item) { return QString(item->text()).remove(u'&'); };
        const QList<std::pair<QWidget *, QString>> named = {
            {controls.rewindButton(), words(window.goBackAction())},
            {controls.forwardButton(), words(window.goForwardAction())},
            {controls.playButton(), QStringLiteral("Play")},
            {pane.playlistButton(), words(window.togglePlaylistAction())},
        };
        // Each control's accessible name and tool tip both equal the expected words.
        for (const auto &[control, expected] : named) {
            QCOMPARE(name(control), expected);
            QCOMPARE(control->toolTip(), expected);
        }
        QCOMPARE(name(pane.playlistButton()), QStringLiteral("Show Playlist"));
        QCOMPARE(name(controls.scrubber()), QStringLiteral("Position"));

        // After showing the drawer the button's name changes with the action's text.
        window.togglePlaylistAction()->trigger();
        QCOMPARE(name(pane.playlistButton()), QStringLiteral("Hide Playlist"));
        QCOMPARE(name(pane.playlistButton()), words(window.togglePlaylistAction()));
    }

    // A focused control acts on Space and Return, which are then its own and not the window's: Space on the
    // play/pause button toggles once, on the Next button it goes to the next movie without pausing. ← and → on
    // the scrubber move it 5 s (not the window's −10 and +30 s).
    void focusedControlsActOnTheirKeys_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        // Each control is tried with Space and with Return; the scrubber with the two arrows.
        for (const char *control : {"play/pause", "previous", "next", "audio", "subtitles", "playlist", "device"}) {
            QTest::addRow("%s, Space", control) << QString::fromLatin1(control) << int(Qt::Key_Space);
            QTest::addRow("%s, Return", control) << QString::fromLatin1(control) << int(Qt::Key_Return);
        }
        QTest::newRow("scrubber, right") << QStringLiteral("scrubber") << int(Qt::Key_Right);
        QTest::newRow("scrubber, left") << QStringLiteral("scrubber") << int(Qt::Key_Left);
    }

    void focusedControlsActOnTheirKeys()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        // A 12 s clip, written once and shared with later tests, leaves room for 5 s steps both
        // ways.
        const QString longClip = m_folder.filePath(QStringLiteral("twelve seconds.mp4"));
        if (!QFile::exists(longClip))
            QVERIFY(makeClip(longClip, 12));
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        // a, the long clip, then b; the long clip is selected, so next is index 2.
        window.playlist().insertItems(
            {loadedMovie(m_clips.at(0).toLocalFile()), loadedMovie(longClip), loadedMovie(m_clips.at(1).toLocalFile())},
            0);
        window.playlist().setSelectionIndexes({1});
        KSTMoviePlayer &player = window.player();
        QTRY_VERIFY(player.movie() && player.movie()->duration() > 11);
        // Left starts at 8 s, ending at 8 - 5 = 3; the others start at 1 s, and Right ends at 1 +
        // 5 = 6.
        player.setPosition(key == Qt::Key_Left ? 8 : 1);
        KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(window);
        const KSTPlayerControlsViewController &controls = *pane.playerControlsViewController();
        const QMap<QString, QWidget *> controlsByName = {{QStringLiteral("play/pause"), controls.playButton()},
                                                         {QStringLiteral("previous"), controls.rewindButton()},
                                                         {QStringLiteral("next"), controls.forwardButton()},
                                                         {QStringLiteral("audio"), pane.audioTrackButton()},
                                                         {QStringLiteral("subtitles"), pane.subtitlesButton()},
                                                         {QStringLiteral("playlist"), pane.playlistButton()},
                                                         {QStringLiteral("device"), pane.devicesButton()},
                                                         {QStringLiteral("scrubber"), controls.scrubber()}};
        QWidget *focused = controlsByName.value(control);
        QTRY_VERIFY(focused->isEnabled() && focused->isVisible());
        // Focus given as by Tab, so the control takes the keys as it would for the user.
        focused->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), focused);

        QTest::keyClick(focused, Qt::Key(key));
        const auto &popovers = partOf<KSTPlayerWindowPopoverManager>(window);
        const bool devicePopover =
            popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device);
        // Only the device button opens the device popover, only the playlist button opens the
        // drawer.
        QCOMPARE(devicePopover, control == QLatin1String("device"));
        QCOMPARE(window.playlistViewController().isVisible(), control == QLatin1String("playlist"));
        const bool menu = control == QLatin1String("audio") || control == QLatin1String("subtitles");
        // Only the track buttons open the track menu; it is closed so it does not stay up
        // afterwards.
        QCOMPARE(pane.trackMenu() && pane.trackMenu()->isVisible(), menu);
        if (menu)
            pane.trackMenu()->close();
        // The key toggled play only on the play/pause button, and only once.
        QCOMPARE(player.isPlaying(), control == QLatin1String("play/pause"));
        // Previous, 1 s into the movie, goes back to its start.
        QCOMPARE(window.playlist().selectionIndex(), control == QLatin1String("next") ? 2 : 1);
        // Scrubber: 3 or 6 s. Previous: 0. Next changes movie. Others: still at 1 s.
        if (control == QLatin1String("scrubber"))
            QCOMPARE(player.position(), key == Qt::Key_Left ? 3.0 : 6.0);
        else if (control == QLatin1String("previous"))
            QCOMPARE(player.position(), 0.0);
        else if (control != QLatin1String("next"))
            QCOMPARE(player.position(), 1.0);
    }

    // The window's own keys work wherever the focus is but on a control that takes them: in the drawer's table
    // or on none (the window at rest), Space plays and pauses, ←/→ skip −10/+30 s and Ctrl+→ goes to the next movie.
    void windowKeysWithTheFocusInTheDrawerOrNowhere_data()
    {
        QTest::addColumn<bool>("inDrawer");
        QTest::newRow("drawer") << true;
        QTest::newRow("nowhere") << false;
    }

    void windowKeysWithTheFocusInTheDrawerOrNowhere()
    {
        QFETCH(bool, inDrawer);
        const QString longClip = m_folder.filePath(QStringLiteral("twelve seconds.mp4"));
        if (!QFile::exists(longClip))
            QVERIFY(makeClip(longClip, 12));
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        // The long clip first, so its duration allows the 10 s back skip; a follows for Ctrl+→.
        window.playlist().insertItems({loadedMovie(longClip), loadedMovie(m_clips.at(0).toLocalFile())}, 0);
        window.playlist().setSelectionIndexes({0});
        KSTMoviePlayer &player = window.player();
        QTRY_VERIFY(player.movie() && player.movie()->duration() > 11);
        QWidget *target = window.window();
        if (inDrawer) {
            window.togglePlaylistAction()->trigger();
            target = window.playlistViewController().tableView();
            QTRY_VERIFY(target->isVisible());
            target->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), target);
        } else {
            // No control has the focus: the window keeps it at rest.
            QCOMPARE(QApplication::focusWidget(), window.window());
        }

        QTest::keyClick(target, Qt::Key_Space);
        QVERIFY(player.isPlaying());
        QTest::keyClick(target, Qt::Key_Space);
        QVERIFY(!player.isPlaying());
        // From 1 s, +30 stops at the end; -10 from the end lands at duration - 10, above 1 s on a
        // 12 s clip.
        player.setPosition(1);
        QTest::keyClick(target, Qt::Key_Right);
        QCOMPARE(player.position(), player.movie()->duration());
        QTest::keyClick(target, Qt::Key_Left);
        QCOMPARE(player.position(), player.movie()->duration() - 10);
        // Ctrl+→ goes to the next movie, index 1.
        QTest::keyClick(target, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(window.playlist().selectionIndex(), 1);
    }

    // The device popover asked for on Play waits while an alert is up, and appears once it has gone.
    void devicePopoverWaitsForAnAlert()
    {
        WindowRig rig(*m_defaults);
        // A 50 ms delay, applied by rebuilding the controller from the environment.
        rig.environment.devicePopoverDelay = std::chrono::milliseconds(50);
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        KSTPlayerWindowController &window = *rig.controller;
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        window.playlist().insertItems(loadedMovies(1), 0);
        window.playlist().setSelectionIndexes({0});
        const KSTPlayerWindowPopoverManager &popovers = partOf<KSTPlayerWindowPopoverManager>(window);

        window.playPauseAction()->trigger();
        // The alert comes up right after Play, before the popover's delay has passed.
        window.presentError(KSTError(KSTMovieLoadingErrorDomain, 0, QStringLiteral("Something failed.")));
        QTRY_VERIFY(QApplication::activeModalWidget());
        QWidget *alert = QApplication::activeModalWidget();
        // 300 ms is well past the delay; the popover is still only pending while the alert is up.
        QTest::qWait(300);
        QVERIFY(!popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device));
        QVERIFY(popovers.isPresentationPending());
        QVERIFY(alert->isVisible());

        // Once the alert is closed, the pending popover appears and reports ShownAfterDelay.
        alert->close();
        QTRY_VERIFY(popovers.isPopoverVisibleWithType(KSTPlayerWindowPopoverManager::PopoverType::Device));
        QCOMPARE(popovers.stateForPopoverWithType(KSTPlayerWindowPopoverManager::PopoverType::Device),
                 KSTPlayerWindowPopoverManager::PopoverState::ShownAfterDelay);
    }

    // Adding a subtitle file never makes the window wait for the prober: while a prober that is held reads the
    // file, the window repaints and answers keys; the file's track is added and shown once the prober answers.
    void subtitleFileIsReadWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("dropped") << "drop";
        QTest::newRow("opened") << "open";
        QTest::newRow("subtitle menu") << "menu";
    }

    void subtitleFileIsReadWhileTheWindowGoesOn()
    {
        QFETCH(QString, way);
        // Each way gets its own subtitle file, so every row adds a new track.
        const QString subtitlesFile = m_folder.filePath(QStringLiteral("held %1.srt").arg(way));
        QVERIFY(KSTGeneratedClips::writeFile(subtitlesFile, KSTGeneratedClips::frenchSRT()));
        const QString longClip = m_folder.filePath(QStringLiteral("twelve seconds.mp4"));
        if (!QFile::exists(longClip))
            QVERIFY(makeClip(longClip, 12));
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = rig.showQuietWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        window.playlist().insertItems({loadedMovie(longClip)}, 0);
        window.playlist().setSelectionIndexes({0});
        KSTMoviePlayer &player = window.player();
        QTRY_VERIFY(player.movie());
        const KSTMoviePtr movie = player.movie();

        // A prober that, for a subtitle file, says it has started and then waits for the gate to open.
        QTemporaryDir heldTools;
        const QString started = heldTools.filePath(QStringLiteral("started"));
        const QString gate = heldTools.filePath(QStringLiteral("gate"));
        // The held prober runs the real one it links to. With any argument containing .srt it
        // makes the started file and waits, polling every 0.05 s, for the gate file; it then runs
        // the real prober with the same arguments, as it does at once for any other file.
        const QString realProber = QFileInfo(m_tools.filePath(QStringLiteral("ffprobe"))).symLinkTarget();
        const QString prober = heldTools.filePath(QStringLiteral("ffprobe"));
        QVERIFY(KSTGeneratedClips::writeFile(prober,
                                             QStringLiteral("#!/bin/sh\n"
                                                            "case \"$*\" in *.srt*)\n"
                                                            "  : > '%1'\n"
                                                            "  while [ ! -e '%2' ]; do sleep 0.05; done ;;\n"
                                                            "esac\n"
                                                            "exec '%3' \"$@\"\n")
                                                 .arg(started, gate, realProber)
                                                 .toUtf8()));
        // Owner read and execute, so the script can run as the prober.
        QVERIFY(QFile::setPermissions(prober, QFile::ReadOwner | QFile::ExeOwner));
        // The tools folder is switched as a whole, so ffmpeg is linked into the new folder as
        // well.
        QVERIFY(QFile::link(m_tools.filePath(QStringLiteral("ffmpeg")), heldTools.filePath(QStringLiteral("ffmpeg"))));
        // The old value is kept so the guard can put it back.
        const QByteArray tools = qgetenv("KESTRO_TOOLS_DIR");
        qputenv("KESTRO_TOOLS_DIR", QFile::encodeName(heldTools.path()));
        // Puts the tools folder back and opens the gate, so a prober still waiting ends even if
        // the test fails early.
        const auto restore = qScopeGuard([&] {
            qputenv("KESTRO_TOOLS_DIR", tools);
            KSTGeneratedClips::writeFile(gate, QByteArray()); // a prober still waiting ends
        });

        const QUrl url = QUrl::fromLocalFile(subtitlesFile);
        if (way == QLatin1String("drop")) {
            QMimeData data;
            data.setUrls({url});
            QWidget *pane = &partOf<KSTPlayerViewController>(window);
            const QPoint point(5, 5);
            QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &enter);
            QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &move);
            QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &drop);
            QVERIFY(drop.isAccepted());
        } else if (way == QLatin1String("open")) {
            rig.chosenFiles = {url};
            window.openAction()->trigger();
        } else {
            // The file chooser is replaced by one that answers the URL at once; the "Load File…"
            // item is then triggered.
            auto *menu = new KSTMovieSubtitleTracksMenu(movie, window.window());
            menu->setFileChooser([url](QWidget *, const QString &, const QString &,
                                       std::function<void(const QUrl &)> done) { done(url); });
            const QList<QAction *> items = menu->actions();
            const auto loadFile = std::find_if(
                items.begin(), items.end(), [](QAction *item) { return item->text() == QStringLiteral("Load File…"); });
            QVERIFY(loadFile != items.end());
            (*loadFile)->trigger();
            delete menu; // the answer does not need the menu
        }

        // The prober is reading the file and cannot finish before the gate opens.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 30000);
        // While the prober is held, a repaint of the pane must still reach the window, counted by
        // the application-wide filter.
        PaintCounter painted(window.window());
        qApp->installEventFilter(&painted);
        partOf<KSTPlayerViewController>(window).update();
        QTRY_VERIFY(painted.paints > 0);
        qApp->removeEventFilter(&painted);
        // Space still plays and pauses while the file is being read.
        QTest::keyClick(window.window(), Qt::Key_Space);
        QVERIFY(player.isPlaying());
        QTest::keyClick(window.window(), Qt::Key_Space);
        QVERIFY(!player.isPlaying());
        // No track is added while the prober is held.
        QVERIFY(movie->userAddedSubtitleTracks().isEmpty());

        // Opening the gate lets the prober finish; the file's track is then added once.
        QVERIFY(KSTGeneratedClips::writeFile(gate, QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(movie->userAddedSubtitleTracks().size(), 1, 30000);
        const KSTSubtitleTrackPtr added = movie->userAddedSubtitleTracks().first();
        QCOMPARE(added->container()->url(), url);
        // The added track becomes the selected subtitle track, and the button shows its file name.
        QCOMPARE(movie->selectedSubtitleTrackIndex(), quint64(movie->subtitleTracks().indexOf(added)));
        QTRY_COMPARE(partOf<KSTPlayerViewController>(window).subtitlesButton()->text(),
                     QFileInfo(subtitlesFile).fileName());
        QVERIFY(!QApplication::activeModalWidget()); // nothing went wrong
    }

    // Files dropped on the pane, or on the drawer beside its table, open through the window's loadURLs, and the
    // pane shows the prompt while the drag moves.
    void dropsOpenThroughTheWindow_data()
    {
        QTest::addColumn<bool>("onDrawer");
        QTest::newRow("on the pane") << false;
        QTest::newRow("on the drawer beside the table") << true;
    }

    void dropsOpenThroughTheWindow()
    {
        QFETCH(bool, onDrawer);
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, false);
        WindowRig rig(*m_defaults);
        KSTPlaylist &playlist = rig.controller->playlist();
        playlist.insertItems(loadedMovies(1), 0);
        rig.controller->showWindow();
        QWidget *pane = &partOf<KSTPlayerViewController>(*rig.controller);
        // The drawer's view rather than its table, so the drop lands beside the table.
        QWidget *target = onDrawer ? static_cast<QWidget *>(rig.controller->playlistViewController().view()) : pane;

        QMimeData data;
        data.setUrls({m_clips.at(2)});
        const QPoint point(5, 5);
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        // A move over either target must be accepted for the drop to follow.
        QVERIFY(move.isAccepted());
        // The texts of every label of the pane, where the drop prompt shows.
        const auto prompts = [pane] {
            QStringList texts;
            for (const QLabel *label : pane->findChildren<QLabel *>())
                texts << label->text();
            return texts;
        };
        // The prompt is on the pane even when the drag is over the drawer.
        QVERIFY(prompts().contains(QStringLiteral("Drop movie to add to playlist")));
        QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        // Replace is off, so the dropped clip c is appended after the movie already listed.
        QTRY_COMPARE_WITH_TIMEOUT(playlist.count(), 2, 60000);
        QCOMPARE(playlist.items().last()->urlReference()->url(), m_clips.at(2));
    }

    // Rows dragged from the drawer onto the pane of their own window are refused, and the pane shows nothing for
    // them; a file from elsewhere over the same pane still gets its prompt.
    void rowsOverTheirOwnPaneGetNoPrompt()
    {
        // Animations off so the pane's look is final when grabbed; the guard turns them back on.
        KSTUIAnimation::setEnabled(false);
        const auto animations = qScopeGuard([] { KSTUIAnimation::setEnabled(true); });
        m_defaults->setValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles, true);
        WindowRig rig(*m_defaults);
        KSTPlayerWindowController &window = *rig.controller;
        window.playlistViewController().sizing().setAnimationDuration(0);
        const QList<KSTMoviePtr> movies = loadedMovies(3);
        window.playlist().insertItems(movies, 0);
        window.playlist().setSelectionIndexes({0});
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        window.togglePlaylistAction()->trigger();
        KSTPlaylistTableView *table = window.playlistViewController().tableView();
        QTRY_VERIFY(table->isVisible() && table->model()->rowCount() == 3);
        QWidget *pane = &partOf<KSTPlayerViewController>(window);

        // The pointer carries a drag over the middle of the pane: whether the pane changed its look there, and
        // whether the drag was taken (dropped, or only moved over when the pointer leaves again).
        struct Carried
        {
            bool taken = false;
            bool paneChanged = false;
        };
        // Grabs the pane, sends enter and move over its middle, and grabs again to see whether the
        // pane changed. taken is whether the move was accepted; when letting go, a drop follows
        // and both must be accepted, otherwise the drag leaves.
        const auto carryOverThePane = [pane](const QMimeData *data, Qt::DropActions offered, bool letGo) {
            const QPoint over = pane->rect().center();
            Carried carried;
            const QImage before = pane->grab().toImage();
            QDragEnterEvent enter(over, offered, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &enter);
            QDragMoveEvent move(over, offered, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pane, &move);
            carried.paneChanged = pane->grab().toImage() != before;
            carried.taken = move.isAccepted();
            if (letGo) {
                QDropEvent drop(QPointF(over), offered, data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(pane, &drop);
                carried.taken = carried.taken && drop.isAccepted();
            } else {
                QDragLeaveEvent leave;
                QApplication::sendEvent(pane, &leave);
            }
            return carried;
        };

        int runs = 0;
        Carried rows;
        // Replaces running the table's drag: it counts drags, carries the rows' data over the pane
        // with a drop, and reports Copy when taken, otherwise Ignore.
        table->setDragRunner([&](QDrag &drag, Qt::DropActions offered, Qt::DropAction) {
            ++runs;
            rows = carryOverThePane(drag.mimeData(), offered, true);
            return rows.taken ? Qt::CopyAction : Qt::IgnoreAction;
        });
        // Pressed on row 1, then moved 4 px at a time for up to 10 steps, until the table starts a
        // drag.
        QPoint at = table->visualRect(table->model()->index(1, 0)).center();
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, at);
        for (int steps = 0; steps < 10 && runs == 0; ++steps)
            QTest::mouseMove(table->viewport(), at += QPoint(0, 4));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
        // Exactly one drag ran; the pane refused the rows, did not change its look, and the list
        // is unchanged.
        QCOMPARE(runs, 1);
        QVERIFY(!rows.taken);
        QVERIFY(!rows.paneChanged);
        QVERIFY(window.playlist().items() == movies);

        QMimeData files;
        files.setUrls({m_clips.at(3)});
        // A file over the same pane, offered as copy or link and not dropped, is taken and changes
        // the pane's look; the list is unchanged.
        const Carried file = carryOverThePane(&files, Qt::CopyAction | Qt::LinkAction, false);
        QVERIFY(file.taken);
        QVERIFY(file.paneChanged);
        QVERIFY(window.playlist().items() == movies);
    }

    // Delete on the current row of the drawer: the next row becomes current (the one before when it was the last
    // row), the pane and the title name it, and Play plays it.
    void deletingTheCurrentRowKeepsACurrentMovie_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("next");
        // Deleting row 0 makes b (movies[1]) current as the next row; deleting the last row, 2,
        // makes b current as the row before.
        QTest::newRow("the first row") << 0 << 1;
        QTest::newRow("the last row") << 2 << 1;
    }

    void deletingTheCurrentRowKeepsACurrentMovie()
    {
        QFETCH(int, current);
        QFETCH(int, next);
        WindowRig rig(*m_defaults);
        // A delay of one hour, so the device popover never appears during the test once Play is
        // pressed.
        rig.environment.devicePopoverDelay = std::chrono::hours(1);
        rig.controller = std::make_unique<KSTPlayerWindowController>(rig.environment);
        KSTPlayerWindowController &window = *rig.controller;
        window.playlistViewController().sizing().setAnimationDuration(0);
        const QList<KSTMoviePtr> movies = loadedMovies(3);
        window.playlist().insertItems(movies, 0);
        window.playlist().setSelectionIndexes({current});
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.window()));
        window.togglePlaylistAction()->trigger();
        KSTPlaylistTableView *table = window.playlistViewController().tableView();
        QTRY_VERIFY(table->isVisible() && table->model()->rowCount() == 3);
        const auto rowRect = [table, current] { return table->visualRect(table->model()->index(current, 0)); };
        // The row must be in view before it is clicked.
        QTRY_VERIFY(table->viewport()->rect().contains(rowRect()));

        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowRect().center());
        QCOMPARE(table->selectedRowNumbers(), QList<int>{current});
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(window.playlist().count(), 2);
        const KSTMoviePtr &nextMovie = movies.at(next);
        QCOMPARE(window.playlist().selectedMovie(), nextMovie);
        QCOMPARE(window.player().movie(), nextMovie);
        const KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(window);
        QVERIFY(!pane.placeholderView()->isVisible());
        QCOMPARE(pane.titleLabel()->text(), nextMovie->title());
        // The window title shows the current title and its 1-based position. Example: first row
        // deleted, b at index 0 gives "(1 of 2)"; last row deleted, b at index 1 gives "(2 of 2)".
        QTRY_COMPARE(
            window.window()->windowTitle(),
            QStringLiteral("%1 (%2 of 2)").arg(nextMovie->title()).arg(window.playlist().selectionIndex() + 1));

        KSTPlayerControlsViewController *controls = pane.playerControlsViewController();
        QTest::mouseClick(controls->playButton(), Qt::LeftButton);
        QVERIFY(window.player().isPlaying());
        QCOMPARE(window.player().movie(), nextMovie);
        QVERIFY(window.player().playbackSession());
        // The play button shows the pause icon while playing; the player is stopped before the rig
        // goes.
        QCOMPARE(controls->playButtonIconName(), QStringLiteral("PauseIcon"));
        window.player().stop();
    }

    void closingStopsThePlayer()
    {
        // Without the question a window that is playing closes at once.
        m_defaults->setValue(QStringLiteral("KSTSuppressCloseWindowWhilePlayingAlert"), true);
        WindowRig rig(*m_defaults);
        rig.controller->playlist().insertItems(loadedMovies(1), 0);
        rig.controller->playlist().setSelectionIndexes({0});
        // Playing starts a playback session, which closing must end.
        rig.controller->player().setPlaying(true);
        QVERIFY(rig.controller->player().playbackSession());
        rig.controller->showWindow();
        QSignalSpy closing(rig.controller.get(), &KSTPlayerWindowController::windowWillClose);
        // The window closes at once, signalling once, with the player stopped and its session
        // gone.
        rig.controller->window()->close();
        QCOMPARE(closing.size(), 1);
        QVERIFY(!rig.controller->player().isPlaying());
        QVERIFY(!rig.controller->player().playbackSession());
    }
};

// Creates the application and runs every private slot of the test class, with init and cleanup
// around each row; the moc include is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestPlayerWindowController)
#include "tst_player_window_controller.moc"
