#pragma once

#include "media/KSTMovie.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTPlayerBackgroundView.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/common/KSTPopoverPresentationProperties.h"
#include "ui/drop/KSTDraggingPromptPresenter.h"

#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include <memory>

class KSTFocusRing;
class KSTModifierKeyMonitor;
class KSTMovieViewController;
class KSTPlayerControlsViewController;
class KSTPopUpButton;
class QLabel;
class QToolButton;

// The player pane above the drawer: the backdrop, the current movie's artwork
// (or, without a movie, a placeholder with an icon and a prompt), the title and
// duration at the upper left, the audio and subtitle pop-up buttons that open
// the track menus, the playlist and device buttons, and the transport strip
// along the bottom.
// While the pointer is over the pane, or one of its controls has the keyboard
// focus, the pop-ups show their arrows and the scrubber grows. Tab reaches every
// control, each ringed while it has the focus and acting on Space and Return.
//
// The window gives it the player and the playlist, connects the device button
// to its popover toggle and the transport buttons to its actions, and forwards
// the keyboard modifiers (flagsChanged). Popovers are anchored at the device
// button, above it.
//
// Threads: main thread only. A child widget of the player window; player and
// playlist are weak.
class KSTPlayerViewController final : public KSTPlayerBackgroundView, public KSTDraggingPromptPresenter
{
    Q_OBJECT

public:
    explicit KSTPlayerViewController(QWidget *parent = nullptr);
    ~KSTPlayerViewController() override;

    void setPlayer(KSTMoviePlayer *player);
    void setPlaylist(KSTPlaylist *playlist);

    KSTPlayerControlsViewController *playerControlsViewController() const { return m_controls; }
    KSTMovieViewController *movieViewController() const { return m_artwork; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *durationLabel() const { return m_durationLabel; }
    KSTPopUpButton *audioTrackButton() const { return m_audioTrackButton; }
    KSTPopUpButton *subtitlesButton() const { return m_subtitlesButton; }
    QToolButton *devicesButton() const { return m_devicesButton; }
    // Shows and hides the window's playlist drawer (the window connects it); left of the device button.
    QToolButton *playlistButton() const { return m_playlistButton; }
    QWidget *placeholderView() const { return m_placeholderView; }
    // The mark around the control that has the keyboard focus.
    KSTFocusRing *focusRing() const { return m_focusRing; }
    // The menu the last press of a pop-up button opened, or none.
    QMenu *trackMenu() const { return m_trackMenu.get(); }

    // Where the window's popovers appear, whatever their type: on the device button, above it.
    KSTPopoverPresentationProperties
    presentationPropertiesForPopoverType(KSTPlayerWindowPopoverManager::PopoverType type) const;

    // The modifier keys now held.
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    // The device button shows the device's name beside its icon, or "Choose
    // Device" for an empty name; a name too long for the pane is elided.
    void setDeviceName(const QString &name);
    // The playlist button's tooltip follows whether the drawer is shown.
    void setPlaylistVisible(bool visible);

    // Drop surface for the drop handling: the placeholder's icon and prompt, and
    // the overlay shown during a drag (faded over 0.3 s). Images are named as
    // KSTPlayerIcons names them.
    void setPlaceholderImage(const QString &imageName) override;
    void setPlaceholderDraggingPrompt(const QString &prompt) override;
    void setDraggingInfoViewImage(const QString &imageName) override;
    void setDraggingInfoViewPrompt(const QString &prompt) override;
    void showDraggingInfoView(bool show) override;

    QSize sizeHint() const override { return {640, 400}; }
    // The narrowest the pane (and so its window) may be: the track row and the buttons still fit beside each
    // other, their long names elided.
    static constexpr int MinimumWidth = 360;

    void audioTrackButtonPressed();
    void subtitleTrackButtonPressed();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void movieDidChange();
    void updateTitle();
    void updateAudioTrack();
    void updateSubtitleTrack();
    void setHovering(bool hovering);
    void updateControlsActive();
    void popUp(std::unique_ptr<QMenu> menu, KSTPopUpButton *button);
    void layoutPane();

    QPointer<KSTMoviePlayer> m_player;
    QPointer<KSTPlaylist> m_playlist;
    QList<QMetaObject::Connection> m_playerConnections;
    QList<QMetaObject::Connection> m_movieConnections;
    QMetaObject::Connection m_focusConnection;
    // The movie shown, to tell the direction of the next change.
    KSTMoviePtr m_shownMovie;
    std::unique_ptr<QMenu> m_trackMenu;
    // Gone before the widget's own teardown begins.
    std::unique_ptr<KSTModifierKeyMonitor> m_modifierKeyMonitor;

    KSTMovieViewController *m_artwork;
    QWidget *m_placeholderView;
    QLabel *m_placeholderImageView;
    QLabel *m_draggingPromptLabel;
    QWidget *m_draggingInfoView;
    QLabel *m_draggingInfoImageView;
    QLabel *m_draggingInfoLabel;
    // The full texts of the elided title and device name.
    QString m_title;
    QString m_deviceName;
    QLabel *m_titleLabel;
    QLabel *m_durationLabel;
    QLabel *m_audioTrackIcon;
    KSTPopUpButton *m_audioTrackButton;
    QLabel *m_subtitlesIcon;
    KSTPopUpButton *m_subtitlesButton;
    QToolButton *m_devicesButton;
    QToolButton *m_playlistButton;
    KSTPlayerControlsViewController *m_controls;
    KSTFocusRing *m_focusRing;
    bool m_hovering = false;
};
