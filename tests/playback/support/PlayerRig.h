#pragma once

#include "FakeClock.h"
#include "FakeRemoteSession.h"
#include "PlayerTestSupport.h"
#include "RecordingPlayerDelegate.h"
#include "TestDevice.h"

// A player with a recording delegate, a fake clock and a resolved test device.
struct PlayerRig
{
    explicit PlayerRig(KSTUserDefaults &defaults,
                       FakeRemoteSession::Preset preset = FakeRemoteSession::Preset::AirPlayLike,
                       const std::optional<QByteArray> &deviceID = QByteArray("AA:AA"))
        : player(defaults)
    {
        player.setPlaybackSessionFactory(PlayerTestSupport::loopbackSessions(defaults));
        player.setClock(clock.function());
        player.setDelegate(&delegate);
        player.setSelectionController(&delegate);
        device = TestDevice::create(QStringLiteral("Living Room"), deviceID, preset);
        device->resolveNow();
        player.setRemoteDevice(device);
    }

    std::shared_ptr<FakeRemoteSession> session() const
    {
        return std::dynamic_pointer_cast<FakeRemoteSession>(player.remoteSession());
    }

    // Plays the movie up to the start sent to a connected session (state 1); the session.
    std::shared_ptr<FakeRemoteSession> start(const KSTMoviePtr &movie)
    {
        player.setMovie(movie);
        player.setPlaying(true);
        const auto current = session();
        if (current)
            current->reportConnected();
        return current;
    }

    RecordingPlayerDelegate delegate;
    FakeClock clock;
    KSTMoviePlayer player;
    std::shared_ptr<TestDevice> device;
};
