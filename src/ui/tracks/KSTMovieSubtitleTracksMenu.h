#pragma once

#include "media/KSTMovie.h"

#include <QHash>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>

// The subtitle tracks of a movie: "Selected by Device" (automatic choice) and "Off", then the embedded tracks
// ("Track 2 (English)"), the subtitle files found beside the movie and the file the user loaded ("File “x.srt”"),
// each group followed by a separator, and last "Load File…" (Ctrl+Alt+O). A track of no known subtitle kind is
// listed disabled. Used by the player pane's subtitle button, the movie context menu and the main menu.
//
// A one-movie menu follows the movie's track list and selected index and checks both the user's choice and the
// track playback serves, so two items can carry a check. A several-movie menu is a snapshot without "Load File…":
// an item is on when every movie chose it, mixed when the movies chose differently; a choice goes to every movie.
//
// Threads: main thread only. Holds its movies strongly; owned by its parent widget or its creator. The file dialog
// of "Load File…" does not need the menu to outlive it; the chosen file is probed off the main thread and its
// tracks are added when the probe answers (an error then comes as a window-modal alert).
class KSTMovieSubtitleTracksMenu final : public QMenu
{
    Q_OBJECT

public:
    // Asks the user for a subtitle file: a dialog with the title, opened in the folder (none: anywhere), that lets
    // only folders and files the filter accepts be chosen. `done` gets the file, or an empty URL on cancel; it
    // may be called after the menu went away.
    using FileChooser = std::function<void(QWidget *window, const QString &title, const QString &folder,
                                           std::function<void(const QUrl &file)> done)>;

    // A menu for one movie (never none).
    explicit KSTMovieSubtitleTracksMenu(const KSTMoviePtr &movie, QWidget *parent = nullptr);
    // A menu for several movies, or none when the first has no subtitle tracks, when one has a loaded file, or
    // when their tracks differ in count, or at one index in kind, stream index or language.
    static std::unique_ptr<KSTMovieSubtitleTracksMenu> createWithMovies(const QList<KSTMoviePtr> &movies,
                                                                        QWidget *parent = nullptr);

    const KSTMoviePtr &movie() const { return m_movie; }
    const QList<KSTMoviePtr> &movies() const { return m_movies; }

    // The track the current playback serves, or none; ignored by a several-movie menu.
    void setTrackSelectedByPlayback(const KSTSubtitleTrackPtr &track);
    // Recomputes the check marks of a one-movie menu; does nothing in a several-movie menu.
    void updateSelection();

    // Replaces the dialog of "Load File…" (tests). The default is a non-native file dialog over the window of the
    // menu's parent.
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }
    // What the dialog of "Load File…" lets the user choose: folders, and files of a subtitle type.
    static bool shouldEnableURL(const QUrl &url);

private:
    // What an item stands for.
    struct Choice
    {
        enum Kind { Automatic, Off, Track } kind;
        KSTSubtitleTrackPtr track;
    };

    KSTMovieSubtitleTracksMenu(const KSTMoviePtr &reference, const QList<KSTMoviePtr> &movies,
                               const QList<quint64> &selection, QWidget *parent);
    void build(const KSTMoviePtr &movie);
    void updateMenu();
    QAction *addChoice(const QString &title, Choice choice);
    void addTrackItem(const QString &baseTitle, const KSTSubtitleTrackPtr &track);
    void selectTrack(const Choice &choice);
    void selectSubtitleFile();
    quint64 indexOf(const Choice &choice, const KSTMovie &movie) const;

    KSTMoviePtr m_movie;
    QList<KSTMoviePtr> m_movies;
    KSTSubtitleTrackPtr m_trackSelectedByPlayback;
    QAction *m_loadFileItem = nullptr;
    QHash<const QAction *, Choice> m_choices;
    FileChooser m_chooser;
};
