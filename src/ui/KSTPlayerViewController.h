#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class KSTMoviePlayer;
class QAction;
class QLabel;

// The player pane above the drawer, as far as the window needs it: the movie's title, "position / duration" and
// one button for each transport action of the window (Play/Pause, Stop, Back, Forward), following the player.
//
// Threads: main thread only. A child widget of the player window; the player is watched weakly.
class KSTPlayerViewController final : public QWidget
{
    Q_OBJECT

public:
    // The actions belong to the window; the buttons trigger them.
    KSTPlayerViewController(KSTMoviePlayer &player, const QList<QAction *> &transportActions,
                            QWidget *parent = nullptr);

    QString titleText() const;
    QString timeText() const;

private:
    void movieDidChange();
    void update();

    QPointer<KSTMoviePlayer> m_player;
    QLabel *m_title;
    QLabel *m_time;
    QMetaObject::Connection m_durationConnection;
};
