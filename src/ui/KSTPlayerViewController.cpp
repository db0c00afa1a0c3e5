#include "ui/KSTPlayerViewController.h"

#include "playback/KSTMoviePlayer.h"
#include "util/NVDurationFormatter.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

KSTPlayerViewController::KSTPlayerViewController(KSTMoviePlayer &player, const QList<QAction *> &transportActions,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_player(&player)
    , m_title(new QLabel(this))
    , m_time(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_time);
    auto *buttons = new QHBoxLayout;
    for (QAction *action : transportActions) {
        auto *button = new QToolButton(this);
        button->setDefaultAction(action);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(&player, &KSTMoviePlayer::movieChanged, this, &KSTPlayerViewController::movieDidChange);
    connect(&player, &KSTMoviePlayer::positionChanged, this, &KSTPlayerViewController::update);
    movieDidChange();
}

QString KSTPlayerViewController::titleText() const
{
    return m_title->text();
}

QString KSTPlayerViewController::timeText() const
{
    return m_time->text();
}

void KSTPlayerViewController::movieDidChange()
{
    // The duration arrives when the movie has been read, which may be after it was handed to the player.
    disconnect(m_durationConnection);
    if (m_player && m_player->movie())
        m_durationConnection =
            connect(m_player->movie().get(), &KSTMovie::durationChanged, this, &KSTPlayerViewController::update);
    update();
}

void KSTPlayerViewController::update()
{
    const KSTMoviePtr movie = m_player ? m_player->movie() : nullptr;
    m_title->setText(movie ? movie->title() : QString());
    m_time->setText(QStringLiteral("%1 / %2").arg(
        NVDurationFormatter::stringForTimeInterval(movie ? m_player->position() : qQNaN()),
        NVDurationFormatter::stringForTimeInterval(movie ? movie->duration() : qQNaN())));
}
