#include "app/KSTMenuController.h"

#include "app/KSTApplicationActions.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/KSTRecentDocumentsMenu.h"
#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "ui/tracks/KSTMovieVideoTracksMenu.h"

#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

// Gives the item a new submenu; the old one goes on the next turn, as a choice in it may be what led here.
void replaceSubmenu(QAction *item, QMenu *menu)
{
    QMenu *old = item->menu<QMenu *>();
    item->setMenu(menu);
    item->setEnabled(menu->isEnabled());
    if (old)
        old->deleteLater();
}

QMenu *emptyMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setEnabled(false);
    return menu;
}

} // namespace

KSTMenuController::KSTMenuController(KSTPlayerWindowController &windowController,
                                     KSTApplicationActions &applicationActions)
    : QObject(windowController.window())
    , m_windowController(windowController)
    , m_menuBar(new QMenuBar(windowController.window()))
{
    QWidget *window = windowController.window();
    KSTApplicationActions *actions = &applicationActions;

    // Opening and closing act on this window, as its keys do.
    QMenu *file = m_menuBar->addMenu(tr("&File"));
    file->addAction(windowController.openAction());
    file->addAction(windowController.openURLAction());
    file->addMenu(windowController.recentDocumentsMenu());
    file->addSeparator();
    file->addAction(windowController.closeAction());
    file->addSeparator();
    QAction *preferences = file->addAction(tr("&Preferences…"), actions, &KSTApplicationActions::showPreferencesWindow);
    // The desktops' own key for preferences; Qt knows none for them on Linux.
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    QAction *quit = file->addAction(tr("&Quit Kestro"), actions, &KSTApplicationActions::quit);
    // GNOME's and KDE's key; Qt's platform themes do not all give one for QKeySequence::Quit.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    QMenu *controls = m_menuBar->addMenu(tr("&Controls"));
    controls->addAction(windowController.playPauseAction());
    controls->addAction(windowController.stopAction());
    controls->addAction(windowController.goBackAction());
    controls->addAction(windowController.goForwardAction());
    controls->addSeparator();
    controls->addAction(windowController.skipBackAction());
    controls->addAction(windowController.skipForwardAction());
    controls->addSeparator();
    controls->addAction(windowController.togglePlaylistAction());
    controls->addSeparator();
    controls->addAction(windowController.shuffleAction());
    controls->addAction(windowController.repeatAllAction());
    controls->addAction(windowController.repeatOneAction());
    controls->addSeparator();
    m_audioItem = controls->addAction(tr("&Audio"));
    m_videoItem = controls->addAction(tr("V&ideo"));
    m_subtitlesItem = controls->addAction(tr("Subti&tles"));

    m_deviceItem = m_menuBar->addMenu(windowController.deviceMenu());

    QMenu *help = m_menuBar->addMenu(tr("&Help"));
    QAction *helpItem = help->addAction(tr("Kestro &Help"), actions, &KSTApplicationActions::showHelp);
    helpItem->setShortcut(QKeySequence::HelpContents);
    help->addAction(tr("&Release Notes"), actions, &KSTApplicationActions::showReleaseNotes);
    help->addAction(tr("Report a &Problem…"), actions, &KSTApplicationActions::reportProblem);
    help->addSeparator();
    help->addAction(tr("&Acknowledgements"), actions, &KSTApplicationActions::showAcknowledgements);
    help->addAction(tr("&License"), actions, &KSTApplicationActions::showLicense);
    help->addSeparator();
    QAction *about = help->addAction(tr("A&bout Kestro"), actions, &KSTApplicationActions::showAboutWindow);
    about->setMenuRole(QAction::AboutRole);

    window->layout()->setMenuBar(m_menuBar);

    connect(&windowController.playlist(), &KSTPlaylist::selectionChanged, this,
            &KSTMenuController::playlistSelectionDidChange);
    connect(&windowController.player(), &KSTMoviePlayer::playbackTracksChanged, this,
            &KSTMenuController::playbackTracksDidChange);
    playlistSelectionDidChange();
}

QMenu *KSTMenuController::audioMenu() const
{
    return m_audioItem->menu<QMenu *>();
}

QMenu *KSTMenuController::videoMenu() const
{
    return m_videoItem->menu<QMenu *>();
}

QMenu *KSTMenuController::subtitlesMenu() const
{
    return m_subtitlesItem->menu<QMenu *>();
}

QMenu *KSTMenuController::deviceMenu() const
{
    return m_deviceItem->menu<QMenu *>();
}

void KSTMenuController::playlistSelectionDidChange()
{
    QWidget *window = m_windowController.window();
    const KSTMoviePtr movie = m_windowController.playlist().selectedMovie();
    if (movie) {
        replaceSubmenu(m_audioItem, new KSTMovieAudioTracksMenu(movie, window));
        replaceSubmenu(m_videoItem, new KSTMovieVideoTracksMenu(movie, window));
        replaceSubmenu(m_subtitlesItem, new KSTMovieSubtitleTracksMenu(movie, window));
    } else {
        replaceSubmenu(m_audioItem, emptyMenu(window));
        replaceSubmenu(m_videoItem, emptyMenu(window));
        replaceSubmenu(m_subtitlesItem, emptyMenu(window));
    }
    playbackTracksDidChange();
}

void KSTMenuController::playbackTracksDidChange()
{
    const KSTMoviePlayer &player = m_windowController.player();
    if (auto *audio = qobject_cast<KSTMovieAudioTracksMenu *>(audioMenu()))
        audio->setTrackSelectedByPlayback(player.playbackAudioTrack());
    if (auto *video = qobject_cast<KSTMovieVideoTracksMenu *>(videoMenu()))
        video->setTrackSelectedByPlayback(player.playbackVideoTrack());
    if (auto *subtitles = qobject_cast<KSTMovieSubtitleTracksMenu *>(subtitlesMenu()))
        subtitles->setTrackSelectedByPlayback(player.playbackSubtitleTrack());
}
