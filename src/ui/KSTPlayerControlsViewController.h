#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTScrubberDelegate.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class KSTAnimatedTextField;
class KSTScrubber;
class QLabel;
class QToolButton;

// The transport strip of the player pane (black at α 0.4): a top row with the elapsed time, the scrubber and the
// remaining time, and below it back, play/pause and forward, centred, with the animated "Connecting"/"Loading"
// status to their right. It follows the window's player and playlist, and seeks the player once, when the user
// lets go of the scrubber. The play button shows "PlayIcon", "PauseIcon" while playing, or "StopIcon" while
// playing with Alt held. The time labels show only while the scrubber is active and fade and slide in with it.
//
// The window connects the buttons (play/pause, back, forward), feeds the keyboard modifiers (flagsChanged) and
// switches the scrubber as the pointer enters and leaves the pane.
//
// Threads: main thread only. Owned by its parent widget; player and playlist are weak.
class KSTPlayerControlsViewController final : public QWidget, public KSTScrubberDelegate
{
    Q_OBJECT
    // 0 at rest (labels invisible, 20 px lower), 1 when the scrubber is active.
    Q_PROPERTY(double labelReveal READ labelReveal WRITE setLabelReveal)

public:
    explicit KSTPlayerControlsViewController(QWidget *parent = nullptr);
    ~KSTPlayerControlsViewController() override;

    KSTMoviePlayer *player() const { return m_player; }
    void setPlayer(KSTMoviePlayer *player);
    KSTPlaylist *playlist() const { return m_playlist; }
    void setPlaylist(KSTPlaylist *playlist);

    // The keyboard modifiers now held; the window sends Qt::NoModifier when it is deactivated.
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    void setScrubberActive(bool active, bool animated);

    // The name of the icon the play button shows.
    QString playButtonIconName() const;

    QToolButton *playButton() const { return m_playButton; }
    QToolButton *rewindButton() const { return m_rewindButton; }
    QToolButton *forwardButton() const { return m_forwardButton; }
    KSTScrubber *scrubber() const { return m_scrubber; }
    KSTAnimatedTextField *statusLabel() const { return m_statusLabel; }
    QLabel *positionLabel() const { return m_positionLabel; }
    QLabel *remainingDurationLabel() const { return m_remainingDurationLabel; }

    double labelReveal() const { return m_labelReveal; }
    void setLabelReveal(double reveal);

    // KSTScrubberDelegate
    void scrubberDidEndTracking(KSTScrubber &scrubber) override;

    QSize sizeHint() const override { return {640, 64}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // What the play button does when pressed, and shows.
    enum class PlayButtonState { Play, Pause, Stop };

    void updatePlayButtonState();
    void setPlayButtonState(PlayButtonState state);
    void updateControlEnabledness();
    void updateScrubberWithPosition(double seconds);
    void durationDidChange();
    void positionDidChange();
    void movieDidChange();
    void updateStatus();
    void layoutControls();

    QPointer<KSTMoviePlayer> m_player;
    QPointer<KSTPlaylist> m_playlist;
    QList<QMetaObject::Connection> m_playerConnections;
    QList<QMetaObject::Connection> m_playlistConnections;
    QMetaObject::Connection m_durationConnection;
    Qt::KeyboardModifiers m_modifiers;
    std::optional<PlayButtonState> m_playButtonState; // none until the constructor sets it
    double m_labelReveal = 0;

    KSTScrubber *m_scrubber;
    QToolButton *m_playButton;
    QToolButton *m_rewindButton;
    QToolButton *m_forwardButton;
    KSTAnimatedTextField *m_statusLabel;
    QLabel *m_positionLabel;
    QLabel *m_remainingDurationLabel;
};
