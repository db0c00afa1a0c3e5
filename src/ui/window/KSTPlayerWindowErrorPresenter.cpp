#include "ui/window/KSTPlayerWindowErrorPresenter.h"

#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaylist.h"
#include "playback/KSTPlaylistHistory.h"
#include "playback/KSTRecentlyOpenedMovie.h"
#include "playback/KSTRemoteDevice.h"
#include "ui/window/KSTWindowSheetQueue.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// The name an alert gives the movie of an error; none without a URL.
QString movieName(const KSTError &error)
{
    return error.url().isEmpty() ? QString() : error.url().fileName();
}

} // namespace

KSTPlayerWindowErrorPresenter::KSTPlayerWindowErrorPresenter(KSTWindowSheetQueue &sheets, KSTPlaylist &playlist,
                                                             KSTMoviePlayer &player,
                                                             QPointer<KSTErrorRecoveryAttempter> applicationAttempter,
                                                             KSTErrorRecoveryAttempter *windowAttempter,
                                                             QObject *parent)
    : QObject(parent)
    , m_sheets(sheets)
    , m_playlist(playlist)
    , m_player(player)
    , m_applicationAttempter(std::move(applicationAttempter))
    , m_windowAttempter(windowAttempter)
{
}

void KSTPlayerWindowErrorPresenter::presentLoadErrors(const QList<KSTError> &errors)
{
    if (errors.isEmpty())
        return;
    if (errors.size() == 1) {
        presentMovieLoadError(errors.first());
        return;
    }
    QStringList lines;
    for (const KSTError &error : errors) {
        // An error without a movie still gets its line, in its own words.
        const QString name = movieName(error);
        lines << QStringLiteral("• %1").arg(name.isEmpty() ? error.localizedDescription() : name);
    }
    // Code 0 is never rewritten: the summary keeps its text and the plain OK.
    presentMovieLoadError(
        KSTError(KSTMovieLoadingErrorDomain, 0, tr("Some movies could not be opened."), lines.join(u'\n')));
}

void KSTPlayerWindowErrorPresenter::presentMovieLoadError(const KSTError &error)
{
    m_sheets.present(makeAlert(willPresentError(error)));
}

void KSTPlayerWindowErrorPresenter::presentPlaybackError(const KSTError &error)
{
    presentMovieLoadError(errorForPlaybackError(error, m_player.remoteDevice().get()));
}

KSTError KSTPlayerWindowErrorPresenter::willPresentError(const KSTError &error) const
{
    const QString domain = error.domain();
    if (domain == KSTMediaPropertiesLoadingErrorDomain || (domain == KSTMovieLoadingErrorDomain && error.code() != 0))
        return errorForMovieLoadingError(error);
    if (error.is(KSTFileErrorDomain, KSTFileNoSuchFileError))
        return errorForFileNoSuchFileError(error);
    return error;
}

KSTError KSTPlayerWindowErrorPresenter::errorForMovieLoadingError(const KSTError &error) const
{
    // Only these two are worth a report: a file that cannot be opened, and a video format nothing here decodes.
    // Without the application's attempter nobody could act on "Report…".
    const bool reportable = m_applicationAttempter
        && (error.is(KSTMediaPropertiesLoadingErrorDomain, 3) || error.is(KSTMovieLoadingErrorDomain, 2));
    const QString name = movieName(error);
    KSTError rewritten = error;
    rewritten.setRecoverySuggestion(error.localizedDescription());
    rewritten.setRecoveryOptions(reportable ? QStringList{tr("OK"), tr("Report…")} : QStringList{tr("OK")},
                                 m_applicationAttempter);
    rewritten.setLocalizedDescription(name.isEmpty() ? tr("The movie could not be opened.")
                                                     : tr("The movie “%1” could not be opened.").arg(name));
    return rewritten;
}

KSTError KSTPlayerWindowErrorPresenter::errorForFileNoSuchFileError(const KSTError &error) const
{
    KSTError rewritten = error;
    rewritten.setRecoverySuggestion(tr("Do you want to remove this file from the playlist?"));
    rewritten.setRecoveryOptions({tr("Ignore"), tr("Remove")}, m_windowAttempter);
    return rewritten;
}

KSTError KSTPlayerWindowErrorPresenter::errorForPlaybackError(const KSTError &error, const KSTRemoteDevice *device)
{
    if (!device || !device->hasOutdatedSoftware())
        return error;
    KSTError hinted = error;
    hinted.setRecoverySuggestion(tr("Please update the software on “%1” and try again.").arg(device->name()));
    return hinted;
}

void KSTPlayerWindowErrorPresenter::removeFileNamedByError(const KSTError &error)
{
    const auto entry = error.userInfoValue(KSTRecentlyOpenedMovie::ErrorKey).value<KSTRecentlyOpenedMoviePtr>();
    if (entry) {
        KSTPlaylistHistory *history = m_playlist.playlistHistory();
        const qsizetype index = history ? history->items().indexOf(entry) : -1;
        if (index >= 0)
            history->removeAt(index);
        return;
    }
    const QUrl url = error.url();
    const KSTMoviePtr current = m_player.movie();
    const QList<KSTMoviePtr> &items = m_playlist.items();
    if (url.isEmpty()) {
        const qsizetype index = current ? items.indexOf(current) : -1;
        if (index >= 0)
            m_playlist.removeItemsAtIndexes({index});
        return;
    }
    // A vanished file's reference has lost its present URL: the one it had is what the error names.
    const auto names = [&url](const KSTMoviePtr &movie) {
        const KSTURLReferencePtr &reference = movie->urlReference();
        return reference && reference->recordedURL() == url;
    };
    qsizetype index = current && names(current) ? items.indexOf(current) : -1;
    for (qsizetype i = 0; index < 0 && i < items.size(); ++i) {
        if (names(items.at(i)))
            index = i;
    }
    if (index >= 0)
        m_playlist.removeItemsAtIndexes({index});
}

QMessageBox *KSTPlayerWindowErrorPresenter::makeAlert(const KSTError &error)
{
    auto *box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Kestro"));
    // File and device names come from outside: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(error.localizedDescription());
    box->setInformativeText(error.recoverySuggestion());
    QStringList options = error.localizedRecoveryOptions();
    if (options.isEmpty())
        options << tr("OK");
    QList<QPushButton *> buttons;
    for (const QString &option : std::as_const(options))
        buttons << box->addButton(option, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box->setDefaultButton(buttons.first());
    // Escape takes the first option, the harmless one ("OK", "Ignore"), never a later one such as "Remove".
    box->setEscapeButton(buttons.first());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The attempter belongs to whoever raised the error and may be gone by the time the user answers.
    QPointer<KSTErrorRecoveryAttempter> attempter = error.recoveryAttempter();
    connect(box, &QMessageBox::finished, box, [box, buttons, error, attempter] {
        const int index = buttons.indexOf(qobject_cast<QPushButton *>(box->clickedButton()));
        if (index >= 0 && attempter)
            attempter->attemptRecovery(error, index);
    });
    return box;
}
