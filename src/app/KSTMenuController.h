#pragma once

#include <QObject>
#include <QPointer>

class KSTApplicationActions;
class KSTPlayerWindowController;
class QAction;
class QMenu;
class QMenuBar;

// The menu bar of one player window: File (the window's opening actions, Open Recent, closing, then the
// application's preferences and quitting), Controls (the window's transport and seek actions, showing and hiding
// its playlist, its playlist's shuffle and repeat modes, and the Audio, Video and Subtitles track menus of the movie
// selected in its playlist, marked with the tracks its playback serves), Device (the window's own device menu) and Help. The
// track menus are made again whenever the playlist's selection changes; a window never shows another's tracks.
//
// Threads: main thread only. A child of the window (made at the window's creation), so its connections end with
// the window, before the window controller takes down its player and playlist. The application actions must
// outlive the window or end their menu items' connections by going.
class KSTMenuController final : public QObject
{
    Q_OBJECT

public:
    KSTMenuController(KSTPlayerWindowController &windowController, KSTApplicationActions &applicationActions);

    QMenuBar *menuBar() const { return m_menuBar; }
    // The current track menus: a track menu of the selected movie, or an empty, disabled menu without one.
    QMenu *audioMenu() const;
    QMenu *videoMenu() const;
    QMenu *subtitlesMenu() const;
    QMenu *deviceMenu() const;

private:
    void playlistSelectionDidChange();
    void playbackTracksDidChange();

    KSTPlayerWindowController &m_windowController;
    QMenuBar *m_menuBar = nullptr;
    QAction *m_audioItem = nullptr;
    QAction *m_videoItem = nullptr;
    QAction *m_subtitlesItem = nullptr;
    QAction *m_deviceItem = nullptr;
};
