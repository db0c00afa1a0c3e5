/*
 * Builds the player pane's children once, then keeps them in step with a player and its current
 * movie through two lists of connections. setPlayer replaces the player's connections, and
 * movieDidChange replaces the movie's connections each time the movie changes. The title, track
 * and device-name updates each store or set their texts and then call layoutPane, which places the
 * pane's children by hand from its width and height, eliding texts that do not fit. Pointer hover
 * and the application's focus changes both feed updateControlsActive, which turns the pop-ups'
 * arrows and the scrubber's knob on or off together. A track button press builds a fresh menu that
 * m_trackMenu owns until the next press.
 */
#include "ui/KSTPlayerViewController.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTButtonKeyboardActivation.h"
#include "ui/KSTControlLabel.h"
#include "ui/KSTFocusRing.h"
#include "ui/KSTModifierKeyMonitor.h"
#include "ui/KSTMovieViewController.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerIcons.h"
#include "ui/KSTPopUpButton.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"
#include "ui/tracks/KSTMovieAudioTracksMenu.h"
#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"
#include "util/NVDurationFormatter.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

namespace {

// Inset from the pane's left, right and top edges for the title, the track row and the buttons at
// the right.
constexpr int Margin = 20;
// Height of the transport strip along the bottom; the placeholder stops above it.
constexpr int StripHeight = 64;
// Vertical gap between the strip and the row above it, and between the two lines when the track
// row is moved up.
constexpr int RowGap = 12;
constexpr int IconSize = 16;
// The buttons at the right are targets a pointer finds easily.
constexpr int ButtonIconSize = 20;
// The playlist and device buttons are this high, centred on the 20 px row, so their top is 4 px
// above the row's top.
constexpr int ButtonHeight = 28;
// Between an icon and its title, after a title, and between the two buttons at the right.
constexpr int IconGap = 6;
constexpr int TrackGap = 16;
constexpr int ButtonGap = 4;

// White text at the given opacity: alpha 0.6 becomes 153 in the style sheet's 0–255 channel.
QLabel *makeLabel(QWidget *parent, int pixelSize, double alpha)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1);").arg(qRound(alpha * 255)));
    return label;
}

} // namespace

// The member initializers run in declaration order, so m_placeholderView and m_draggingInfoView
// exist before the labels that take them as parent.
KSTPlayerViewController::KSTPlayerViewController(QWidget *parent)
    : KSTPlayerBackgroundView(parent)
    , m_artwork(new KSTMovieViewController(this))
    , m_placeholderView(new QWidget(this))
    , m_placeholderImageView(new QLabel(m_placeholderView))
    , m_draggingPromptLabel(makeLabel(m_placeholderView, 15, 0.6))
    , m_draggingInfoView(new QWidget(this))
    , m_draggingInfoImageView(new QLabel(m_draggingInfoView))
    , m_draggingInfoLabel(makeLabel(m_draggingInfoView, 15, 1.0))
    , m_titleLabel(makeLabel(this, 20, 1.0))
    , m_durationLabel(makeLabel(this, 13, 0.6))
    , m_audioTrackIcon(new QLabel(this))
    , m_audioTrackButton(new KSTPopUpButton(this))
    , m_subtitlesIcon(new QLabel(this))
    , m_subtitlesButton(new KSTPopUpButton(this))
    , m_devicesButton(new QToolButton(this))
    , m_playlistButton(new QToolButton(this))
    , m_controls(new KSTPlayerControlsViewController(this))
    , m_focusRing(new KSTFocusRing(this))
{
    setMouseTracking(true);
    setMinimumWidth(MinimumWidth);
    // The placeholder and the drag overlay both centre an image above a prompt, with stretches
    // above and below keeping the pair in the vertical middle.
    for (const auto &[view, image, prompt] :
         {std::tuple{m_placeholderView, m_placeholderImageView, m_draggingPromptLabel},
          std::tuple{m_draggingInfoView, m_draggingInfoImageView, m_draggingInfoLabel}}) {
        auto *layout = new QVBoxLayout(view);
        layout->addStretch();
        layout->addWidget(image, 0, Qt::AlignHCenter);
        layout->addWidget(prompt, 0, Qt::AlignHCenter);
        layout->addStretch();
    }
    m_draggingPromptLabel->setAlignment(Qt::AlignCenter);
    m_draggingInfoView->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 160);"));
    // showDraggingInfoView animates this effect's opacity, so the effect must exist before the
    // constructor's showDraggingInfoView(false) call below.
    m_draggingInfoView->setGraphicsEffect(new QGraphicsOpacityEffect(m_draggingInfoView));
    // The overlay covers the whole pane and is raised above everything, so letting mouse events
    // through keeps the controls under it usable.
    m_draggingInfoView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_audioTrackIcon->setPixmap(KSTPlayerIcons::icon(QStringLiteral("AudioIcon")).pixmap(IconSize, IconSize));
    m_subtitlesIcon->setPixmap(KSTPlayerIcons::icon(QStringLiteral("SubtitlesIcon")).pixmap(IconSize, IconSize));
    m_devicesButton->setIcon(KSTPlayerIcons::icon(QStringLiteral("DeviceIcon")));
    m_devicesButton->setToolTip(tr("Choose the device to play on"));
    m_playlistButton->setIcon(KSTPlayerIcons::icon(QStringLiteral("PlaylistIcon")));
    setPlaylistVisible(false);
    showDraggingInfoView(false);
    for (QToolButton *button : {m_devicesButton, m_playlistButton}) {
        button->setIconSize(QSize(ButtonIconSize, ButtonIconSize));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        // Tab reaches these buttons, but a click does not move the focus onto them.
        button->setFocusPolicy(Qt::TabFocus);
        KSTButtonKeyboardActivation::install(button);
        // A rounded face shows under the pointer and while pressed.
        button->setStyleSheet(
            QStringLiteral("QToolButton { color: white; border: none; border-radius: 5px; padding: 2px 6px; }"
                           "QToolButton:hover { background: rgba(255, 255, 255, 30); }"
                           "QToolButton:pressed { background: rgba(255, 255, 255, 55); }"));
    }
    // Only the device button shows a title beside its icon, so the playlist button's width in
    // layoutPane does not follow a text.
    m_playlistButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_audioTrackButton->setToolTip(tr("Audio track"));
    m_subtitlesButton->setToolTip(tr("Subtitles"));
    connect(m_audioTrackButton, &QAbstractButton::clicked, this, &KSTPlayerViewController::audioTrackButtonPressed);
    connect(m_subtitlesButton, &QAbstractButton::clicked, this, &KSTPlayerViewController::subtitleTrackButtonPressed);
    // Alt turns the pause icon into a stop icon while it is held over this window.
    m_modifierKeyMonitor = std::make_unique<KSTModifierKeyMonitor>(this);
    connect(m_modifierKeyMonitor.get(), &KSTModifierKeyMonitor::modifiersChanged, this,
            &KSTPlayerViewController::flagsChanged);
    // Tab goes through the controls as they read: the track row, the buttons at the right, then the strip.
    const QList<QWidget *> tabOrder = {m_audioTrackButton,       m_subtitlesButton,          m_playlistButton,
                                       m_devicesButton,          m_controls->scrubber(),     m_controls->rewindButton(),
                                       m_controls->playButton(), m_controls->forwardButton()};
    // Each setTabOrder call places the second widget after the first, so chaining adjacent pairs
    // fixes the whole sequence.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // The pop-ups' arrows and the scrubber's knob also show while a control of the pane has the keyboard focus.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this] { updateControlsActive(); });
    // Sets the initial not-hovering state; the pane is not visible yet, so the pop-ups and
    // scrubber switch without animation.
    setHovering(false);
    // With no player, movieDidChange hides the track row, shows the placeholder and clears the
    // title and duration.
    setPlayer(nullptr);
}

KSTPlayerViewController::~KSTPlayerViewController()
{
    // The widget's own teardown closes it, which moves the focus: this part is gone by then.
    disconnect(m_focusConnection);
}

// The old player's connections are cut first, so calling this again, even with the same player,
// never leaves duplicate connections. movieDidChange then shows the new player's current movie at
// once.
void KSTPlayerViewController::setPlayer(KSTMoviePlayer *player)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_playerConnections))
        disconnect(connection);
    m_playerConnections.clear();
    m_player = player;
    m_controls->setPlayer(player);
    if (player) {
        // Both rows follow which track playback serves, because their automatic-choice titles name
        // that track.
        m_playerConnections = {
            connect(player, &KSTMoviePlayer::movieChanged, this, &KSTPlayerViewController::movieDidChange),
            connect(player, &KSTMoviePlayer::playbackTracksChanged, this,
                    [this] {
                        updateAudioTrack();
                        updateSubtitleTrack();
                    }),
        };
    }
    movieDidChange();
}

void KSTPlayerViewController::setPlaylist(KSTPlaylist *playlist)
{
    m_playlist = playlist;
    m_controls->setPlaylist(playlist);
}

// Cuts the previous movie's connections before anything else, so a movie no longer shown can't
// change the track row or the title.
void KSTPlayerViewController::movieDidChange()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_movieConnections))
        disconnect(connection);
    m_movieConnections.clear();
    // m_player is a QPointer, so a player that has been deleted reads as null here and counts as
    // no movie.
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    if (movie) {
        KSTMovie *m = movie.get();
        m_movieConnections = {
            connect(m, &KSTMovie::selectedAudioTrackIndexChanged, this, &KSTPlayerViewController::updateAudioTrack),
            connect(m, &KSTMovie::audioTracksChanged, this, &KSTPlayerViewController::updateAudioTrack),
            connect(m, &KSTMovie::selectedSubtitleTrackIndexChanged, this,
                    &KSTPlayerViewController::updateSubtitleTrack),
            connect(m, &KSTMovie::subtitleTracksChanged, this, &KSTPlayerViewController::updateSubtitleTrack),
            connect(m, &KSTMovie::titleChanged, this, &KSTPlayerViewController::updateTitle),
            connect(m, &KSTMovie::durationChanged, this, &KSTPlayerViewController::updateTitle),
        };
    }
    // Backward only when the old movie is still listed after the new selection; no selection counts as forward.
    int direction = KSTMovieViewController::Forward;
    // Example: items A, B, C with C shown at index 2 and selection now 0 gives 0 < 2, so Backward.
    // If the old movie was removed, indexOf gives -1 and the direction stays Forward.
    if (m_playlist && m_shownMovie) {
        const qsizetype oldIndex = m_playlist->items().indexOf(m_shownMovie);
        const qint64 selection = m_playlist->selectionIndex();
        if (oldIndex >= 0 && selection != KSTPlaylist::NotFound && selection < oldIndex)
            direction = KSTMovieViewController::Backward;
    }
    m_artwork->setMovie(movie, direction);
    // Stored after the artwork changes, so the next change compares against this movie.
    m_shownMovie = movie;
    m_placeholderView->setVisible(!movie);
    // The track row belongs to a movie; without one the buttons only hide, keeping their titles.
    for (QWidget *view : {static_cast<QWidget *>(m_audioTrackIcon), static_cast<QWidget *>(m_audioTrackButton),
                          static_cast<QWidget *>(m_subtitlesIcon), static_cast<QWidget *>(m_subtitlesButton)})
        view->setVisible(bool(movie));
    updateTitle();
    updateAudioTrack();
    updateSubtitleTrack();
}

void KSTPlayerViewController::updateTitle()
{
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    m_title = movie ? movie->title() : QString();
    // A NaN duration leaves the duration label empty rather than formatting it.
    m_durationLabel->setText(movie && !std::isnan(movie->duration())
                                 ? NVDurationFormatter::stringForTimeInterval(movie->duration())
                                 : QString());
    // layoutPane re-elides the stored full title to the current width.
    layoutPane();
}

void KSTPlayerViewController::updateAudioTrack()
{
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    if (!movie)
        return;
    // Example: two tracks with a stored index of 5 fall through to the track playback serves, or
    // to a "No audio track selected" title when it serves none.
    const KSTAudioTrackList tracks = movie->audioTracks();
    const quint64 index = movie->selectedAudioTrackIndex();
    QString title;
    // An index not below the count (the setters store what they are given) counts as automatic choice.
    if (index < quint64(tracks.size())) {
        title = tracks[qsizetype(index)]->localizedTitle();
        // A track without language and with an unnamed layout has no title of its own.
        if (title.isEmpty())
            title = tracks[qsizetype(index)]->localizedTitleForIndex(index);
    } else if (const KSTAudioTrackPtr served = m_player->playbackAudioTrack()) {
        title = served->localizedTitle();
        if (title.isEmpty())
            title = served->localizedTitleForIndex(quint64(qMax<qsizetype>(0, tracks.indexOf(served))));
    } else {
        title = tracks.isEmpty() ? tr("No audio tracks") : tr("No audio track selected");
    }
    m_audioTrackButton->setText(title);
    // With no tracks the button still shows "No audio tracks" but can't open a menu.
    m_audioTrackButton->setEnabled(!tracks.isEmpty());
    layoutPane();
}

void KSTPlayerViewController::updateSubtitleTrack()
{
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    if (!movie)
        return;
    const KSTSubtitleTrackList tracks = movie->subtitleTracks();
    const quint64 index = movie->selectedSubtitleTrackIndex();
    QString title = tr("No subtitles");
    // Off is tested first, so its value is never taken as an index or as automatic choice.
    if (index == KSTMovieSubtitleTrackIndexOff) {
        title = tr("Off");
    } else if (index < quint64(tracks.size())) {
        const KSTSubtitleTrackPtr &track = tracks[qsizetype(index)];
        // A track inside the movie's own file is named by its language, or by its position when it
        // has none: index 2 becomes "Track 3". A track from another file is named by that file's
        // name.
        if (track->container() == movie->urlReference()) {
            title = track->languageNameWithLocale(QStringLiteral("en"));
            if (title.isEmpty())
                title = QStringLiteral("%1 %2").arg(tr("Track")).arg(index + 1);
        } else {
            title = track->container()->filename();
        }
    } else if (!tracks.isEmpty()) {
        title = tr("Auto");
        if (const KSTSubtitleTrackPtr served = m_player->playbackSubtitleTrack()) {
            QString name = served->languageNameWithLocale(QStringLiteral("en"));
            if (name.isEmpty())
                name = served->container()->filename();
            title += QStringLiteral(" (%1)").arg(name);
        }
    }
    m_subtitlesButton->setText(title);
    layoutPane();
}

// Does nothing without a player or a movie; otherwise the menu is told which track playback
// serves.
void KSTPlayerViewController::audioTrackButtonPressed()
{
    if (!m_player || !m_player->movie())
        return;
    auto menu = std::make_unique<KSTMovieAudioTracksMenu>(m_player->movie(), this);
    menu->setTrackSelectedByPlayback(m_player->playbackAudioTrack());
    popUp(std::move(menu), m_audioTrackButton);
}

void KSTPlayerViewController::subtitleTrackButtonPressed()
{
    if (!m_player || !m_player->movie())
        return;
    auto menu = std::make_unique<KSTMovieSubtitleTracksMenu>(m_player->movie(), this);
    menu->setTrackSelectedByPlayback(m_player->playbackSubtitleTrack());
    popUp(std::move(menu), m_subtitlesButton);
}

// Assigning to m_trackMenu destroys the previous menu. The new one opens 8 px below the button's
// bottom-left corner, in global coordinates.
void KSTPlayerViewController::popUp(std::unique_ptr<QMenu> menu, KSTPopUpButton *button)
{
    // The previous menu is closed by now; a new one follows the movie as it is.
    m_trackMenu = std::move(menu);
    m_trackMenu->popup(button->mapToGlobal(QPoint(0, button->height() + 8)));
}

KSTPopoverPresentationProperties
KSTPlayerViewController::presentationPropertiesForPopoverType(KSTPlayerWindowPopoverManager::PopoverType) const
{
    // The popover type is ignored; the rectangle is in the device button's own coordinates.
    return {m_devicesButton->rect(), m_devicesButton, KSTPopoverPresentationProperties::Edge::Top};
}

void KSTPlayerViewController::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    m_controls->flagsChanged(modifiers);
}

void KSTPlayerViewController::setDeviceName(const QString &name)
{
    // The full name is kept so that layoutPane can elide it again from the full text at each
    // width.
    m_deviceName = name.isEmpty() ? tr("Choose Device") : name;
    layoutPane();
}

void KSTPlayerViewController::setPlaylistVisible(bool visible)
{
    // The words of the window's menu item for it.
    KSTControlLabel::set(m_playlistButton, visible ? tr("Hide Playlist") : tr("Show Playlist"));
}

void KSTPlayerViewController::setPlaceholderImage(const QString &imageName)
{
    // An unknown name gives a null icon, which leaves the label without an image.
    m_placeholderImageView->setPixmap(KSTPlayerIcons::icon(imageName).pixmap(64, 64));
}

void KSTPlayerViewController::setPlaceholderDraggingPrompt(const QString &prompt)
{
    m_draggingPromptLabel->setText(prompt);
}

void KSTPlayerViewController::setDraggingInfoViewImage(const QString &imageName)
{
    m_draggingInfoImageView->setPixmap(KSTPlayerIcons::icon(imageName).pixmap(64, 64));
}

void KSTPlayerViewController::setDraggingInfoViewPrompt(const QString &prompt)
{
    m_draggingInfoLabel->setText(prompt);
}

void KSTPlayerViewController::showDraggingInfoView(bool show)
{
    // Fades to fully shown or fully hidden over 300 ms.
    KSTUIAnimation::animate(m_draggingInfoView->graphicsEffect(), "opacity", show ? 1.0 : 0.0, 300, true);
}

void KSTPlayerViewController::enterEvent(QEnterEvent *event)
{
    KSTPlayerBackgroundView::enterEvent(event);
    // A drag passing over the pane is not the pointer coming to use it.
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        setHovering(true);
}

void KSTPlayerViewController::leaveEvent(QEvent *event)
{
    KSTPlayerBackgroundView::leaveEvent(event);
    // Hover ends on every leave, whatever buttons are held.
    setHovering(false);
}

void KSTPlayerViewController::setHovering(bool hovering)
{
    m_hovering = hovering;
    updateControlsActive();
}

void KSTPlayerViewController::updateControlsActive()
{
    const QWidget *focus = QApplication::focusWidget();
    // Active while hovered, or while the focused widget lies inside the pane.
    const bool active = m_hovering || (focus && isAncestorOf(focus));
    // A hidden pane switches at once instead of animating.
    const bool animated = isVisible();
    m_audioTrackButton->setActive(active, animated);
    m_subtitlesButton->setActive(active, animated);
    m_controls->setScrubberActive(active, animated);
}

void KSTPlayerViewController::resizeEvent(QResizeEvent *event)
{
    KSTPlayerBackgroundView::resizeEvent(event);
    layoutPane();
}

// Example at the minimum width of 360: room is 320 and iconsWidth is 2×(16+6)+16 = 60. With wants
// of audio 100, subtitles 80, playlist 36 and device 120, the single line needs 240+16+36+4+120 =
// 416 > 320, so the track row moves up a line.
void KSTPlayerViewController::layoutPane()
{
    const int w = width();
    const int h = height();
    m_artwork->setGeometry(rect());
    m_placeholderView->setGeometry(0, 0, w, h - StripHeight);
    m_draggingInfoView->setGeometry(rect());
    const int room = qMax(0, w - 2 * Margin);
    // The tooltip carries the full title only when the label shows it cut.
    const QString title = m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, room);
    m_titleLabel->setText(title);
    m_titleLabel->setToolTip(title == m_title ? QString() : m_title);
    m_titleLabel->setGeometry(Margin, Margin, room, 26);
    m_durationLabel->setGeometry(Margin, Margin + 28, room, 18);
    m_controls->setGeometry(0, h - StripHeight, w, StripHeight);

    // The track row at the left, the playlist and device buttons at the right, on one line when everything fits
    // there whole. Otherwise the track row moves up onto a line of its own, where the two titles have the whole
    // width, so a title is cut only when even that is too narrow (a long file name, or the narrowest window).
    const std::pair<QLabel *, KSTPopUpButton *> tracks[] = {{m_audioTrackIcon, m_audioTrackButton},
                                                            {m_subtitlesIcon, m_subtitlesButton}};
    const int iconsWidth = 2 * (IconSize + IconGap) + TrackGap;
    // isVisibleTo reports the explicit hidden state set by movieDidChange, even before the pane
    // itself is shown.
    const bool hasTracks = m_audioTrackButton->isVisibleTo(this);
    const int audioWanted = m_audioTrackButton->sizeHint().width();
    const int subtitlesWanted = m_subtitlesButton->sizeHint().width();
    const int tracksWanted = hasTracks ? iconsWidth + audioWanted + subtitlesWanted : 0;
    const int playlistWidth = m_playlistButton->sizeHint().width();
    m_devicesButton->setText(m_deviceName);
    const int deviceWanted = m_devicesButton->sizeHint().width();
    const bool oneLine = !hasTracks || tracksWanted + TrackGap + playlistWidth + ButtonGap + deviceWanted <= room;

    // Top of a 20 px row that sits RowGap above the transport strip.
    const int rowY = h - StripHeight - RowGap - 20;
    // The device button gets whatever the playlist button and the gap leave, never a negative
    // width.
    const int deviceRoom = qMax(0, room - playlistWidth - ButtonGap);
    int deviceWidth = deviceWanted;
    if (deviceWidth > deviceRoom) {
        const QFontMetrics metrics = m_devicesButton->fontMetrics();
        // frame is the button's width beyond its text (icon and padding), so the text is elided to
        // deviceRoom minus that frame and the button still fits.
        const int frame = deviceWidth - metrics.horizontalAdvance(m_deviceName);
        m_devicesButton->setText(metrics.elidedText(m_deviceName, Qt::ElideRight, qMax(0, deviceRoom - frame)));
        deviceWidth = deviceRoom;
    }
    const int buttonY = rowY + 10 - ButtonHeight / 2;
    m_devicesButton->setGeometry(w - Margin - deviceWidth, buttonY, deviceWidth, ButtonHeight);
    // The playlist button sits at the device button's left, ButtonGap apart, both ending Margin
    // from the right edge.
    const int playlistX = w - Margin - deviceWidth - ButtonGap - playlistWidth;
    m_playlistButton->setGeometry(playlistX, buttonY, playlistWidth, ButtonHeight);

    // The two titles share the room: the shorter keeps its width when it fits in half.
    const int tracksY = oneLine ? rowY : buttonY - RowGap / 2 - 20;
    // On one line the titles get exactly their combined wants; on two lines they get the full room
    // minus the icons.
    const int titlesRoom = qMax(0, oneLine ? tracksWanted - iconsWidth : room - iconsWidth);
    // Example with 260 px: audio 200 and subtitles 80 give audio min(200, max(130, 180)) = 180 and
    // subtitles 80; both wanting 200 get 130 each.
    const int audioWidth = qMin(audioWanted, qMax(titlesRoom / 2, titlesRoom - subtitlesWanted));
    const int widths[] = {audioWidth, qMin(subtitlesWanted, titlesRoom - audioWidth)};
    int x = Margin;
    for (int i = 0; i < 2; ++i) {
        const auto &[icon, button] = tracks[i];
        icon->setGeometry(x, tracksY + 2, IconSize, IconSize);
        x += IconSize + IconGap;
        button->setGeometry(x, tracksY, widths[i], 20);
        x += widths[i] + TrackGap;
    }
    // The overlay was created before the title, the track row and the buttons, which would
    // otherwise stack above it.
    m_draggingInfoView->raise();
}
