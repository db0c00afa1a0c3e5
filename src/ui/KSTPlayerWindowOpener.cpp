#include "ui/KSTPlayerWindowOpener.h"

#include "media/KSTURLTypes.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "playback/KSTPlaylist.h"
#include "ui/KSTOpenMoviePanelController.h"
#include "ui/KSTOpenURLWindowController.h"
#include "ui/KSTPlayerViewController.h"
#include "ui/KSTPlayerWindowPopoverManager.h"
#include "ui/KSTProgressIndicatorOverlay.h"
#include "ui/common/KSTUISettingsKeys.h"
#include "ui/drawer/KSTPlaylistDrawerViewController.h"
#include "ui/window/KSTPlayerWindowErrorPresenter.h"
#include "util/KSTError.h"
#include "util/KSTUserDefaults.h"

#include <QPointer>
#include <QTimer>

KSTPlayerWindowOpener::KSTPlayerWindowOpener(QWidget &window, KSTPlaylist &playlist, KSTMoviePlayer &player,
                                             KSTPlaylistDrawerViewController &drawer,
                                             KSTPlayerWindowPopoverManager &popoverManager,
                                             KSTPlayerWindowErrorPresenter &errorPresenter,
                                             const KSTPlayerWindowEnvironment &environment, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_playlist(playlist)
    , m_player(player)
    , m_drawer(drawer)
    , m_popoverManager(popoverManager)
    , m_errorPresenter(errorPresenter)
    , m_defaults(*environment.defaults)
    , m_chooseFiles(environment.chooseFiles)
    , m_overlayDelay(environment.overlayDelay)
    , m_devicePopoverDelay(environment.devicePopoverDelay)
{
}

void KSTPlayerWindowOpener::loadURLs(const QList<QUrl> &urls, bool alternateBehavior,
                                     std::function<void(const QList<QUrl> &)> unsupported)
{
    // Quick loads never flash the overlay; a child of the window, so closing the window takes it along.
    QPointer<KSTProgressIndicatorOverlay> overlay = KSTProgressIndicatorOverlay::create(&m_window);
    auto *overlayTimer = new QTimer(overlay);
    overlayTimer->setSingleShot(true);
    connect(overlayTimer, &QTimer::timeout, overlay, &QWidget::show);
    overlayTimer->start(m_overlayDelay);

    const qsizetype countBefore = m_playlist.count();
    const bool replace = m_defaults.boolValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles) != alternateBehavior;
    // The playlist completes only from its own event-loop calls, and it and this object belong to the same
    // window controller: this is alive then.
    m_playlist.addURLs(
        urls, !replace,
        [this, overlay, countBefore, replace, unsupported](
            const QList<KSTMoviePtr> &movies, const QList<KSTError> &errors, const QList<QUrl> &unsupportedURLs) {
            delete overlay.data();
            if (!errors.isEmpty())
                m_errorPresenter.presentLoadErrors(errors);
            // A play request made during the load found nothing to play.
            if (!m_player.movie() && m_player.isPlaying() && !m_playlist.isLoading())
                m_player.setPlaying(false);
            if (unsupported && !unsupportedURLs.isEmpty())
                unsupported(unsupportedURLs);
            const bool storedReplace = m_defaults.boolValue(KSTUISettingsKeys::ReplacePlaylistWhenOpeningFiles);
            connectAfterLoad(storedReplace, countBefore, movies);
            showInDrawer(storedReplace, replace, countBefore, movies);
        });
}

void KSTPlayerWindowOpener::loadURLs(const QList<QUrl> &urls, bool alternateBehavior)
{
    loadURLs(urls, alternateBehavior, {});
}

void KSTPlayerWindowOpener::connectAfterLoad(bool storedReplace, qsizetype countBefore,
                                             const QList<KSTMoviePtr> &movies)
{
    // Connecting for a load that brought nothing would play whatever was there before.
    if (!(storedReplace || countBefore == 0) || !m_defaults.boolValue(KSTPlaybackSettingsKeys::EnableConnectOnLoad)
        || movies.isEmpty())
        return;
    m_player.setShouldPauseOnNextConnect(m_defaults.boolValue(KSTUISettingsKeys::EnableConnectAndPauseOnLoad));
    m_player.setPlaying(true);
    m_popoverManager.showPopoverAfterDelay(KSTPlayerWindowPopoverManager::PopoverType::Device, m_devicePopoverDelay);
}

void KSTPlayerWindowOpener::showInDrawer(bool storedReplace, bool replaced, qsizetype countBefore,
                                         const QList<KSTMoviePtr> &movies)
{
    const qsizetype countAfter = m_playlist.count();
    const bool grew = countAfter > countBefore;
    if (storedReplace && !(grew && countBefore == 1) && !(grew && countBefore == 0 && countAfter >= 2))
        return;
    // Added after the rows there were: the last new row in view, so the new ones show as far as they fit. Else
    // the current movie's row, where playing starts, else the last one's. Only once the drawer is open: a row
    // brought in at the bottom edge of a drawer still opening would end up above the top of the open one.
    KSTMoviePtr shown = !replaced && countBefore > 0 && !movies.isEmpty() ? movies.last() : m_playlist.selectedMovie();
    if (!shown && countAfter > 0)
        shown = m_playlist.items().last();
    // Called back by the drawer, or by its table, in the window, which goes before the drawer does.
    m_drawer.setVisible(true, [&drawer = m_drawer, shown, movies] {
        drawer.scrollToMovieAfterReload(shown, [&drawer, movies] { drawer.flashRowsForMovies(movies); });
    });
}

void KSTPlayerWindowOpener::openDocument()
{
    if (m_chooseFiles) {
        // The chooser answers when the user is done, which may be after the window has closed.
        QPointer<KSTPlayerWindowOpener> weakSelf = this;
        m_chooseFiles(&m_window, [weakSelf](const QList<QUrl> &urls) {
            if (weakSelf)
                weakSelf->loadURLs(urls, false);
        });
        return;
    }
    auto *panel = new KSTOpenMoviePanelController(&m_window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QDialog::accepted, this, [this, panel] { loadURLs(panel->urls(), false); });
    panel->open();
}

void KSTPlayerWindowOpener::openURL()
{
    auto *sheet = new KSTOpenURLWindowController(&m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::accepted, this, [this, sheet] { openAcceptedURL(sheet->resultURL()); });
    sheet->open();
}

void KSTPlayerWindowOpener::openAcceptedURL(const QUrl &url)
{
    const QString name = url.fileName().isEmpty() ? url.toDisplayString() : url.fileName();
    const KSTError couldNotOpen(KSTMovieLoadingErrorDomain, 0, tr("The movie “%1” could not be opened.").arg(name),
                                KSTOpenURLWindowController::InvalidURLInformativeText);
    if (!url.isLocalFile() && !KSTURLTypes::isHTTPURL(url)) {
        m_errorPresenter.presentMovieLoadError(couldNotOpen);
        return;
    }
    loadURLs({url}, false,
             [this, couldNotOpen](const QList<QUrl> &) { m_errorPresenter.presentMovieLoadError(couldNotOpen); });
}
