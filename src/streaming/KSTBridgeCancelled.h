#pragma once

#include <stdexcept>

// Thrown to a server thread waiting on the main-thread bridge when the bridge is cancelled: the server is going
// away and what it waited for may be gone.
class KSTBridgeCancelled final : public std::runtime_error
{
public:
    KSTBridgeCancelled()
        : std::runtime_error("data source released")
    {
    }
};
