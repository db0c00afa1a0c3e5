#pragma once

class KSTError;
class KSTRemoteSession;

// How a receiver session reports back; the movie player implements it. Every call is made on the main thread
// and passes the reporting session first. The callee may retire the session inside any call (clear its
// delegate, drop it); the session must not touch its delegate again in that call once it returns.
class KSTRemoteSessionDelegate
{
public:
    virtual ~KSTRemoteSessionDelegate() = default;

    // The connection is up: `isConnected` is true and `state` 0 before the call.
    virtual void remoteSessionDidConnect(KSTRemoteSession &session) = 0;
    // The connection failed. An AirPlay session reports code 4 of its domain (no address answered) and then
    // moves to state 4.
    virtual void remoteSessionDidFailToConnect(KSTRemoteSession &session, const KSTError &error) = 0;
    // A failure after connecting; AirPlay codes 2 (password) and 3 (PIN) ask for authentication.
    virtual void remoteSessionDidReceiveError(KSTRemoteSession &session, const KSTError &error) = 0;
    // The receiver's current position in seconds.
    virtual void remoteSessionDidMoveToPosition(KSTRemoteSession &session, double seconds) = 0;
    // Playback stopped, at the end of the movie or not; reported before the session moves to state 4.
    virtual void remoteSessionDidStop(KSTRemoteSession &session, bool atEnd) = 0;
};
