#pragma once

#include "util/KSTError.h"

// A receiver session's failure as it reaches the movie player: why it failed, which the player acts on, and the
// error the user is shown. A plain value, copied freely.
struct KSTRemoteSessionFailure
{
    enum class Reason {
        Other,         // shown as it is
        Unreachable,   // no address of the receiver answered
        Refused,       // the receiver refused to play, or pairing with it failed
        NeedsPassword, // the receiver asks for its password
        NeedsCode,     // the receiver asks for device verification: it shows a code for the user to type
    };

    Reason reason = Reason::Other;
    KSTError error;
};
