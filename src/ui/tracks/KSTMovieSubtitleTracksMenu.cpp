#include "ui/tracks/KSTMovieSubtitleTracksMenu.h"

#include "loading/KSTMovieLoader.h"
#include "ui/tracks/KSTMenuItemState.h"
#include "ui/tracks/KSTSubtitleFileProxyModel.h"
#include "util/KSTError.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <set>

namespace {

void chooseWithFileDialog(QWidget *window, const QString &title, const QString &folder,
                          std::function<void(const QUrl &)> done)
{
    auto *dialog = new QFileDialog(window, title, folder);
    // The native dialogs take no proxy model, and the filter is what keeps other files from being chosen.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setProxyModel(new KSTSubtitleFileProxyModel(dialog));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QList<QUrl> urls = dialog->selectedUrls();
        done(result == QDialog::Accepted && !urls.isEmpty() ? urls.first() : QUrl());
    });
    dialog->open();
}

void showLoadingError(QWidget *window, const KSTError &error)
{
    auto *box = new QMessageBox(QMessageBox::Warning, error.localizedDescription(), error.localizedDescription(),
                                QMessageBox::Ok, window);
    box->setInformativeText(error.recoverySuggestion());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

KSTMovieSubtitleTracksMenu::KSTMovieSubtitleTracksMenu(const KSTMoviePtr &movie, QWidget *parent)
    : QMenu(parent)
    , m_chooser(chooseWithFileDialog)
{
    build(movie);
}

KSTMovieSubtitleTracksMenu::KSTMovieSubtitleTracksMenu(const KSTMoviePtr &reference, const QList<KSTMoviePtr> &movies,
                                                       const QList<quint64> &selection, QWidget *parent)
    : QMenu(parent)
    , m_chooser(chooseWithFileDialog)
{
    build(reference);
    // A snapshot: the reference's changes no longer reach it, and a file is loaded for one movie only.
    m_movie->disconnect(this);
    m_movie.reset();
    m_movies = movies;
    m_choices.remove(m_loadFileItem);
    delete m_loadFileItem;
    m_loadFileItem = nullptr;
    if (!actions().isEmpty() && actions().constLast()->isSeparator())
        delete actions().constLast();

    const std::set<quint64> distinct(selection.begin(), selection.end());
    const KSTMenuItemState state = distinct.size() == 1 ? KSTMenuItemState::On : KSTMenuItemState::Mixed;
    const KSTMovie &first = *movies.first();
    for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it) {
        quint64 index = indexOf(it.value(), first);
        if (it.value().kind == Choice::Automatic)
            index = KSTMovieTrackIndexAutomaticInIndexSet;
        KSTMenuItemStates::set(const_cast<QAction *>(it.key()),
                               distinct.contains(index) ? state : KSTMenuItemState::Off);
    }
}

std::unique_ptr<KSTMovieSubtitleTracksMenu>
KSTMovieSubtitleTracksMenu::createWithMovies(const QList<KSTMoviePtr> &movies, QWidget *parent)
{
    if (movies.isEmpty())
        return nullptr;
    const KSTSubtitleTrackList reference = movies.first()->subtitleTracks();
    if (reference.isEmpty())
        return nullptr;
    QList<quint64> selection;
    for (const KSTMoviePtr &movie : movies) {
        const KSTSubtitleTrackList tracks = movie->subtitleTracks();
        if (tracks.size() != reference.size() || !movie->userAddedSubtitleTracks().isEmpty())
            return nullptr;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            if (tracks[i]->codecType() != reference[i]->codecType()
                || tracks[i]->streamIndex() != reference[i]->streamIndex()
                || tracks[i]->languageCode() != reference[i]->languageCode())
                return nullptr;
        }
        const quint64 index = movie->selectedSubtitleTrackIndex();
        selection.append(index == KSTMovieTrackIndexAutomatic ? KSTMovieTrackIndexAutomaticInIndexSet : index);
    }
    return std::unique_ptr<KSTMovieSubtitleTracksMenu>(
        new KSTMovieSubtitleTracksMenu(movies.first(), movies, selection, parent));
}

void KSTMovieSubtitleTracksMenu::build(const KSTMoviePtr &movie)
{
    m_movie = movie;
    m_loadFileItem = addAction(tr("Load File…"));
    m_loadFileItem->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
    m_loadFileItem->setEnabled(true);
    connect(m_loadFileItem, &QAction::triggered, this, &KSTMovieSubtitleTracksMenu::selectSubtitleFile);
    connect(movie.get(), &KSTMovie::subtitleTracksChanged, this, &KSTMovieSubtitleTracksMenu::updateMenu);
    // Loading a file sets the loaded tracks apart from the found ones; both signals come with one load.
    connect(movie.get(), &KSTMovie::userAddedSubtitleTracksChanged, this, &KSTMovieSubtitleTracksMenu::updateMenu);
    connect(movie.get(), &KSTMovie::selectedSubtitleTrackIndexChanged, this,
            &KSTMovieSubtitleTracksMenu::updateSelection);
    updateMenu();
}

void KSTMovieSubtitleTracksMenu::updateMenu()
{
    if (!m_movie)
        return;
    // "Load File…" stays in place and the items go before it: a menu forgets every connection of an action
    // taken out of it, the one to its own slot included.
    for (QAction *action : actions()) {
        if (action != m_loadFileItem)
            delete action;
    }
    m_choices.clear();

    const KSTSubtitleTrackList userAdded = m_movie->userAddedSubtitleTracks();
    KSTSubtitleTrackList embedded;
    KSTSubtitleTrackList files;
    for (const KSTSubtitleTrackPtr &track : m_movie->subtitleTracks()) {
        if (track->container() == m_movie->urlReference())
            embedded.append(track);
        else if (!userAdded.contains(track))
            files.append(track);
    }

    const bool found = !embedded.isEmpty() || !files.isEmpty();
    if (found)
        addChoice(tr("Selected by Device"), {Choice::Automatic, nullptr});
    if (found || !userAdded.isEmpty())
        addChoice(tr("Off"), {Choice::Off, nullptr});
    if (found || !userAdded.isEmpty())
        insertSeparator(m_loadFileItem);
    for (qsizetype i = 0; i < embedded.size(); ++i)
        addTrackItem(tr("Track %1").arg(i + 1), embedded[i]);
    if (!embedded.isEmpty())
        insertSeparator(m_loadFileItem);
    // The reference keeps its file name when the file went away, so a vanished sidecar still has a title.
    for (const KSTSubtitleTrackPtr &track : files)
        addTrackItem(tr("File “%1”").arg(track->container()->filename()), track);
    if (!files.isEmpty())
        insertSeparator(m_loadFileItem);
    for (const KSTSubtitleTrackPtr &track : userAdded)
        addTrackItem(tr("File “%1”").arg(track->container()->filename()), track);
    // New items come unchecked; the choice may not change with the list.
    updateSelection();
}

QAction *KSTMovieSubtitleTracksMenu::addChoice(const QString &title, Choice choice)
{
    auto *item = new QAction(title, this);
    insertAction(m_loadFileItem, item);
    item->setEnabled(true);
    KSTMenuItemStates::set(item, KSTMenuItemState::Off);
    m_choices.insert(item, choice);
    connect(item, &QAction::triggered, this, [this, choice] { selectTrack(choice); });
    return item;
}

void KSTMovieSubtitleTracksMenu::addTrackItem(const QString &baseTitle, const KSTSubtitleTrackPtr &track)
{
    const QString language = track->languageNameWithLocale(QStringLiteral("en"));
    QAction *item = addChoice(language.isEmpty() ? baseTitle : QStringLiteral("%1 (%2)").arg(baseTitle, language),
                              {Choice::Track, track});
    item->setEnabled(track->codecType() != KSTSubtitleTrack::CodecType::Other);
}

void KSTMovieSubtitleTracksMenu::setTrackSelectedByPlayback(const KSTSubtitleTrackPtr &track)
{
    if (!m_movie)
        return;
    m_trackSelectedByPlayback = track;
    updateSelection();
}

void KSTMovieSubtitleTracksMenu::updateSelection()
{
    if (!m_movie)
        return;
    const quint64 index = m_movie->selectedSubtitleTrackIndex();
    const KSTSubtitleTrackList tracks = m_movie->subtitleTracks();
    // An index past the end of the list counts as automatic choice.
    Choice selected{Choice::Automatic, nullptr};
    if (index == KSTMovieSubtitleTrackIndexOff)
        selected = {Choice::Off, nullptr};
    else if (index < quint64(tracks.size()))
        selected = {Choice::Track, tracks[qsizetype(index)]};
    for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it) {
        const Choice &choice = it.value();
        const bool chosen = choice.kind == selected.kind && choice.track == selected.track;
        const bool served =
            choice.kind == Choice::Track && m_trackSelectedByPlayback && choice.track == m_trackSelectedByPlayback;
        KSTMenuItemStates::set(const_cast<QAction *>(it.key()),
                               chosen || served ? KSTMenuItemState::On : KSTMenuItemState::Off);
    }
}

quint64 KSTMovieSubtitleTracksMenu::indexOf(const Choice &choice, const KSTMovie &movie) const
{
    switch (choice.kind) {
    case Choice::Off:
        return KSTMovieSubtitleTrackIndexOff;
    case Choice::Track: {
        // A track no longer in the list leaves the choice to the receiver.
        const qsizetype index = movie.subtitleTracks().indexOf(choice.track);
        return index < 0 ? KSTMovieTrackIndexAutomatic : quint64(index);
    }
    case Choice::Automatic:
        break;
    }
    return KSTMovieTrackIndexAutomatic;
}

void KSTMovieSubtitleTracksMenu::selectTrack(const Choice &choice)
{
    if (m_movie) {
        m_movie->setSelectedSubtitleTrackIndex(indexOf(choice, *m_movie));
        return;
    }
    const quint64 index = indexOf(choice, *m_movies.first());
    for (const KSTMoviePtr &movie : m_movies)
        movie->setSelectedSubtitleTrackIndex(index);
}

bool KSTMovieSubtitleTracksMenu::shouldEnableURL(const QUrl &url)
{
    return QFileInfo(url.toLocalFile()).isDir() || KSTSubtitleTrack::isFileSupported(url);
}

void KSTMovieSubtitleTracksMenu::selectSubtitleFile()
{
    if (!m_movie)
        return;
    const QUrl movieURL = m_movie->urlReference()->url();
    const QString folder = movieURL.isLocalFile() ? QFileInfo(movieURL.toLocalFile()).absolutePath() : QString();
    QPointer<QWidget> window = parentWidget() ? parentWidget()->window() : nullptr;
    // The menu may be gone when the dialog ends (its owner makes a new one each time it opens), so the answer
    // holds what it needs itself; so does the probe's, which comes later still.
    m_chooser(window, tr("Load Subtitles File"), folder, [movie = m_movie, window](const QUrl &file) {
        if (file.isEmpty())
            return;
        KSTMovieLoader::loadSubtitleFiles(
            {file}, [movie, window](const QList<KSTSubtitleTrackList> &tracks, const QList<KSTError> &errors) {
                if (!tracks.first().isEmpty())
                    KSTMovieLoader(*movie).setAndSelectFirstUserAddedSubtitleTracks(tracks.first());
                else
                    showLoadingError(window, errors.first());
            });
    });
}
