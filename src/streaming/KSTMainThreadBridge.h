#pragma once

// Hands work from a server thread to the main thread and waits for its answer.
//
// callSync runs a function on the main thread and returns its result; callAsync runs a function there that
// starts work and hands it a completion, then waits for that completion (from any thread). Both wait up to a
// deadline, after which they throw KSTBridgeTimedOut: a busy main thread never holds a server thread for longer.
// A callSync function the main thread has not started by then never runs (so it may refer to the caller's frame);
// one it has started is waited for to its end.
// cancel() (main thread) wakes every waiter, now and later, with KSTBridgeCancelled: the server is going away
// and what it waited for may be gone; work not yet started on the main thread never runs.
// An exception thrown on the main thread comes back to the waiter and is rethrown there.
// Waiting on the main thread would wait for itself: calling either on the main thread raises
// KSTInternalInconsistencyException.

#include "streaming/KSTBridgeCancelled.h"
#include "streaming/KSTBridgeTimedOut.h"
#include "streaming/KSTHLSServerDataSource.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KSTMainThreadBridge final
{
public:
    KSTMainThreadBridge();

    template <typename Result>
    Result callSync(const std::function<Result()> &function, std::chrono::milliseconds timeout)
    {
        std::optional<Result> result;
        // The function runs only while this call still waits: a call that was cancelled, or given up before it
        // started, never starts, so writing into this frame is safe.
        run([&] { result = function(); }, timeout);
        return std::move(*result);
    }

    // Starts `function` on the main thread and waits for the completion it is given, at most `timeout`.
    // Nothing, or the completion dropped uncalled, gives a Missing answer.
    KSTHLSData callAsync(std::function<void(KSTHLSDataCompletion)> function, std::chrono::milliseconds timeout);

    void cancel();

private:
    struct Shared;
    struct Call;

    void run(const std::function<void()> &function, std::chrono::milliseconds timeout);
    static void assertNotOnMainThread();

    std::shared_ptr<Shared> m_shared;
};
