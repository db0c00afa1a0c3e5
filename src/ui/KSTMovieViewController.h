#pragma once

#include "media/KSTMovie.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

// The current movie's still frame filling the player pane (aspect fill, centre crop), always darkened from black
// at the top-left corner to black α 0.3 at the bottom-right, and grey while the movie needs reloading. When the
// selection moves, the new frame slides in and fades in while the old one slides on and fades out over 0.25 s:
// forward, the new frame's centre moves up from H − 50 to the middle and the old one down to H − 200 (measured
// from the top); backward the other way round.
//
// The filtered image is made once per snapshot or reload-state change, never per paint.
//
// Threads: main thread only. Owned by its parent widget; holds its movie.
class KSTMovieViewController final : public QWidget
{
    Q_OBJECT

public:
    enum Animation { NoAnimation = 0, Forward = 1, Backward = 2 };

    explicit KSTMovieViewController(QWidget *parent = nullptr);
    ~KSTMovieViewController() override;

    const KSTMoviePtr &movie() const { return m_movie; }
    // Shows the movie's frame, sliding as asked unless there was no movie before or it is the same object.
    void setMovie(const KSTMoviePtr &movie, int animation);

    // Frames on screen: the current one last. For tests.
    qsizetype frameCount() const { return m_frames.size(); }
    // The current frame's filtered image (null without a snapshot).
    QImage currentImage() const;

    // Makes the image the view shows for a snapshot: grey when `needsReload`, always darkened.
    static QImage filteredImage(const QImage &snapshot, bool needsReload);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Frame
    {
        QImage image;
        double opacity = 1;
        // The frame's centre, as a distance from the top; NaN for the middle.
        double centreY = qQNaN();
        // Deletes itself when it stops.
        QPointer<QVariantAnimation> animation;
    };

    void updateSnapshot();
    void updateSnapshotAnimated(bool forward);
    void slide(Frame &frame, double fromY, double toY, double fromOpacity, double toOpacity, bool removeWhenDone);

    KSTMoviePtr m_movie;
    QList<QMetaObject::Connection> m_movieConnections;
    // Outgoing frames first, the current frame last.
    std::vector<std::unique_ptr<Frame>> m_frames;
};
