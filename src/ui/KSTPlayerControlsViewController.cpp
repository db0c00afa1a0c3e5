#include "ui/KSTPlayerControlsViewController.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTAnimatedTextField.h"
#include "ui/KSTButtonKeyboardActivation.h"
#include "ui/KSTControlLabel.h"
#include "ui/KSTPlayerIcons.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"
#include "util/NVDurationFormatter.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace {

constexpr int TopRowY = 8;
constexpr int PositionLabelWidth = 48;
constexpr int RemainingLabelWidth = 56;
constexpr int ScrubberHeight = 12;
constexpr int ButtonRowY = 26;
constexpr int PlayButtonSize = 32;
constexpr int SkipButtonSize = 24;
constexpr int LabelDrop = 20;

QToolButton *makeButton(QWidget *parent, const QString &iconName, int size)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Reached by Tab, not taken by a click, which leaves the focus (and the window's keys) where they were.
    button->setFocusPolicy(Qt::TabFocus);
    KSTButtonKeyboardActivation::install(button);
    button->setIcon(KSTPlayerIcons::icon(iconName));
    button->setIconSize(QSize(size, size));
    button->setFixedSize(size, size);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

QLabel *makeTimeLabel(QWidget *parent, Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->setGraphicsEffect(new QGraphicsOpacityEffect(label));
    return label;
}

} // namespace

KSTPlayerControlsViewController::KSTPlayerControlsViewController(QWidget *parent)
    : QWidget(parent)
    , m_scrubber(new KSTScrubber(this))
    , m_playButton(makeButton(this, QStringLiteral("PlayIcon"), PlayButtonSize))
    , m_rewindButton(makeButton(this, QStringLiteral("BackIcon"), SkipButtonSize))
    , m_forwardButton(makeButton(this, QStringLiteral("ForwardIcon"), SkipButtonSize))
    , m_statusLabel(new KSTAnimatedTextField(this))
    , m_positionLabel(makeTimeLabel(this, Qt::AlignHCenter))
    , m_remainingDurationLabel(makeTimeLabel(this, Qt::AlignHCenter))
{
    m_statusLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153);"));
    // The words of the window's Previous and Next menu items.
    KSTControlLabel::set(m_rewindButton, tr("Previous"));
    KSTControlLabel::set(m_forwardButton, tr("Next"));
    m_scrubber->setAccessibleName(tr("Position"));
    m_scrubber->setDelegate(this);
    connect(m_scrubber, &KSTScrubber::didMoveScrubber, this,
            [this] { updateScrubberWithPosition(m_scrubber->doubleValue()); });
    setPlayButtonState(PlayButtonState::Play);
    setScrubberActive(false, false);
    setPlayer(nullptr);
    setPlaylist(nullptr);
    layoutControls();
}

KSTPlayerControlsViewController::~KSTPlayerControlsViewController()
{
    // The scrubber is a child and goes after this object's own part.
    m_scrubber->setDelegate(nullptr);
}

void KSTPlayerControlsViewController::setPlayer(KSTMoviePlayer *player)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_playerConnections))
        disconnect(connection);
    m_playerConnections.clear();
    m_player = player;
    if (player) {
        m_playerConnections = {
            connect(player, &KSTMoviePlayer::playingChanged, this,
                    [this] {
                        updatePlayButtonState();
                        updateStatus();
                    }),
            connect(player, &KSTMoviePlayer::positionChanged, this,
                    &KSTPlayerControlsViewController::positionDidChange),
            connect(player, &KSTMoviePlayer::movieChanged, this, &KSTPlayerControlsViewController::movieDidChange),
            connect(player, &KSTMoviePlayer::loadingChanged, this, &KSTPlayerControlsViewController::updateStatus),
            connect(player, &KSTMoviePlayer::connectingChanged, this, &KSTPlayerControlsViewController::updateStatus),
            connect(player, &KSTMoviePlayer::startingVideoStreamChanged, this,
                    &KSTPlayerControlsViewController::updateStatus),
        };
    }
    // Every observation also runs once as it starts.
    updatePlayButtonState();
    movieDidChange();
    positionDidChange();
    updateStatus();
}

void KSTPlayerControlsViewController::setPlaylist(KSTPlaylist *playlist)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_playlistConnections))
        disconnect(connection);
    m_playlistConnections.clear();
    m_playlist = playlist;
    if (playlist) {
        m_playlistConnections = {
            connect(playlist, &KSTPlaylist::itemsChanged, this,
                    &KSTPlayerControlsViewController::updateControlEnabledness),
            connect(playlist, &KSTPlaylist::selectionIndexesChanged, this,
                    &KSTPlayerControlsViewController::updateControlEnabledness),
        };
    }
    updateControlEnabledness();
}

void KSTPlayerControlsViewController::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    m_modifiers = modifiers;
    updatePlayButtonState();
}

void KSTPlayerControlsViewController::updatePlayButtonState()
{
    const bool playing = m_player && m_player->isPlaying();
    setPlayButtonState(!playing                                    ? PlayButtonState::Play
                           : m_modifiers.testFlag(Qt::AltModifier) ? PlayButtonState::Stop
                                                                   : PlayButtonState::Pause);
}

void KSTPlayerControlsViewController::setPlayButtonState(PlayButtonState state)
{
    if (state == m_playButtonState)
        return;
    m_playButtonState = state;
    m_playButton->setIcon(KSTPlayerIcons::icon(playButtonIconName()));
    KSTControlLabel::set(m_playButton,
                         state == PlayButtonState::Stop        ? tr("Stop")
                             : state == PlayButtonState::Pause ? tr("Pause")
                                                               : tr("Play"));
}

QString KSTPlayerControlsViewController::playButtonIconName() const
{
    switch (m_playButtonState.value_or(PlayButtonState::Play)) {
    case PlayButtonState::Pause:
        return QStringLiteral("PauseIcon");
    case PlayButtonState::Stop:
        return QStringLiteral("StopIcon");
    case PlayButtonState::Play:
        break;
    }
    return QStringLiteral("PlayIcon");
}

void KSTPlayerControlsViewController::updateControlEnabledness()
{
    m_playButton->setEnabled(m_playlist && m_playlist->count() > 0);
    m_rewindButton->setEnabled(m_playlist && m_playlist->canGoBack());
    m_forwardButton->setEnabled(m_playlist && m_playlist->canSelectNext());
}

void KSTPlayerControlsViewController::movieDidChange()
{
    // The duration arrives when the movie has been read, which may be after the player took it.
    disconnect(m_durationConnection);
    if (m_player && m_player->movie())
        m_durationConnection = connect(m_player->movie().get(), &KSTMovie::durationChanged, this,
                                       &KSTPlayerControlsViewController::durationDidChange);
    durationDidChange();
}

void KSTPlayerControlsViewController::durationDidChange()
{
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    m_scrubber->setEnabled(movie && !std::isnan(movie->duration()));
    m_scrubber->setMaxValue(movie ? movie->duration() : 0);
    updateScrubberWithPosition(m_player ? m_player->position() : qQNaN());
}

void KSTPlayerControlsViewController::positionDidChange()
{
    if (!m_scrubber->isTracking())
        updateScrubberWithPosition(m_player ? m_player->position() : qQNaN());
    updateControlEnabledness();
}

void KSTPlayerControlsViewController::updateScrubberWithPosition(double seconds)
{
    const bool enabled = m_scrubber->isEnabled();
    if (enabled) {
        if (!m_scrubber->isTracking())
            m_scrubber->setDoubleValue(std::isnan(seconds) ? 0 : seconds);
        m_positionLabel->setText(NVDurationFormatter::stringForTimeInterval(seconds));
        m_remainingDurationLabel->setText(
            NVDurationFormatter::stringForTimeInterval(-std::abs(seconds - m_scrubber->maxValue())));
    }
    m_positionLabel->setVisible(enabled);
    m_remainingDurationLabel->setVisible(enabled);
}

void KSTPlayerControlsViewController::scrubberDidEndTracking(KSTScrubber &scrubber)
{
    if (m_player)
        m_player->setPosition(scrubber.doubleValue());
}

void KSTPlayerControlsViewController::updateStatus()
{
    const bool playing = m_player && m_player->isPlaying();
    const auto cycle = [](const QString &word) {
        return QStringList{word + QStringLiteral("..."), word, word + QStringLiteral("."), word + QStringLiteral("..")};
    };
    if (playing && (m_player->isConnecting() || m_player->isStartingVideoStream())) {
        m_statusLabel->setStringValues(cycle(QStringLiteral("Connecting")));
        m_statusLabel->setAnimating(true);
    } else if (playing && m_player->isLoading()) {
        m_statusLabel->setStringValues(cycle(QStringLiteral("Loading")));
        m_statusLabel->setAnimating(true);
    } else {
        m_statusLabel->setAnimating(false);
        m_statusLabel->setStringValues({});
    }
    layoutControls();
}

void KSTPlayerControlsViewController::setScrubberActive(bool active, bool animated)
{
    m_scrubber->setActive(active, animated);
    KSTUIAnimation::animate(this, "labelReveal", active ? 1.0 : 0.0, 100, animated);
}

void KSTPlayerControlsViewController::setLabelReveal(double reveal)
{
    m_labelReveal = reveal;
    for (QLabel *label : {m_positionLabel, m_remainingDurationLabel})
        static_cast<QGraphicsOpacityEffect *>(label->graphicsEffect())->setOpacity(reveal);
    layoutControls();
}

void KSTPlayerControlsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void KSTPlayerControlsViewController::layoutControls()
{
    const int w = width();
    const int drop = qRound(LabelDrop * (1 - m_labelReveal));
    m_positionLabel->setGeometry(0, TopRowY - 2 + drop, PositionLabelWidth, 16);
    m_remainingDurationLabel->setGeometry(w - RemainingLabelWidth, TopRowY - 2 + drop, RemainingLabelWidth, 16);
    m_scrubber->setGeometry(PositionLabelWidth, TopRowY, qMax(0, w - PositionLabelWidth - RemainingLabelWidth),
                            ScrubberHeight);
    const int spacing = 12;
    const int row = SkipButtonSize + spacing + PlayButtonSize + spacing + SkipButtonSize;
    const int left = (w - row) / 2;
    m_rewindButton->move(left, ButtonRowY + (PlayButtonSize - SkipButtonSize) / 2);
    m_playButton->move(left + SkipButtonSize + spacing, ButtonRowY);
    m_forwardButton->move(left + row - SkipButtonSize, ButtonRowY + (PlayButtonSize - SkipButtonSize) / 2);
    m_statusLabel->setGeometry(left + row + 12, ButtonRowY, m_statusLabel->width(), PlayButtonSize);
}

void KSTPlayerControlsViewController::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 102));
}
