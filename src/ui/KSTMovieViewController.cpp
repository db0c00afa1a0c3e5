#include "ui/KSTMovieViewController.h"

#include "ui/KSTUIAnimation.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

KSTMovieViewController::KSTMovieViewController(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

KSTMovieViewController::~KSTMovieViewController() = default;

void KSTMovieViewController::setMovie(const KSTMoviePtr &movie, int animation)
{
    if (!m_movie || movie == m_movie)
        animation = NoAnimation;
    for (const QMetaObject::Connection &connection : std::as_const(m_movieConnections))
        disconnect(connection);
    m_movieConnections.clear();
    m_movie = movie;
    if (animation != NoAnimation && KSTUIAnimation::enabled())
        updateSnapshotAnimated(animation == Forward);
    else
        updateSnapshot();
    if (movie) {
        // A frame arriving later, or the file going and coming back, redraws without sliding.
        m_movieConnections = {
            connect(movie.get(), &KSTMovie::snapshotImageChanged, this, &KSTMovieViewController::updateSnapshot),
            connect(movie.get(), &KSTMovie::needsReloadChanged, this, &KSTMovieViewController::updateSnapshot),
        };
    }
}

QImage KSTMovieViewController::currentImage() const
{
    return m_frames.empty() ? QImage() : m_frames.back()->image;
}

QImage KSTMovieViewController::filteredImage(const QImage &snapshot, bool needsReload)
{
    if (snapshot.isNull())
        return {};
    QImage image = needsReload ? snapshot.convertToFormat(QImage::Format_Grayscale8) : snapshot;
    image = image.convertToFormat(QImage::Format_RGB32);
    // Black with alpha a over the frame gives C · (1 − a): the same as a linear burn with that gradient.
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(0, 0, 0, 255));
    gradient.setColorAt(1, QColor(0, 0, 0, 77));
    painter.fillRect(image.rect(), gradient);
    return image;
}

void KSTMovieViewController::updateSnapshot()
{
    if (m_frames.empty())
        m_frames.push_back(std::make_unique<Frame>());
    const KSTSnapshotImagePtr snapshot = m_movie ? m_movie->snapshotImage() : nullptr;
    m_frames.back()->image = snapshot ? filteredImage(snapshot->image(), m_movie->needsReload()) : QImage();
    update();
}

void KSTMovieViewController::updateSnapshotAnimated(bool forward)
{
    Frame *outgoing = m_frames.empty() ? nullptr : m_frames.back().get();
    m_frames.push_back(std::make_unique<Frame>());
    updateSnapshot();
    const double h = height();
    slide(*m_frames.back(), forward ? h - 50 : h - 200, h / 2, 0, 1, false);
    if (outgoing) {
        // Its own fade-in, if still running, is cut short.
        if (outgoing->animation)
            outgoing->animation->stop();
        const double from = std::isnan(outgoing->centreY) ? h / 2 : outgoing->centreY;
        slide(*outgoing, from, forward ? h - 200 : h - 50, outgoing->opacity, 0, true);
    }
}

void KSTMovieViewController::slide(Frame &frame, double fromY, double toY, double fromOpacity, double toOpacity,
                                   bool removeWhenDone)
{
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(250);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    Frame *target = &frame;
    connect(animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &value) {
        const double t = value.toDouble();
        target->centreY = fromY + (toY - fromY) * t;
        target->opacity = fromOpacity + (toOpacity - fromOpacity) * t;
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, target, removeWhenDone] {
        if (removeWhenDone) {
            std::erase_if(m_frames, [target](const std::unique_ptr<Frame> &f) { return f.get() == target; });
        } else {
            target->centreY = qQNaN();
            target->opacity = 1;
        }
        update();
    });
    frame.centreY = fromY;
    frame.opacity = fromOpacity;
    frame.animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void KSTMovieViewController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const std::unique_ptr<Frame> &frame : m_frames) {
        if (frame->image.isNull())
            continue;
        // Aspect fill at the current size, so a resized pane is still covered.
        const QSizeF scaled = QSizeF(frame->image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const double centreY = std::isnan(frame->centreY) ? height() / 2.0 : frame->centreY;
        const QRectF target(QPointF((width() - scaled.width()) / 2, centreY - scaled.height() / 2), scaled);
        painter.setOpacity(frame->opacity);
        painter.drawImage(target, frame->image);
    }
}
