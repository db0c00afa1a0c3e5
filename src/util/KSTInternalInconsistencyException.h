#pragma once

#include <stdexcept>

// Raised only for a broken internal invariant: a state the program's own logic can never reach. Nothing catches
// it as an expected outcome; the HTTP layer turns one into a 500 answer so that a request cannot stop the server.
class KSTInternalInconsistencyException final : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

#define KST_ASSERT(condition, text)                                                                                    \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            throw KSTInternalInconsistencyException(text);                                                             \
    } while (0)
