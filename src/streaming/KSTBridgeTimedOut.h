#pragma once

#include <stdexcept>

// Thrown to a server thread whose wait on the main-thread bridge passed its deadline without an answer.
class KSTBridgeTimedOut final : public std::runtime_error
{
public:
    KSTBridgeTimedOut()
        : std::runtime_error("data source did not answer in time")
    {
    }
};
