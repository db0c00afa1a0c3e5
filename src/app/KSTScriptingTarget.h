#pragma once

#include "playback/KSTCurrentPlayerSource.h"

#include <QList>
#include <QUrl>

class KSTPlaylist;

// The current player window as requests from outside the windows see it (the scripting interface, the desktop's
// media controls, the media keys): its movie player and playlist, its transport actions, opening and showing a
// window, and quitting. `currentPlayerChanged` announces every switch of the current window, and its closing.
//
// Threads: main thread only. Implemented by the window manager, which owns it; the users hold it weakly.
class KSTScriptingTarget : public KSTCurrentPlayerSource
{
    Q_OBJECT

public:
    using KSTCurrentPlayerSource::KSTCurrentPlayerSource;

    // The current window's playlist: null exactly when currentPlayer() is.
    virtual KSTPlaylist *currentPlaylist() const = 0;

    // The current window's transport actions, as its buttons run them; nothing without a current window.
    virtual void playPause() = 0;
    virtual void stop() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    // Opens the items in the current window (made first when there is none) and brings it to the front.
    virtual void openURLs(const QList<QUrl> &urls) = 0;
    // Shows the current window and brings it to the front, made first when there is none.
    virtual void showCurrentWindow() = 0;
    // The application's one way of quitting, which may ask the user first.
    virtual void requestQuit() = 0;
};
