// 300 grab()s of the player pane at 1280 × 720 while the position advances each frame and one artwork transition
// runs, against 300 grab()s of a plain widget of that size that draws the already-filtered frame, in the same
// run. Prints both and their ratio (the pane should stay within twice the plain frame). Run with
// QT_QPA_PLATFORM=offscreen.

#include "../BenchDryRun.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTMovieViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Frames = 300;
const QSize Size(1280, 720);

QImage testFrame(const QColor &color)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 12));
    painter.drawEllipse(QRect(560, 140, 800, 800));
    return image;
}

KSTMoviePtr movieWithFrame(const QString &name, const QColor &color)
{
    const KSTMoviePtr movie = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1/") + name));
    movie->setDuration(6000);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    testFrame(color).save(&buffer, "JPEG", 85);
    movie->setSnapshotImage(KSTSnapshotImage::fromData(bytes));
    movie->setNeedsReload(false);
    return movie;
}

// The floor: the frame the pane shows, drawn to the same size.
class PlainFrame final : public QWidget
{
public:
    explicit PlainFrame(QImage image)
        : m_image(std::move(image))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                          m_image);
    }

private:
    QImage m_image;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir settings;
    KSTUserDefaults defaults(settings.filePath(QStringLiteral("bench.ini")));
    KSTMoviePlayer player(defaults);
    player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });
    KSTPlaylist playlist(defaults);
    const QList<KSTMoviePtr> movies{movieWithFrame(QStringLiteral("a.mkv"), QColor(200, 60, 40)),
                                    movieWithFrame(QStringLiteral("b.mkv"), QColor(40, 90, 200))};
    playlist.insertItems(movies, 0);
    playlist.selectItemAtIndex(0);

    KSTPlayerViewController pane;
    pane.resize(Size);
    pane.setPlaylist(&playlist);
    pane.setPlayer(&player);
    player.setMovie(movies[0]);
    pane.show();
    QApplication::processEvents();
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // The transition to the next item starts with the first frame.
    playlist.selectItemAtIndex(1);
    player.setMovie(movies[1]);
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < Frames; ++frame) {
        player.setPosition(frame * 0.5);
        QApplication::processEvents();
        pane.grab();
    }
    const qint64 paneNanoseconds = timer.nsecsElapsed();

    PlainFrame plain(KSTMovieViewController::filteredImage(movies[1]->snapshotImage()->image(), false));
    plain.resize(Size);
    plain.show();
    QApplication::processEvents();
    timer.restart();
    for (int frame = 0; frame < Frames; ++frame) {
        QApplication::processEvents();
        plain.grab();
    }
    const qint64 plainNanoseconds = timer.nsecsElapsed();

    std::printf("pane:  %d grabs in %.1f ms (%.2f ms each)\n", Frames, paneNanoseconds / 1e6,
                paneNanoseconds / 1e6 / Frames);
    std::printf("plain: %d grabs in %.1f ms (%.2f ms each)\n", Frames, plainNanoseconds / 1e6,
                plainNanoseconds / 1e6 / Frames);
    std::printf("ratio: %.2f (target at most 2.0)\n", double(paneNanoseconds) / double(plainNanoseconds));
    return 0;
}
