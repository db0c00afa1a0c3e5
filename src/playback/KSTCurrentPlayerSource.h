#pragma once

#include <QObject>

class KSTMoviePlayer;

// Where the movie player of the player window that last became main can be read: none once the last player
// window has closed. Each change is announced.
//
// Threads: main thread only. Owned by the window manager, which implements it.
class KSTCurrentPlayerSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual KSTMoviePlayer *currentPlayer() const = 0;

signals:
    void currentPlayerChanged();
};
