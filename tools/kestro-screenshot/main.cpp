// kestro-screenshot --out DIR: renders the player pane at 640 × 400, animations off, in the states "empty",
// "paused", "hover-playing", "connecting" and "missing-file", then the whole player window (pane and drawer) in
// the states "window-empty", "window-four-movies", "window-drawer-hidden" and "window-alert" (the alert drawn
// where it opens over the window), each as DIR/<state>.png. The movies are made up (no file is read), and so is
// their still frame.

#include "playback/KSTMoviePlayer.h"
#include "ui/KSTAnimatedTextField.h"
#include "ui/KSTDarkAppearance.h"
#include "ui/KSTPlayerControlsViewController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowController.h"
#include "ui/KSTUIAnimation.h"
#include "ui/drawer/KSTMovieContextMenuController.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "util/KSTError.h"
#include "util/KSTUserDefaults.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// A still frame: a sky, a horizon and a sun, enough to judge the darkening and the grey.
KSTSnapshotImagePtr stillFrame()
{
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 720);
    sky.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
    sky.setColorAt(1, QColor(0xF2, 0xA6, 0x5A));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xFF, 0xE0, 0x80));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(900, 420), 90, 90);
    painter.fillRect(QRect(0, 480, 1280, 240), QColor(0x2E, 0x5E, 0x3A));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return KSTSnapshotImage::fromData(bytes);
}

KSTMoviePtr madeUpMovie(const QString &fileName = QStringLiteral("Big%20Buck%20Bunny.mkv"), double duration = 6137)
{
    const KSTMoviePtr movie = KSTMovie::create(QUrl(QStringLiteral("http://127.0.0.1/") + fileName));
    movie->setDuration(duration);
    KSTTrackFields english;
    english.container = movie->urlReference();
    english.languageCode = QStringLiteral("en");
    english.codec = QStringLiteral("subrip");
    movie->setAudioTracks({KSTAudioTrack::create(english, 2)});
    movie->setSubtitleTracks({KSTSubtitleTrack::create(english, {}, 0)});
    movie->setSelectedAudioTrackIndex(0);
    movie->setSelectedSubtitleTrackIndex(KSTMovieTrackIndexAutomatic);
    movie->setSnapshotImage(stillFrame());
    movie->setNeedsReload(false);
    return movie;
}

bool saveImage(const QImage &image, const QDir &folder, const QString &state)
{
    const QString path = folder.filePath(state + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool save(QWidget &widget, const QDir &folder, const QString &state)
{
    QApplication::processEvents();
    return saveImage(widget.grab().toImage(), folder, state);
}

// Waits until the window's drawer has finished moving.
void settle(const KSTPlayerWindowController &window)
{
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    QApplication::sendPostedEvents(window.window(), QEvent::LayoutRequest);
    QApplication::processEvents();
}

// The whole player window in its states.
bool saveWindowStates(KSTUserDefaults &defaults, const QDir &folder)
{
    KSTPlayerWindowEnvironment environment;
    environment.defaults = &defaults;
    environment.playbackSessions = [](const KSTMoviePtr &, KSTError *) { return nullptr; };
    KSTPlayerWindowController window(environment);
    window.playlistViewController().sizing().setAnimationDuration(0);
    window.window()->resize(640, 400);
    window.showWindow();
    settle(window);
    bool ok = save(*window.window(), folder, QStringLiteral("window-empty"));

    QList<KSTMoviePtr> movies{madeUpMovie(), madeUpMovie(QStringLiteral("Sintel.mp4"), 888),
                              madeUpMovie(QStringLiteral("Tears%20of%20Steel.mkv"), 734),
                              madeUpMovie(QStringLiteral("Elephants%20Dream.avi"), 654)};
    movies[1]->setRelativeProgress(0.5);
    movies[2]->setRelativeProgress(0.25);
    movies[3]->markWatched();
    window.playlist().insertItems(movies, 0);
    window.playlist().setSelectionIndexes({1});
    window.togglePlaylistVisibility();
    settle(window);
    ok = save(*window.window(), folder, QStringLiteral("window-four-movies")) && ok;

    // A row's context menu, a window of its own in the application's look.
    QMenu *rowMenu = window.playlistViewController().movieContextMenuController()->menu();
    rowMenu->popup(window.window()->mapToGlobal(QPoint(40, 300)));
    settle(window);
    ok = saveImage(rowMenu->grab().toImage(), folder, QStringLiteral("window-row-menu")) && ok;
    rowMenu->close();

    window.togglePlaylistVisibility();
    settle(window);
    ok = save(*window.window(), folder, QStringLiteral("window-drawer-hidden")) && ok;

    window.togglePlaylistVisibility();
    settle(window);
    window.presentError(KSTError(KSTMovieLoadingErrorDomain, 0,
                                 QStringLiteral("The movie “Broken.mkv” could not be opened."),
                                 QStringLiteral("The file is damaged or is not a movie.")));
    settle(window);
    QImage image = window.window()->grab().toImage();
    if (QWidget *alert = QApplication::activeModalWidget()) {
        // Drawn where a sheet sits: centred under the window's top edge.
        const QImage sheet = alert->grab().toImage();
        QPainter painter(&image);
        painter.drawImage(QPoint((image.width() - sheet.width()) / 2, 24), sheet);
    } else {
        std::fprintf(stderr, "the alert did not open\n");
        ok = false;
    }
    ok = saveImage(image, folder, QStringLiteral("window-alert")) && ok;
    window.closeWindowWithoutConfirmation();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the player pane and window in named states."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The folder for the PNG files."),
                                 QStringLiteral("DIR"));
    parser.addOption(out);
    parser.process(application);
    const QDir folder(parser.value(out));
    if (parser.value(out).isEmpty() || !folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "kestro-screenshot --out DIR\n");
        return 2;
    }

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    KSTDarkAppearance::applyToApplication();
    KSTUIAnimation::setEnabled(false);
    QTemporaryDir settings;
    KSTUserDefaults defaults(settings.filePath(QStringLiteral("screenshot.ini")));
    KSTMoviePlayer player(defaults);
    // Nothing is served: the pane only needs the player's state.
    player.setPlaybackSessionFactory([](const KSTMoviePtr &, KSTError *) { return nullptr; });

    KSTPlayerViewController pane;
    pane.resize(640, 400);
    pane.setPlayer(&player);
    pane.setPlaceholderImage(QStringLiteral("PlaceholderIcon"));
    pane.setPlaceholderDraggingPrompt(QStringLiteral("Drag movies here to stream to Apple TV or Chromecast"));
    pane.setDeviceName(QStringLiteral("Living Room"));
    pane.show();
    // The platform may report the pointer inside the new window; the states at rest have it outside.
    QEvent leave(QEvent::Leave);
    QApplication::processEvents();
    QApplication::sendEvent(&pane, &leave);
    bool ok = save(pane, folder, QStringLiteral("empty"));

    const KSTMoviePtr movie = madeUpMovie();
    player.setMovie(movie);
    ok = save(pane, folder, QStringLiteral("paused")) && ok;

    player.setPlaying(true);
    player.setPosition(movie->duration() * 0.3);
    QEnterEvent enter(QPointF(320, 200), QPointF(320, 200), QPointF(320, 200));
    QApplication::sendEvent(&pane, &enter);
    ok = save(pane, folder, QStringLiteral("hover-playing")) && ok;

    QApplication::sendEvent(&pane, &leave);
    // No receiver answers here, so the status a connecting session gives is set as the controls would set it.
    pane.playerControlsViewController()->statusLabel()->setStringValues(
        {QStringLiteral("Connecting..."), QStringLiteral("Connecting")});
    ok = save(pane, folder, QStringLiteral("connecting")) && ok;

    player.setPlaying(false);
    movie->setNeedsReload(true);
    ok = save(pane, folder, QStringLiteral("missing-file")) && ok;
    pane.hide();

    ok = saveWindowStates(defaults, folder) && ok;
    return ok ? 0 : 1;
}
