#pragma once

// The window manager's part for the scripting, MPRIS and media-key tests: player windows made of the real movie
// player and playlist on fake receiver sessions, the current one announced on every switch, and the window
// actions recorded by name and carried out as the player window carries them out.

#include "PlayerRig.h"
#include "TestWindow.h"
#include "app/KSTScriptingTarget.h"
#include "playback/KSTPlaylist.h"

#include <memory>
#include <vector>

struct TestPlayerWindow
{
    explicit TestPlayerWindow(KSTUserDefaults &defaults)
        : rig(defaults)
        , playlist(defaults)
        , window(rig.player, playlist)
    {
    }

    // The movies become the playlist's items; `selected` (when not negative) is selected.
    void show(const QList<KSTMoviePtr> &movies, qint64 selected)
    {
        playlist.insertItems(movies, 0);
        if (selected >= 0)
            playlist.selectItemAtIndex(selected);
    }
    // Plays the selected movie up to the receiver's playing it; the session.
    std::shared_ptr<FakeRemoteSession> play()
    {
        rig.player.setPlaying(true);
        const std::shared_ptr<FakeRemoteSession> session = rig.session();
        if (session) {
            session->reportConnected();
            session->moveTo(KSTRemoteSession::State::Playing);
        }
        return session;
    }

    PlayerRig rig;
    KSTPlaylist playlist;
    TestWindow window;
};

class TestScriptingTarget final : public KSTScriptingTarget
{
public:
    explicit TestScriptingTarget(KSTUserDefaults &defaults)
        : m_defaults(defaults)
    {
    }

    // The window actions and requests, in order: "playPause", "stop", "goBack", "goForward", "open",
    // "showCurrentWindow", "requestQuit".
    QStringList actions;
    QList<QList<QUrl>> openedURLs;

    // A new window, which becomes current.
    TestPlayerWindow &newWindow()
    {
        m_windows.push_back(std::make_unique<TestPlayerWindow>(m_defaults));
        makeCurrent(m_windows.back().get());
        return *m_windows.back();
    }
    void makeCurrent(TestPlayerWindow *window)
    {
        m_current = window;
        emit currentPlayerChanged();
    }
    // Closes the window: its player stops; the last window opened before it becomes current.
    void closeWindow(TestPlayerWindow &window)
    {
        window.rig.player.stop();
        std::erase_if(m_windows, [&](const auto &open) { return open.get() == &window; });
        makeCurrent(m_windows.empty() ? nullptr : m_windows.back().get());
    }
    TestPlayerWindow *current() const { return m_current; }
    size_t windowCount() const { return m_windows.size(); }

    KSTMoviePlayer *currentPlayer() const override { return m_current ? &m_current->rig.player : nullptr; }
    KSTPlaylist *currentPlaylist() const override { return m_current ? &m_current->playlist : nullptr; }

    void playPause() override
    {
        actions << QStringLiteral("playPause");
        if (m_current && m_current->playlist.count() > 0)
            m_current->rig.player.togglePlay();
    }
    void stop() override
    {
        actions << QStringLiteral("stop");
        if (m_current)
            m_current->rig.player.stop();
    }
    void goBack() override
    {
        actions << QStringLiteral("goBack");
        if (m_current && m_current->playlist.canGoBack())
            m_current->playlist.goBack();
    }
    void goForward() override
    {
        actions << QStringLiteral("goForward");
        if (m_current && m_current->playlist.canSelectNext())
            m_current->playlist.goForward();
    }
    void openURLs(const QList<QUrl> &urls) override
    {
        actions << QStringLiteral("open");
        openedURLs << urls;
        if (!m_current)
            newWindow();
    }
    void showCurrentWindow() override
    {
        actions << QStringLiteral("showCurrentWindow");
        if (!m_current)
            newWindow();
    }
    void requestQuit() override { actions << QStringLiteral("requestQuit"); }

private:
    KSTUserDefaults &m_defaults;
    std::vector<std::unique_ptr<TestPlayerWindow>> m_windows;
    TestPlayerWindow *m_current = nullptr;
};
