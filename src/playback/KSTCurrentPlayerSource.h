#pragma once

#include <QObject>

class KSTMoviePlayer;

// Which movie player belongs to the player window that last became main; none once the last player window
// has closed. Announces every change. Implemented by the window manager, which owns it; threads: main only.
class KSTCurrentPlayerSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual KSTMoviePlayer *currentPlayer() const = 0;

signals:
    void currentPlayerChanged();
};
