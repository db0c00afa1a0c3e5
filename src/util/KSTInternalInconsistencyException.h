#pragma once

#include <stdexcept>

// Raised only for a broken internal invariant: a state the program's own logic can never reach. Nothing catches
// it as an expected outcome; the HTTP layer turns one into a 500 answer so that a request cannot stop the server.
class KSTInternalInconsistencyException final : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

namespace KSTAssertion {

// What a failed KST_ASSERT does. An exception that reaches a Qt event loop ends the process, so on a thread that
// runs one (the main thread once the application runs) the broken invariant is logged and this returns; a debug
// build aborts instead. Elsewhere (worker and HTTP server threads, code run before any event loop such as a test
// function) and inside a KSTAssertionThrowingScope, it raises KSTInternalInconsistencyException.
void fail(const char *text);

} // namespace KSTAssertion

// Checks an invariant of the program's own logic, never an input (bad input is a KSTError). When it does not hold
// and KSTAssertion::fail returns, the enclosing function returns, with the value given after the text when it
// returns one: KST_ASSERT(reference, "create needs a reference", nullptr).
#define KST_ASSERT(condition, text, ...)                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            KSTAssertion::fail(text);                                                                                  \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)
