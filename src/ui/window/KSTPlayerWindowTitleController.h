#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

class KSTMoviePlayer;
class KSTPlaylist;
class KSTRemoteDevicesController;
class QWidget;

// Keeps a player window's title and represented file up to date: the current movie's title (else "Kestro"),
// " (n of m)" with its place when the playlist holds two or more items and one is selected, and " — <receiver>"
// when the player has a receiver and two or more are listed; the represented file is the movie's present local
// file. Any number of changes within one turn of the event loop give one update.
//
// Threads: main thread only. Owned by the window's controller; the window, playlist, player and device list
// are the controller's and watched weakly.
class KSTPlayerWindowTitleController final : public QObject
{
    Q_OBJECT

public:
    KSTPlayerWindowTitleController(QWidget *window, KSTPlaylist *playlist, KSTMoviePlayer *player,
                                   KSTRemoteDevicesController *remoteDevices, QObject *parent = nullptr);

    // Asks for one update on the next turn of the event loop.
    void setNeedsWindowTitleUpdate();
    // Sets title and represented file now.
    void updateWindowTitle();

    // The title as shown, and the movie's file or an empty URL.
    const QString &title() const { return m_title; }
    const QUrl &representedURL() const { return m_representedURL; }

signals:
    // One update was made.
    void windowTitleUpdated();

private:
    void movieDidChange();

    QPointer<QWidget> m_window;
    QPointer<KSTPlaylist> m_playlist;
    QPointer<KSTMoviePlayer> m_player;
    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    // The current movie's announcements, replaced when the movie changes.
    QList<QMetaObject::Connection> m_movieConnections;
    bool m_updatePending = false;
    QString m_title;
    QUrl m_representedURL;
};
