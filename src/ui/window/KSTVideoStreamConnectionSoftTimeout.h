#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>

class KSTMoviePlayer;
class KSTProgressDialogController;
class KSTWindowSheetQueue;
class QTimer;

// The wait for a receiver's first fetch of the stream: when the player has been starting its video stream for
// the time-out, a "Waiting for connection from …" sheet with Stop and Help goes up on the window, at most once
// per wait; it goes away by itself when the wait ends (the fetch came, or the session stopped).
//
// Threads: main thread only. Made and owned by the window controller; the player and sheet queue outlive it.
// Owns the timer and the progress dialog's controller (whose dialog is a child of the window while shown).
class KSTVideoStreamConnectionSoftTimeout final : public QObject
{
    Q_OBJECT

public:
    static inline const QString HelpPath = QStringLiteral("/help/soft-connection-timeout");

    // `webSiteURL`: the maker's site, base of the help page (always opened over HTTPS).
    KSTVideoStreamConnectionSoftTimeout(KSTMoviePlayer &player, KSTWindowSheetQueue &sheets, const QUrl &webSiteURL,
                                        std::chrono::milliseconds timeout, QObject *parent = nullptr);

    // The sheet's dialog controller while the sheet is up (or waiting for its turn); null otherwise.
    KSTProgressDialogController *progressDialogController() const { return m_progressDialogController; }
    // A wait is being timed (or has timed out and not ended yet).
    bool isWaiting() const { return m_timer != nullptr; }
    QUrl helpURL() const;

    void videoStreamConnectionDidSoftTimeout();
    // The sheet's buttons: Stop stops the player and ends the sheet; Help opens the help page, the sheet stays.
    void stopSoftTimeoutDialog();
    void showSoftTimeoutHelp();

private:
    void startingVideoStreamDidChange();
    void endSheet();

    KSTMoviePlayer &m_player;
    KSTWindowSheetQueue &m_sheets;
    const QUrl m_webSiteURL;
    const std::chrono::milliseconds m_timeout;
    // Kept after it fired until the wait ends, so that one wait shows one sheet.
    QTimer *m_timer = nullptr;
    KSTProgressDialogController *m_progressDialogController = nullptr;
};
