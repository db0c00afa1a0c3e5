#pragma once

class KSTRemoteSession;
struct KSTRemoteSessionFailure;

// How a receiver session reports back; the movie player implements it. Every call is made on the main thread
// and passes the reporting session first. The callee may retire the session inside any call (clear its
// delegate, drop it); the session must not touch its delegate again in that call once it returns.
class KSTRemoteSessionDelegate
{
public:
    virtual ~KSTRemoteSessionDelegate() = default;

    // The connection is up: `isConnected` is true and `state` State::Connected before the call.
    virtual void remoteSessionDidConnect(KSTRemoteSession &session) = 0;
    // The connection failed. An AirPlay session reports Reason::Unreachable (no address answered) and then moves
    // to State::Stopped.
    virtual void remoteSessionDidFailToConnect(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure) = 0;
    // A failure after connecting; Reason::NeedsPassword and Reason::NeedsCode ask for authentication.
    virtual void remoteSessionDidReceiveError(KSTRemoteSession &session, const KSTRemoteSessionFailure &failure) = 0;
    // The receiver's current position in seconds.
    virtual void remoteSessionDidMoveToPosition(KSTRemoteSession &session, double seconds) = 0;
    // Playback stopped, at the end of the movie or not; reported before the session moves to State::Stopped.
    virtual void remoteSessionDidStop(KSTRemoteSession &session, bool atEnd) = 0;
};
