#pragma once

#include <QtGlobal>

#include <memory>

class KSTError;
class KSTMoviePlayer;
class KSTRemoteDevice;

// How a movie player reports to its owner, the player window. Called on the main thread, from inside the
// player's own handling of a session report: the callee may change the player (select another movie, play,
// stop) but must not destroy it inside the call.
class KSTMoviePlayerDelegate
{
public:
    virtual ~KSTMoviePlayerDelegate() = default;

    // The movie played to its end.
    virtual void moviePlayerDidFinish(KSTMoviePlayer &player) = 0;
    // The receiver needs a password (allowRemember true: it may be stored) or the PIN it shows (false).
    virtual void moviePlayerNeedsAuthenticationForDevice(KSTMoviePlayer &player,
                                                         const std::shared_ptr<KSTRemoteDevice> &device,
                                                         bool allowRemember) = 0;
    // A failure to show to the user.
    virtual void moviePlayerDidFailWithError(KSTMoviePlayer &player, const KSTError &error) = 0;
    // The receiver's own controls paused and resumed, or resumed and paused, within 0.8 s.
    virtual void moviePlayerDidRecieveExternalPlayPausePlayChange(KSTMoviePlayer &player) { Q_UNUSED(player); }
};
