/*
 * Drives the menu bars of player windows and the application-wide actions on a real delegate. The
 * delegate is rebuilt before each test from its own settings file, with file choosing, URL opening
 * and playback sessions supplied by the test. Tests load generated clips, wait up to a minute for
 * loading or playback, and read menu state through each window's menu controller. Track menus are
 * compared with the player's served tracks and the pane's pop-ups, and playlist checks with the
 * playlist and a restored window. Auxiliary windows are checked for reuse, closing keys and dark
 * drawing, and help addresses against captured URLs.
 */
#include "../support/ClosingKeys.h"
#include "../ui/PlayerWindowParts.h"
#include "GeneratedClips.h"
#include "OpenedURLs.h"
#include "PlayerTestSupport.h"
#include "app/KSTAboutWindowController.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTApplicationActions.h"
#include "app/KSTDocumentWindowController.h"
#include "app/KSTHelpLinks.h"
#include "app/KSTMenuController.h"
#include "app/KSTPreferencesWindowController.h"
#include "app/KSTVersionHistory.h"
#include "app/KSTWindowManager.h"
#include "app/report/KSTProblemReport.h"
#include "app/report/KSTReportProblemWindowController.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "streaming/KSTPlaybackSession.h"
#include "ui/KSTDarkAppearance.h"
#include "ui/KSTOpenURLWindowController.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/KSTPopUpButton.h"
#include "ui/KSTRecentDocumentsMenu.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/common/KSTWindowCloseKeys.h"
#include "ui/drawer/KSTMovieContextMenuController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/drawer/KSTPlaylistTableView.h"
#include "ui/tracks/KSTMenuItemState.h"
#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "ui/tracks/KSTMovieVideoTracksMenu.h"
#include "util/KSTError.h"
#include "util/KSTUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLayout>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

#include <functional>

using namespace PlayerTestSupport;

namespace {

KSTMenuController *menuControllerOf(const KSTPlayerWindowController *controller)
{
    // The controller is looked up among the window's children; null means the window has none.
    return controller->window()->findChild<KSTMenuController *>();
}

// The position of the item shown on among the menu's items, or -1.
int markedItem(const QMenu *menu)
{
    // Reads the state through KSTMenuItemStates rather than the action's checked flag and returns
    // the first item that is On.
    const QList<QAction *> actions = menu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (KSTMenuItemStates::of(actions[i]) == KSTMenuItemState::On)
            return int(i);
    return -1;
}

// The titles of the items shown on.
QStringList markedTitles(const QMenu *menu)
{
    QStringList titles;
    // Reads each item's state through KSTMenuItemStates, as markedItem does, and keeps the titles
    // in menu order.
    for (const QAction *item : menu->actions())
        if (KSTMenuItemStates::of(item) == KSTMenuItemState::On)
            titles << item->text();
    return titles;
}

// The position of the item with the title among the menu's items, or -1.
int itemTitled(const QMenu *menu, const QString &title)
{
    const QList<QAction *> actions = menu->actions();
    // Titles compare exactly, so a title with a mnemonic must include its &.
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (actions[i]->text() == title)
            return int(i);
    return -1;
}

// The mean luminance (0 black … 1 white) of the widget as it is drawn.
double meanLuminance(QWidget *widget)
{
    // Each pixel adds the Rec. 709 luma weights of its red, green and blue, and the sum is divided
    // by the pixel count; a white pixel adds 1 and a black one 0.
    const QImage image = widget->grab().toImage();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            sum += 0.2126 * pixel.redF() + 0.7152 * pixel.greenF() + 0.0722 * pixel.blueF();
        }
    // A null image returns 1, as if white, so a widget that could not be drawn fails a darkness
    // check instead of dividing by zero.
    return image.isNull() ? 1 : sum / (image.width() * image.height());
}

} // namespace

// Each player window's menu bar, and the application's actions behind it, on a real application delegate.
class TestMenus : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Folder given to useProbeOnlyTools in initTestCase.
    QTemporaryDir m_tools;
    QString m_multiTrackClip;
    QString m_plainClip;
    std::unique_ptr<KSTUserDefaults> m_defaults;
    std::unique_ptr<KSTAppDelegate> m_delegate;
    // Files the chooser hands back; while it is empty the chooser calls nothing, as a cancelled
    // dialog would.
    QList<QUrl> m_chosenFiles;
    // Counts chooser calls, so a test can see Open… asked once even when nothing was chosen.
    int m_choices = 0;
    // Collects the URLs given to the http and https handlers installed in initTestCase.
    OpenedURLs m_opened;

    KSTApplicationActions &actions() const { return m_delegate->applicationActions(); }
    KSTWindowManager &windows() const { return m_delegate->windowManager(); }

    // Opens a new window with one file and waits up to 60 s for its playlist to select a movie; it
    // returns null on timeout, and each caller checks for that.
    KSTPlayerWindowController *windowWithMovie(const QString &path)
    {
        KSTPlayerWindowController *controller = windows().newWindow();
        controller->loadURLs({QUrl::fromLocalFile(path)}, false);
        if (!QTest::qWaitFor([controller] { return controller->playlist().selectedMovie() != nullptr; }, 60000))
            return nullptr;
        return controller;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid() && m_tools.isValid());
        isolateSettings(m_folder);
        QVERIFY(useProbeOnlyTools(m_tools));
        m_multiTrackClip = m_folder.filePath(QStringLiteral("clip.mkv"));
        QVERIFY(KSTGeneratedClips::makeMultiTrackClip(m_multiTrackClip, QStringLiteral("320x240"), 2));
        m_plainClip = m_folder.filePath(QStringLiteral("plain.mp4"));
        QVERIFY(makeClip(m_plainClip, 2));
        // Desktop URL opening for both schemes goes to m_opened's open slot; cleanupTestCase
        // removes the handlers again.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_opened, "open");
        // As the application starts.
        KSTDarkAppearance::applyToApplication();
        KSTWindowCloseKeys::installOnApplication();
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void init()
    {
        // One file per test function and data row keeps every test's settings apart.
        m_defaults = makeDefaults(m_folder.filePath(
            QStringLiteral("%1-%2.ini")
                .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()))));
        m_defaults->setValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad, false);
        KSTPlayerWindowEnvironment environment;
        environment.defaults = m_defaults.get();
        // Sessions served on loopback; the subtitle test fetches from one with a local HTTP
        // request.
        environment.playbackSessions = loopbackSessions(*m_defaults);
        // The chooser counts the call and passes the files on only when some were set; with none
        // the callback is never called.
        environment.chooseFiles = [this](QWidget *, std::function<void(const QList<QUrl> &)> chosen) {
            ++m_choices;
            if (!m_chosenFiles.isEmpty())
                chosen(m_chosenFiles);
        };
        // A new delegate for every test, reset in cleanup, so no window or auxiliary controller
        // carries over to the next test.
        m_delegate = std::make_unique<KSTAppDelegate>(KSTAppDelegate::LaunchSteps{}, environment);
        m_chosenFiles.clear();
        m_choices = 0;
        m_opened.urls.clear();
    }

    void cleanup()
    {
        m_delegate.reset();
        // Processes the deletions posted so far, so objects scheduled for deletion are gone before
        // the next test's delegate exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The Controls submenus follow the selected movie and the tracks its playback serves.
    void trackMenusFollowTheWindow()
    {
        KSTPlayerWindowController *controller = windows().newWindow();
        KSTMenuController *menus = menuControllerOf(controller);
        QVERIFY(menus);
        QCOMPARE(controller->window()->layout()->menuBar(), menus->menuBar());
        // No movie: menus for none.
        for (QMenu *menu : {menus->audioMenu(), menus->videoMenu(), menus->subtitlesMenu()}) {
            QVERIFY(menu);
            // Without a movie the menus are plain menus rather than movie track menus, and they
            // are empty and disabled.
            QVERIFY(!qobject_cast<KSTMovieIndexedTracksMenu *>(menu));
            QVERIFY(menu->actions().isEmpty());
            QVERIFY(!menu->menuAction()->isEnabled());
        }
        // The Device entry is the window's own device menu.
        QCOMPARE(menus->deviceMenu(), controller->deviceMenu());

        controller->loadURLs({QUrl::fromLocalFile(m_multiTrackClip)}, false);
        // The track menus are replaced once the movie's tracks are known, so a successful cast is
        // the sign that loading has finished.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<KSTMovieAudioTracksMenu *>(menus->audioMenu()), 60000);
        const KSTMoviePtr movie = controller->playlist().selectedMovie();
        // These counts come from the generated clip and fix how many items the menus below hold.
        QCOMPARE(movie->audioTracks().size(), 2);
        QCOMPARE(movie->videoTracks().size(), 1);
        QCOMPARE(movie->subtitleTracks().size(), 3);
        auto *audio = qobject_cast<KSTMovieAudioTracksMenu *>(menus->audioMenu());
        auto *video = qobject_cast<KSTMovieVideoTracksMenu *>(menus->videoMenu());
        auto *subtitles = qobject_cast<KSTMovieSubtitleTracksMenu *>(menus->subtitlesMenu());
        QVERIFY(audio && video && subtitles);
        QCOMPARE(audio->movie(), movie);
        QCOMPARE(video->movie(), movie);
        QCOMPARE(subtitles->movie(), movie);
        QCOMPARE(audio->actions().size(), 2);
        QCOMPARE(video->actions().size(), 1);
        for (QAction *item : menus->menuBar()->actions())
            QVERIFY(item->isEnabled());

        // The movie leaves the choice to playback: the marks show what playback serves.
        KSTMoviePlayer &player = controller->player();
        QTRY_VERIFY_WITH_TIMEOUT(player.playbackAudioTrack() != nullptr, 60000);
        // The marked position is the served track's index among the movie's audio tracks.
        QCOMPARE(markedItem(audio), int(movie->audioTracks().indexOf(player.playbackAudioTrack())));
        QCOMPARE(markedItem(video), 0);
        const int servedBefore = markedItem(audio);
        // 1 - servedBefore flips between the two audio tracks: 0 becomes 1 and 1 becomes 0.
        movie->setSelectedAudioTrackIndex(quint64(1 - servedBefore));
        QTRY_COMPARE_WITH_TIMEOUT(int(movie->audioTracks().indexOf(player.playbackAudioTrack())), 1 - servedBefore,
                                  60000);
        QCOMPARE(markedItem(menus->audioMenu()), 1 - servedBefore);

        // Subtitles left to the receiver: the track it fetches is marked beside the automatic choice.
        movie->setSelectedSubtitleTrackIndex(KSTMovieTrackIndexAutomatic);
        QTRY_VERIFY_WITH_TIMEOUT(player.playbackSession()
                                     && player.playbackSession()->subtitleMode()
                                         == KSTPlaybackSession::SubtitleMode::Automatic,
                                 60000);
        // While no track has been fetched, only the automatic item is marked.
        QCOMPARE(markedTitles(menus->subtitlesMenu()), QStringList{QStringLiteral("Selected by Device")});
        QNetworkAccessManager receiver;
        // A GET of /subtitles/1 on the session's port plays the receiver's part. The player then
        // reports the track at index 1 as served, and the menu marks Track 2 beside the automatic
        // item.
        receiver.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/subtitles/1").arg(player.playbackSession()->serverPort()))));
        QTRY_COMPARE_WITH_TIMEOUT(player.playbackSubtitleTrack(), movie->subtitleTracks().at(1), 60000);
        QCOMPARE(markedTitles(menus->subtitlesMenu()),
                 (QStringList{QStringLiteral("Selected by Device"), QStringLiteral("Track 2")}));

        // No selection: menus for no movie again.
        controller->playlist().setSelectionIndexes({});
        // An empty selection drops the movie, so the menus go back to plain, empty ones.
        QVERIFY(!qobject_cast<KSTMovieIndexedTracksMenu *>(menus->audioMenu()));
        QVERIFY(menus->subtitlesMenu()->actions().isEmpty());
    }

    // The menu bar's Audio and Subtitles menus check what the pane's pop-ups check, whichever way the track was
    // chosen: in a pane pop-up, in the menu bar itself, or by loading a subtitle file there.
    void trackMenusStayInStepWithThePane()
    {
        KSTPlayerWindowController *controller = windowWithMovie(m_multiTrackClip);
        QVERIFY(controller);
        controller->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller->window()));
        KSTMenuController *menus = menuControllerOf(controller);
        KSTPlayerViewController &pane = partOf<KSTPlayerViewController>(*controller);
        // Opens the button's pop-up, reads its marks and closes it. A missing pop-up yields a
        // marker entry, so the comparison fails with a readable value.
        const auto paneMarks = [&pane](KSTPopUpButton *button) {
            button->click();
            QMenu *popUp = pane.trackMenu();
            const QStringList marks = popUp ? markedTitles(popUp) : QStringList{QStringLiteral("no pop-up")};
            if (popUp)
                popUp->close();
            return marks;
        };
        // Triggers the item with that exact title. It gives false when there is none, so a missing
        // title fails the check instead of reaching at(-1).
        const auto choose = [](QMenu *menu, const QString &title) {
            const int item = itemTitled(menu, title);
            if (item >= 0)
                menu->actions().at(item)->trigger();
            return item >= 0;
        };
        // The menu bar's marks are polled because they may lag; the pane's pop-up is then opened
        // and must show the same marks.
        const auto inStep = [&](const QStringList &subtitles) {
            QTRY_COMPARE(markedTitles(menus->subtitlesMenu()), subtitles);
            QCOMPARE(paneMarks(pane.subtitlesButton()), subtitles);
        };
        KSTMoviePlayer &player = controller->player();
        // Track choices need a running session, so the test waits for one first.
        QTRY_VERIFY_WITH_TIMEOUT(player.playbackSession() != nullptr, 60000);

        // In the pane's pop-up.
        pane.subtitlesButton()->click();
        QVERIFY(choose(pane.trackMenu(), QStringLiteral("Track 2")));
        inStep({QStringLiteral("Track 2")});
        // In the menu bar.
        QVERIFY(choose(menus->subtitlesMenu(), QStringLiteral("Off")));
        inStep({QStringLiteral("Off")});
        QVERIFY(choose(menus->subtitlesMenu(), QStringLiteral("Track 1 (English)")));
        inStep({QStringLiteral("Track 1 (English)")});
        // A file loaded with the menu bar's Load File….
        const QString file = m_folder.filePath(QStringLiteral("loaded.srt"));
        QVERIFY(KSTGeneratedClips::writeFile(file, KSTGeneratedClips::frenchSRT()));
        auto *subtitles = qobject_cast<KSTMovieSubtitleTracksMenu *>(menus->subtitlesMenu());
        QVERIFY(subtitles);
        // Replaces the file dialog with one that hands back the written .srt at once, so Load
        // File… needs no user.
        subtitles->setFileChooser([file](QWidget *, const QString &, const QString &,
                                         std::function<void(const QUrl &)> done) { done(QUrl::fromLocalFile(file)); });
        QVERIFY(choose(subtitles, QStringLiteral("Load File…")));
        // Adding the file completes later; the appearance of a user-added track marks it done.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->playlist().selectedMovie()->userAddedSubtitleTracks().isEmpty(), 60000);
        inStep({QStringLiteral("File “loaded.srt”")});

        // Audio: the pane's pop-up and the menu bar check the same track.
        QTRY_VERIFY_WITH_TIMEOUT(player.playbackAudioTrack() != nullptr, 60000);
        const int served = markedItem(menus->audioMenu());
        QVERIFY(served >= 0);
        pane.audioTrackButton()->click();
        // Picks the other audio track in the pane's pop-up: with served at 0 the item at 1, and
        // the reverse.
        QVERIFY(choose(pane.trackMenu(), pane.trackMenu()->actions().at(1 - served)->text()));
        QTRY_COMPARE_WITH_TIMEOUT(markedItem(menus->audioMenu()), 1 - served, 60000);
        QCOMPARE(paneMarks(pane.audioTrackButton()), markedTitles(menus->audioMenu()));
        // Then goes back to the first track from the menu bar, so both directions are covered.
        QVERIFY(choose(menus->audioMenu(), menus->audioMenu()->actions().at(served)->text()));
        QTRY_COMPARE_WITH_TIMEOUT(markedItem(menus->audioMenu()), served, 60000);
        QCOMPARE(paneMarks(pane.audioTrackButton()), markedTitles(menus->audioMenu()));
    }

    // Each window's bar shows its own movie's tracks and its own device menu; closing one ends its part.
    void windowsKeepToThemselves()
    {
        KSTPlayerWindowController *first = windowWithMovie(m_multiTrackClip);
        KSTPlayerWindowController *second = windowWithMovie(m_plainClip);
        QVERIFY(first && second);
        KSTMenuController *firstMenus = menuControllerOf(first);
        KSTMenuController *secondMenus = menuControllerOf(second);
        // Each window has its own controller.
        QVERIFY(firstMenus != secondMenus);
        QCOMPARE(firstMenus->deviceMenu(), first->deviceMenu());
        QCOMPARE(secondMenus->deviceMenu(), second->deviceMenu());
        QCOMPARE(qobject_cast<KSTMovieIndexedTracksMenu *>(firstMenus->audioMenu())->movie(),
                 first->playlist().selectedMovie());
        QCOMPARE(qobject_cast<KSTMovieIndexedTracksMenu *>(secondMenus->audioMenu())->movie(),
                 second->playlist().selectedMovie());
        // Two audio items for the multi-track clip, one for the plain clip.
        QCOMPARE(firstMenus->audioMenu()->actions().size(), 2);
        QCOMPARE(secondMenus->audioMenu()->actions().size(), 1);

        // A change in the second window leaves the first window's menus as they are.
        QMenu *firstAudio = firstMenus->audioMenu();
        second->playlist().setSelectionIndexes({});
        // The first window keeps the very same audio menu object, not merely one with equal
        // content.
        QCOMPARE(firstMenus->audioMenu(), firstAudio);

        // The closed window's player and playlist change as it is taken down; nothing may reach its menus.
        QPointer<KSTMenuController> closed = firstMenus;
        QPointer<KSTPlayerWindowController> closedController = first;
        // The window and its controllers are gone only after events run, hence the polling wait on
        // the guarded pointers.
        first->window()->close();
        QTRY_VERIFY(!closedController);
        QVERIFY(!closed);
        QCOMPARE(windows().windowControllers(), QList<KSTPlayerWindowController *>{second});
        // Loading into the remaining window afterwards checks that its menus still update after
        // the other window's teardown.
        second->loadURLs({QUrl::fromLocalFile(m_multiTrackClip)}, false);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<KSTMovieAudioTracksMenu *>(secondMenus->audioMenu()), 60000);
    }

    void openDocument_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("chosen") << false;
        QTest::newRow("cancelled") << true;
    }

    // The File items act on their window and show its keys; Open Recent lists what was opened, opens it into the
    // window, and clears; the Controls menu has the seek items and the playlist item.
    void fileAndControlsItems()
    {
        KSTPlayerWindowController *controller = windowWithMovie(m_plainClip);
        QVERIFY(controller);
        QMenuBar *bar = menuControllerOf(controller)->menuBar();
        // Finds a top-level menu by its title, & included; null when no menu has that title.
        const auto menuTitled = [bar](const QString &title) {
            for (QAction *item : bar->actions())
                if (item->text() == title)
                    return item->menu();
            return static_cast<QMenu *>(nullptr);
        };
        // Lists "title=shortcut" for plain items in menu order, skipping separators and submenus,
        // so the comparison below also fixes the order.
        const auto shortcuts = [](const QMenu *menu) {
            QStringList shown;
            for (const QAction *item : menu->actions())
                if (!item->isSeparator() && !item->menu())
                    shown << item->text() + u'=' + item->shortcut().toString(QKeySequence::PortableText);
            return shown;
        };
        QVERIFY(menuTitled(QStringLiteral("&Device")));
        QMenu *file = menuTitled(QStringLiteral("&File"));
        QVERIFY(file);
        // File holds exactly these five plain items, in this order.
        QCOMPARE(shortcuts(file),
                 (QStringList{QStringLiteral("&Open…=Ctrl+O"), QStringLiteral("Open &URL…=Ctrl+L"),
                              QStringLiteral("&Close Window=Ctrl+W"), QStringLiteral("&Preferences…=Ctrl+,"),
                              QStringLiteral("&Quit Kestro=Ctrl+Q")}));
        QMenu *controls = menuTitled(QStringLiteral("&Controls"));
        QVERIFY(controls);
        const QStringList controlItems = shortcuts(controls);
        for (const QString &item :
             {QStringLiteral("Skip &Back 10 Seconds=Left"), QStringLiteral("Skip &Forward 30 Seconds=Right"),
              QStringLiteral("Show Play&list=Ctrl+P")})
            QVERIFY2(controlItems.contains(item), qPrintable(controlItems.join(u',')));
        // Every item of the fixed menus can be reached with Alt and a letter, none of a menu twice.
        QMenu *help = menuTitled(QStringLiteral("&Help"));
        QVERIFY(help);
        for (const QMenu *menu : {file, controls, help}) {
            QSet<QChar> mnemonics;
            for (const QAction *item : menu->actions()) {
                if (item->isSeparator())
                    continue;
                const QString text = item->text();
                // The letter after the first & is the mnemonic; an item without one, or with & as
                // its last character, fails.
                const qsizetype at = text.indexOf(u'&');
                QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
                // Compared in lower case, so "A" and "a" count as the same letter.
                QVERIFY2(!mnemonics.contains(text.at(at + 1).toLower()), qPrintable(text));
                mnemonics.insert(text.at(at + 1).toLower());
            }
        }

        QMenu *recent = controller->recentDocumentsMenu();
        QVERIFY(file->actions().contains(recent->menuAction()));
        // Emits aboutToShow so the menu rebuilds as if opened. It then lists the items, with "-"
        // for separators and " (off)" after disabled ones.
        const auto titles = [recent] {
            emit recent->aboutToShow();
            QStringList shown;
            for (const QAction *item : recent->actions())
                shown << (item->isSeparator() ? QStringLiteral("-")
                                              : item->text() + (item->isEnabled() ? "" : " (off)"));
            return shown;
        };
        // The clip opened by windowWithMovie is the only recent item, and its tool tip is the full
        // path.
        QCOMPARE(titles(),
                 (QStringList{QStringLiteral("plain.mp4"), QStringLiteral("-"), QStringLiteral("&Clear Menu")}));
        QCOMPARE(recent->actions().first()->toolTip(), m_plainClip);

        // Chosen in another window, it opens there.
        KSTPlayerWindowController *other = windows().newWindow();
        // reload() fills the other window's menu without showing it, so its first item is the
        // recent clip.
        other->recentDocumentsMenu()->reload();
        other->recentDocumentsMenu()->actions().first()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(other->playlist().count(), 1, 60000);
        QCOMPARE(other->playlist().items().first()->urlReference()->url(), QUrl::fromLocalFile(m_plainClip));

        // The last item is Clear Menu; afterwards only that item is left, and it is disabled.
        recent->actions().last()->trigger();
        QCOMPARE(titles(), QStringList{QStringLiteral("&Clear Menu (off)")});
    }

    void playlistModes_data()
    {
        QTest::addColumn<int>("movies");
        QTest::addColumn<QStringList>("chosen"); // items chosen in turn
        QTest::addColumn<QString>("checked");    // the items checked afterwards, as "shuffle all one" letters
        QTest::addColumn<bool>("shuffleEnabled");

        // clang-format off
        QTest::newRow("nothing chosen") << 2 << QStringList{} << "" << true;
        QTest::newRow("shuffle") << 2 << QStringList{"S&huffle"} << "s" << true;
        QTest::newRow("shuffle off again") << 2 << QStringList{"S&huffle", "S&huffle"} << "" << true;
        // Shuffle needs at least two movies; with one it stays disabled, and triggering it sets
        // nothing.
        QTest::newRow("one movie cannot be shuffled") << 1 << QStringList{"S&huffle"} << "" << false;
        QTest::newRow("repeat all") << 2 << QStringList{"&Repeat All"} << "a" << true;
        // Repeat One after Repeat All leaves only "o": the two repeat modes exclude each other.
        QTest::newRow("repeat one turns repeat all off")
            << 2 << QStringList{"&Repeat All", "Repeat &One"} << "o" << true;
        QTest::newRow("repeat all turns repeat one off")
            << 1 << QStringList{"Repeat &One", "&Repeat All"} << "a" << false;
        QTest::newRow("repeat one off again") << 2 << QStringList{"Repeat &One", "Repeat &One"} << "" << true;
        // Shuffle combines with a repeat mode; the letters always come in the order s, a, o.
        QTest::newRow("shuffle and repeat one")
            << 3 << QStringList{"Repeat &One", "S&huffle"} << "so" << true;
        // clang-format on
    }

    // Shuffle, Repeat All and Repeat One in the Controls menu: chosen, they set the window's playlist; their check
    // marks follow it (one repeat mode turns the other off); Shuffle wants two movies; a relaunched window has them
    // as they were.
    void playlistModes()
    {
        QFETCH(int, movies);
        QFETCH(QStringList, chosen);
        QFETCH(QString, checked);
        QFETCH(bool, shuffleEnabled);
        const auto controlsOf = [](const KSTPlayerWindowController *controller) {
            for (QAction *item : menuControllerOf(controller)->menuBar()->actions())
                if (item->text() == QStringLiteral("&Controls"))
                    return item->menu();
            return static_cast<QMenu *>(nullptr);
        };
        const auto item = [](const QMenu *menu, const QString &title) {
            for (QAction *action : menu->actions())
                if (action->text() == title)
                    return action;
            return static_cast<QAction *>(nullptr);
        };
        // Builds the letters in the fixed order s, a, o from items that are checkable and checked,
        // so a checked item that is not checkable does not count.
        const auto checks = [&item](const QMenu *menu) {
            QString marks;
            for (const auto &[title, letter] :
                 {std::pair{"S&huffle", u's'}, std::pair{"&Repeat All", u'a'}, std::pair{"Repeat &One", u'o'}}) {
                const QAction *action = item(menu, QString::fromLatin1(title));
                if (action && action->isCheckable() && action->isChecked())
                    marks += letter;
            }
            return marks;
        };
        // The same letters read from the playlist, so the menu and the model compare as single
        // strings.
        const auto playlistModes = [](const KSTPlaylist &playlist) {
            return QString(playlist.shufflePlay() ? "s" : "") + (playlist.repeatAllEnabled() ? "a" : "")
                + (playlist.repeatOneEnabled() ? "o" : "");
        };

        KSTPlayerWindowController *controller = windows().newWindow();
        QList<KSTMoviePtr> items;
        // The same clip is inserted the row's number of times; the count is what decides whether
        // Shuffle is enabled.
        for (int i = 0; i < movies; ++i)
            items << loadedMovie(m_plainClip);
        controller->playlist().insertItems(items, 0);
        QMenu *controls = controlsOf(controller);
        QVERIFY(controls);
        QCOMPARE(checks(controls), QString());
        for (const QString &title : chosen) {
            QAction *action = item(controls, title);
            QVERIFY2(action, qPrintable(title));
            action->trigger();
        }
        QCOMPARE(checks(controls), checked);
        QCOMPARE(playlistModes(controller->playlist()), checked);
        QCOMPARE(item(controls, QStringLiteral("S&huffle"))->isEnabled(), shuffleEnabled);

        // Saved with the window, and back in a window restored from it: set on its playlist, shown in its menu.
        const QByteArray state = controller->encodeRestorableState();
        KSTPlayerWindowController *relaunched = windows().newWindow();
        QVERIFY(relaunched->restoreState(state));
        QMenu *restoredControls = controlsOf(relaunched);
        QCOMPARE(checks(restoredControls), checked);
        QCOMPARE(playlistModes(relaunched->playlist()), checked);
        QCOMPARE(item(restoredControls, QStringLiteral("S&huffle"))->isEnabled(), shuffleEnabled);
    }

    // The Controls menu's Previous and Next are enabled as the strip's buttons are: Next while the playlist has a
    // movie after the current one, Previous while it can go back (a movie before, or the current one past its
    // start). A disabled item's key does nothing.
    void previousAndNextFollowThePlaylist()
    {
        KSTPlayerWindowController *controller = windows().newWindow();
        controller->showWindow();
        // The window must be active for the key clicks below to reach it.
        QVERIFY(QTest::qWaitForWindowActive(controller->window()));
        QMenu *controls = nullptr;
        for (QAction *item : menuControllerOf(controller)->menuBar()->actions())
            if (item->text() == QStringLiteral("&Controls"))
                controls = item->menu();
        QVERIFY(controls);
        const auto item = [controls](const QString &title) {
            for (QAction *action : controls->actions())
                if (action->text() == title)
                    return action;
            return static_cast<QAction *>(nullptr);
        };
        QAction *previous = item(QStringLiteral("Pre&vious"));
        QAction *next = item(QStringLiteral("&Next"));
        QVERIFY(previous && next);
        const KSTPlayerControlsViewController &strip =
            *partOf<KSTPlayerViewController>(*controller).playerControlsViewController();
        // "pn": Previous and Next enabled, as letters; the strip's buttons must agree.
        const auto enabled = [&] {
            const QString items = QString(previous->isEnabled() ? "p" : "") + (next->isEnabled() ? "n" : "");
            const QString buttons =
                QString(strip.rewindButton()->isEnabled() ? "p" : "") + (strip.forwardButton()->isEnabled() ? "n" : "");
            // On disagreement the returned text names both sides, so the comparison shows which
            // one differs.
            return items == buttons ? items : items + " but the strip " + buttons;
        };
        KSTPlaylist &playlist = controller->playlist();
        KSTMoviePlayer &player = controller->player();
        QCOMPARE(enabled(), QString());

        playlist.insertItems({loadedMovie(m_plainClip), loadedMovie(m_plainClip)}, 0);
        playlist.selectItemAtIndex(0);
        // At position 0 of the first movie there is nothing to go back to, so only Next is
        // enabled.
        player.setPosition(0);
        QCOMPARE(enabled(), QStringLiteral("n"));
        player.setPosition(1); // back restarts the movie
        // Any position past the start lets Previous restart the movie, so both are enabled.
        QCOMPARE(enabled(), QStringLiteral("pn"));
        QTest::keyClick(controller->window(), Qt::Key_Right, Qt::ControlModifier);
        // Ctrl+Right moved the selection to the second movie, as Next does.
        QCOMPARE(playlist.selectionIndex(), qint64(1));
        player.setPosition(0);
        QCOMPARE(enabled(), QStringLiteral("p"));
        QTest::keyClick(controller->window(), Qt::Key_Right, Qt::ControlModifier); // at the last: nothing
        QCOMPARE(playlist.selectionIndex(), qint64(1));
        QTest::keyClick(controller->window(), Qt::Key_Left, Qt::ControlModifier);
        // Ctrl+Left at the second movie's start goes back to the first.
        QCOMPARE(playlist.selectionIndex(), qint64(0));

        playlist.clear();
        // An empty playlist disables both again.
        QCOMPARE(enabled(), QString());
    }

    // The File menu's Open… asks for files and opens them into its own window; a cancel changes nothing.
    void openDocument()
    {
        QFETCH(bool, cancel);
        KSTPlayerWindowController *controller = windows().newWindow();
        // With cancel the chosen list stays empty, so the chooser calls nothing back.
        if (!cancel)
            m_chosenFiles = {QUrl::fromLocalFile(m_plainClip), QUrl::fromLocalFile(m_multiTrackClip)};
        controller->openAction()->trigger();
        QCOMPARE(m_choices, 1);
        if (cancel) {
            // A cancel adds nothing, so a short wait is enough to see the count stay at 0.
            QTest::qWait(50);
            QCOMPARE(controller->playlist().count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(controller->playlist().count(), 2, 60000);
        }
        // Opening goes into this window; neither case makes a new window.
        QCOMPARE(windows().windowControllers().size(), 1);
    }

    // The File menu's Open URL… asks for the address in a sheet on its own window and makes no window.
    void openURLAsksOnItsWindow()
    {
        const QList<KSTPlayerWindowController *> controllers{windows().newWindow(), windows().newWindow()};
        for (KSTPlayerWindowController *controller : controllers) {
            controller->openURLAction()->trigger();
            // After each trigger the list is still the same two windows, so Open URL… made no
            // window.
            QCOMPARE(windows().windowControllers(), controllers);
            // The sheet is found as a child of the window it was asked on.
            auto *sheet = controller->window()->findChild<KSTOpenURLWindowController *>();
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->isVisible());
            // Rejecting closes the sheet before the next window's turn.
            sheet->reject();
        }
    }

    // Preferences are made once; About again after its window closed; documents open in the application.
    // One look: the menus, submenus, context menu and tool tips the player window opens, and the other windows,
    // are drawn in the window's dark palette.
    void oneLook()
    {
        KSTPlayerWindowController *controller = windowWithMovie(m_plainClip);
        QVERIFY(controller);
        QWidget *window = controller->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QPalette look = window->palette();
        // The window itself must average under 0.3 to count as dark.
        QVERIFY(meanLuminance(window) < 0.3);
        QStringList light;
        // Records a failure when the widget is not shown within 5 s, or when its background or
        // text colour differs from the window's palette. A mean luminance over 0.5 also fails.
        // Failures are gathered and reported together at the end.
        const auto check = [&](const QString &name, QWidget *shown, QPalette::ColorRole background) {
            if (!shown || !QTest::qWaitFor([shown] { return shown->isVisible(); }, 5000)) {
                light << name + QStringLiteral(" not shown");
                return;
            }
            // Light text on a dark ground stays under half even where the text fills much of it (a tool tip); the
            // desktop's light look measures about 0.9.
            const double luminance = meanLuminance(shown);
            if (shown->palette().color(background) != look.color(background)
                || shown->palette().color(QPalette::WindowText) != look.color(QPalette::WindowText) || luminance > 0.5)
                light << QStringLiteral("%1 (%2)").arg(name).arg(luminance);
        };

        // The File menu as the menu bar opens it, and its submenu.
        QMenuBar *bar = menuControllerOf(controller)->menuBar();
        QAction *fileTitle = bar->actions().first();
        // Clicking the title's centre opens the File menu as a user would.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileTitle).center());
        check(QStringLiteral("File menu"), fileTitle->menu(), QPalette::Window);
        QMenu *recent = controller->recentDocumentsMenu();
        // The submenu is popped up directly, at a point inside the window.
        recent->popup(window->mapToGlobal(QPoint(10, 10)));
        check(QStringLiteral("Open Recent"), recent, QPalette::Window);
        recent->close();
        fileTitle->menu()->close();
        // Every other top-level menu is popped up and checked the same way.
        for (QAction *title : bar->actions()) {
            if (title->menu() && title != fileTitle) {
                title->menu()->popup(window->mapToGlobal(QPoint(10, 10)));
                check(title->text(), title->menu(), QPalette::Window);
                title->menu()->close();
            }
        }

        // A row's context menu, as a right click opens it.
        controller->playlistViewController().sizing().setAnimationDuration(0);
        controller->togglePlaylistVisibility();
        KSTPlaylistTableView *table = controller->playlistViewController().tableView();
        // The last row's rectangle in viewport coordinates; the wait requires its centre inside
        // the viewport, so the event lands on a row.
        const auto lastRow = [table] {
            return table->visualRect(table->model()->index(table->model()->rowCount() - 1, 0));
        };
        QTRY_VERIFY(table->isVisible() && table->model()->rowCount() > 0
                    && table->viewport()->rect().contains(lastRow().center()));
        const QRect row = lastRow();
        // A mouse context-menu event at the row's centre, local and global, as a right click
        // delivers it.
        QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), table->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(table->viewport(), &click);
        QMenu *rowMenu = controller->playlistViewController().movieContextMenuController()->menu();
        check(QStringLiteral("row menu"), rowMenu, QPalette::Window);
        rowMenu->close();

        // A tool tip of the pane.
        QWidget *button = partOf<KSTPlayerViewController>(*controller).playlistButton();
        QToolTip::showText(button->mapToGlobal(button->rect().center()), button->toolTip(), button);
        QWidget *tip = nullptr;
        // The tool tip is taken as a visible top-level widget of type ToolTip; if several match,
        // the last one wins.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->windowType() == Qt::ToolTip && widget->isVisible())
                tip = widget;
        // Tool tips are checked against ToolTipBase, the document window against Base and the
        // others against Window.
        check(QStringLiteral("tool tip"), tip, QPalette::ToolTipBase);
        QToolTip::hideText();

        // The other windows follow the same rule.
        actions().showPreferencesWindow();
        check(QStringLiteral("Preferences"), actions().preferencesWindowController()->window(), QPalette::Window);
        actions().showAcknowledgements();
        check(QStringLiteral("Acknowledgements"),
              actions().documentWindowController(KSTApplicationActions::AcknowledgementsDocument)->window(),
              QPalette::Base);
        actions().reportProblem();
        check(QStringLiteral("Report a Problem"), actions().reportProblemWindowController()->window(),
              QPalette::Window);
        actions().showAboutWindow();
        check(QStringLiteral("About"), actions().aboutWindowController()->window(), QPalette::Window);
        // All failures are reported in one message.
        QVERIFY2(light.isEmpty(), qPrintable(light.join(QStringLiteral(", "))));
    }

    void auxiliaryWindows()
    {
        actions().showPreferencesWindow();
        KSTPreferencesWindowController *preferences = actions().preferencesWindowController();
        QVERIFY(preferences && preferences->window()->isVisible());
        preferences->window()->close();
        actions().showPreferencesWindow();
        // After closing, showing again returns the same controller: Preferences is made once.
        QCOMPARE(actions().preferencesWindowController(), preferences);
        QVERIFY(preferences->window()->isVisible());

        actions().showAboutWindow();
        // A guarded pointer, so the controller's deletion after closing can be observed.
        QPointer<KSTAboutWindowController> about = actions().aboutWindowController();
        QVERIFY(about && about->window()->isVisible());
        actions().showAboutWindow();
        QCOMPARE(actions().aboutWindowController(), about.data());
        // Frameless, it closes from its own control.
        auto *closeButton = about->window()->findChild<QPushButton *>(QStringLiteral("closeButton"));
        QVERIFY(closeButton);
        closeButton->click();
        // Closing About deletes its controller, and the actions then report none; showing it again
        // makes a new one.
        QTRY_VERIFY(!about);
        QVERIFY(!actions().aboutWindowController());
        actions().showAboutWindow();
        QVERIFY(actions().aboutWindowController());
        QVERIFY(actions().aboutWindowController()->window()->isVisible());

        // The documents open in the application, from the About window's buttons.
        const QList<QPair<QString, QString>> documents = {
            {KSTApplicationActions::AcknowledgementsDocument, QStringLiteral("OpenSSL")},
            {KSTApplicationActions::LicenseDocument, QStringLiteral("License Agreement")},
        };
        // Clicks every About button except Close; these open the document windows checked below.
        for (QPushButton *button : actions().aboutWindowController()->window()->findChildren<QPushButton *>()) {
            if (button->objectName() != QLatin1String("closeButton"))
                button->click();
        }
        for (const auto &[resource, text] : documents) {
            KSTDocumentWindowController *window = actions().documentWindowController(resource);
            QVERIFY(window);
            QVERIFY(window->window()->isVisible());
            // Each document's text must hold a known phrase, which shows its resource was loaded.
            QVERIFY2(window->documentView()->toPlainText().contains(text), qPrintable(resource));
        }
        // Reused while open, made again once closed.
        QPointer<KSTDocumentWindowController> license =
            actions().documentWindowController(KSTApplicationActions::LicenseDocument);
        actions().showLicense();
        // While open, the licence window is reused; once closed and deleted, a new one is made.
        QCOMPARE(actions().documentWindowController(KSTApplicationActions::LicenseDocument), license.data());
        license->window()->close();
        QTRY_VERIFY(!license);
        actions().showLicense();
        QVERIFY(actions().documentWindowController(KSTApplicationActions::LicenseDocument));
        // None of the documents went through the desktop's URL handlers; they opened inside the
        // application.
        QVERIFY(m_opened.urls.isEmpty());
        // Each closes from a Close button of its own, as About does.
        for (const auto &[resource, text] : documents) {
            QPointer<KSTDocumentWindowController> document = actions().documentWindowController(resource);
            QList<QPushButton *> closeButtons;
            // Visible buttons whose text reads Close once & is removed; exactly one must exist.
            for (QPushButton *button : document->window()->findChildren<QPushButton *>())
                if (QString(button->text()).remove(u'&') == QLatin1String("Close") && button->isVisible())
                    closeButtons << button;
            QCOMPARE(closeButtons.size(), 1);
            closeButtons.first()->click();
            QTRY_VERIFY(!document);
        }
    }

    void closingKeys_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QKeySequence>("keys");
        // One row for each pair of window and closing keys from KSTClosingKeys::all().
        for (const char *window : {"Preferences", "About", "Acknowledgements", "License", "Report a Problem"}) {
            for (const auto &[name, keys] : KSTClosingKeys::all())
                QTest::addRow("%s, %s", window, name) << QString::fromLatin1(window) << keys;
        }
    }

    // Every window the application's actions open closes from the keyboard, the keys going where a user's go.
    void closingKeys()
    {
        QFETCH(QString, window);
        QFETCH(QKeySequence, keys);
        // Opening functions by window name, each returning the top-level widget to close.
        const QMap<QString, std::function<QWidget *()>> open = {
            {QStringLiteral("Preferences"),
             [this] {
                 actions().showPreferencesWindow();
                 return actions().preferencesWindowController()->window();
             }},
            {QStringLiteral("About"),
             [this] {
                 actions().showAboutWindow();
                 return actions().aboutWindowController()->window();
             }},
            {QStringLiteral("Acknowledgements"),
             [this] {
                 actions().showAcknowledgements();
                 return actions().documentWindowController(KSTApplicationActions::AcknowledgementsDocument)->window();
             }},
            {QStringLiteral("License"),
             [this] {
                 actions().showLicense();
                 return actions().documentWindowController(KSTApplicationActions::LicenseDocument)->window();
             }},
            {QStringLiteral("Report a Problem"),
             [this] {
                 actions().reportProblem();
                 return actions().reportProblemWindowController()->window();
             }},
        };
        QPointer<QWidget> shown = open.value(window)();
        QVERIFY(shown);
        shown->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shown));
        QWidget *focus = QApplication::focusWidget();
        // Keys go to the focused widget when it lies in that window, otherwise to the window
        // itself, as a user's key press would.
        QTest::keySequence(focus && focus->window() == shown ? focus : shown.data(), keys);
        // Either deletion or hiding counts as closed.
        QTRY_VERIFY(!shown || !shown->isVisible());
    }

    void errorRecovery_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<bool>("reported");
        // Index 1 is Report…, the second of the two recovery options. Index 0 is OK, and index 2
        // has no option; like OK, it opens no report.
        QTest::newRow("Report…") << 1 << true;
        QTest::newRow("first option") << 0 << false;
        QTest::newRow("third option") << 2 << false;
    }

    // "Report…" of an error alert opens the report window with a fresh report carrying that error.
    void errorRecovery()
    {
        QFETCH(int, option);
        QFETCH(bool, reported);
        KSTError error(KSTMovieLoadingErrorDomain, 7, QStringLiteral("The movie “x.mkv” could not be opened."));
        // The delegate is the recovery attempter, so recovery goes through the application's
        // actions.
        error.setRecoveryOptions({QStringLiteral("OK"), QStringLiteral("Report…")}, m_delegate.get());
        KSTErrorRecoveryAttempter *attempter = error.recoveryAttempter();
        QCOMPARE(attempter, m_delegate.get());

        attempter->attemptRecovery(error, option);
        KSTReportProblemWindowController *report = actions().reportProblemWindowController();
        QCOMPARE(report != nullptr, reported);
        if (!reported)
            return;
        QVERIFY(report->window()->isVisible());
        const KSTProblemReport *first = report->problemReport();
        QVERIFY(first->reportError().has_value());
        // The report carries the alert's error, recognised by its code.
        QCOMPARE(first->reportError()->code(), 7);

        // The next report starts empty in the same window.
        actions().reportProblem();
        QCOMPARE(actions().reportProblemWindowController(), report);
        // A new report object, without the error.
        QVERIFY(report->problemReport() != first);
        QVERIFY(!report->problemReport()->reportError().has_value());
    }

    // Once made, the report window is what quitting asks while a report uploads.
    void reportWindowGuardsQuitting()
    {
        // Nothing listens on port 1 of loopback: the upload runs until the refusal arrives.
        m_defaults->setValue(QStringLiteral("KSTProblemReportURL"), QStringLiteral("https://127.0.0.1:1/report"));
        m_defaults->setValue(QStringLiteral("KSTReportProblemEmail"), QStringLiteral("user@example.org"));
        // Counts willTerminate, so the test can see that quitting did not go ahead.
        QSignalSpy terminating(m_delegate.get(), &KSTAppDelegate::willTerminate);
        actions().reportProblem();
        KSTReportProblemWindowController *report = actions().reportProblemWindowController();
        report->sendReport();
        QVERIFY(report->isUploadInProgress());
        m_delegate->requestQuit();
        QMessageBox *alert = nullptr;
        // The confirmation appears as the active modal widget and is polled for until it does.
        QTRY_VERIFY((alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        QCOMPARE(alert->text(), QStringLiteral("Are you sure you want to quit?"));
        // The alert is parented to the upload window rather than to any player window.
        QCOMPARE(alert->parentWidget(), report->uploadWindow());
        // Continue Upload dismisses the alert without quitting, so willTerminate never fires.
        for (QAbstractButton *button : alert->buttons())
            if (button->text() == QStringLiteral("Continue Upload"))
                button->click();
        QCOMPARE(terminating.size(), 0);
        // The refused connection then ends the upload within 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!report->isUploadInProgress(), 30000);
    }

    void helpLinks_data()
    {
        QTest::addColumn<QString>("webSite");
        QTest::addColumn<QString>("help");
        // The first row reads the web site from the shipped settings.
        QTest::newRow("shipped") << m_defaults->stringValue(KSTUISettingsKeys::WebSiteURL)
                                 << "https://www.norva.com/help?from=help-menu";
        // An http base becomes https; the host and port are kept.
        QTest::newRow("plain http becomes https") << "http://127.0.0.1:8123"
                                                  << "https://127.0.0.1:8123/help?from=help-menu";
        // A base with a path keeps it; help is appended after its trailing slash.
        QTest::newRow("base with a path") << "https://127.0.0.1/site/"
                                          << "https://127.0.0.1/site/help?from=help-menu";
    }

    // Help and release notes open the web site's pages in the desktop's browser, always over HTTPS.
    void helpLinks()
    {
        QFETCH(QString, webSite);
        QFETCH(QString, help);
        m_defaults->setValue(KSTUISettingsKeys::WebSiteURL, webSite);
        actions().showHelp();
        actions().showReleaseNotes();
        QCOMPARE(m_opened.urls.size(), 2);
        QCOMPARE(m_opened.urls[0], QUrl(help));
        // Release notes are checked against KSTHelpLinks' own builder with the running version,
        // and their scheme must be https too.
        QCOMPARE(m_opened.urls[1],
                 KSTHelpLinks::releaseNotesURL(QUrl(webSite), KSTVersionHistory::shortBundleVersion()));
        QCOMPARE(m_opened.urls[1].scheme(), QStringLiteral("https"));
    }

    void releaseNotes_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("page");
        const QString base = QStringLiteral("https://127.0.0.1/release-notes/%1.html?from=help-menu");
        // A beta written with the Greek letter beta becomes "3.2b4" in the page name.
        QTest::newRow("beta") << QStringLiteral("3.2 \u03B24") << base.arg("3.2b4");
        // A release candidate maps to its release's page: "3.2-rc1" gives "3.2".
        QTest::newRow("release candidate") << "3.2-rc1" << base.arg("3.2");
        QTest::newRow("release") << "3.2" << base.arg("3.2");
        // A suffix after a hyphen is dropped: "3.2 β4-2" gives "3.2b4".
        QTest::newRow("beta with a suffix") << QStringLiteral("3.2 \u03B24-2") << base.arg("3.2b4");
    }

    void releaseNotes()
    {
        QFETCH(QString, version);
        QFETCH(QString, page);
        // An http base still gives an https page, as every expected URL shows.
        QCOMPARE(KSTHelpLinks::releaseNotesURL(QUrl(QStringLiteral("http://127.0.0.1")), version), QUrl(page));
    }
};

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
