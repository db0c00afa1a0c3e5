#pragma once

#include "util/KSTError.h"
#include "util/KSTErrorRecoveryAttempter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class KSTMoviePlayer;
class KSTPlaylist;
class KSTRemoteDevice;
class KSTWindowSheetQueue;
class QMessageBox;

// How a player window puts errors in front of the user: each as a window-modal alert in the window's sheet
// queue, after the window's rewrites. Movie-loading errors name the movie and offer "Report…" (to the
// application's attempter) where a report helps; a missing file offers "Ignore" and "Remove" (to the window's
// attempter, which calls removeFileNamedByError); a receiver with outdated software gets the update hint.
//
// Threads: main thread only. Made and owned by the window controller; refers to the window's playlist and player
// (which outlive it) and to both attempters weakly.
class KSTPlayerWindowErrorPresenter final : public QObject
{
    Q_OBJECT

public:
    KSTPlayerWindowErrorPresenter(KSTWindowSheetQueue &sheets, KSTPlaylist &playlist, KSTMoviePlayer &player,
                                  QPointer<KSTErrorRecoveryAttempter> applicationAttempter,
                                  KSTErrorRecoveryAttempter *windowAttempter, QObject *parent = nullptr);

    // Nothing for none, the error itself for one, one summary listing the movies for several.
    void presentLoadErrors(const QList<KSTError> &errors);
    // One alert after willPresentError.
    void presentMovieLoadError(const KSTError &error);
    // A playback failure: the update hint for a receiver with outdated software, then presentMovieLoadError.
    void presentPlaybackError(const KSTError &error);

    // The window's rewrites; other errors come back unchanged.
    KSTError willPresentError(const KSTError &error) const;
    KSTError errorForMovieLoadingError(const KSTError &error) const;
    KSTError errorForFileNoSuchFileError(const KSTError &error) const;
    // The error with the update hint when `device` has outdated software.
    static KSTError errorForPlaybackError(const KSTError &error, const KSTRemoteDevice *device);

    // "Remove" of a missing-file alert: the history entry the error names, else the playlist item whose file the
    // error's URL names (the current movie first), else, for an error without URL, the current movie.
    void removeFileNamedByError(const KSTError &error);

    // The alert for an error, not yet shown; it calls the error's attempter with the chosen option.
    static QMessageBox *makeAlert(const KSTError &error);

private:
    KSTWindowSheetQueue &m_sheets;
    KSTPlaylist &m_playlist;
    KSTMoviePlayer &m_player;
    QPointer<KSTErrorRecoveryAttempter> m_applicationAttempter;
    QPointer<KSTErrorRecoveryAttempter> m_windowAttempter;
};
