#pragma once

// While one exists on a thread, a failed KST_ASSERT there raises KSTInternalInconsistencyException even where a Qt
// event loop runs: for work on the main thread whose caller catches the exception before it reaches Qt (the HTTP
// server's calls through KSTMainThreadBridge, which answer 500). Lives on the stack of the thread it covers; scopes
// nest.
class KSTAssertionThrowingScope final
{
public:
    KSTAssertionThrowingScope();
    ~KSTAssertionThrowingScope();
    KSTAssertionThrowingScope(const KSTAssertionThrowingScope &) = delete;
    KSTAssertionThrowingScope &operator=(const KSTAssertionThrowingScope &) = delete;

    // Whether one exists on the calling thread.
    static bool isActive();
};
