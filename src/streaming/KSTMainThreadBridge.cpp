#include "streaming/KSTMainThreadBridge.h"

#include "util/KSTAssertionThrowingScope.h"
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTMainThread.h"

#include <QCoreApplication>
#include <QThread>

struct KSTMainThreadBridge::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false; // guarded by mutex
};

// One waiting call; every field guarded by Shared::mutex.
struct KSTMainThreadBridge::Call
{
    bool started = false;   // callSync's function began on the main thread
    bool abandoned = false; // its waiter gave up before that: it must never begin
    bool done = false;
    KSTHLSData data;
    std::exception_ptr error;

    // Stores the first outcome only and wakes the waiter.
    static void finish(Shared &shared, Call &call, KSTHLSData data, std::exception_ptr error)
    {
        {
            std::lock_guard lock(shared.mutex);
            if (call.done)
                return;
            call.done = true;
            call.data = std::move(data);
            call.error = std::move(error);
        }
        shared.changed.notify_all();
    }
};

KSTMainThreadBridge::KSTMainThreadBridge()
    : m_shared(std::make_shared<Shared>())
{
}

void KSTMainThreadBridge::assertNotOnMainThread()
{
    // The caller waits for an answer: it gets the exception (the server answers 500) rather than waiting forever.
    const KSTAssertionThrowingScope callerCatches;
    const QCoreApplication *application = QCoreApplication::instance();
    KST_ASSERT(application, "The main-thread bridge needs a running application");
    KST_ASSERT(QThread::currentThread() != application->thread(),
               "The main-thread bridge must not be waited on from the main thread");
}

void KSTMainThreadBridge::run(const std::function<void()> &function, std::chrono::milliseconds timeout)
{
    assertNotOnMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto call = std::make_shared<Call>();
    KSTMainThread::post([shared = m_shared, call, &function] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelled || call->abandoned)
                return;
            call->started = true;
        }
        try {
            // A broken invariant in the answer goes back to the waiter with the other exceptions.
            const KSTAssertionThrowingScope waiterCatches;
            function();
            Call::finish(*shared, *call, std::nullopt, nullptr);
        } catch (...) {
            Call::finish(*shared, *call, std::nullopt, std::current_exception());
        }
    });
    std::unique_lock lock(m_shared->mutex);
    const auto answered = [&] { return call->done || m_shared->cancelled; };
    if (!m_shared->changed.wait_until(lock, deadline, answered)) {
        if (!call->started) {
            call->abandoned = true;
            throw KSTBridgeTimedOut();
        }
        // Running on the main thread now: it refers to this frame, so the wait lasts until it ends.
        m_shared->changed.wait(lock, answered);
    }
    if (!call->done)
        throw KSTBridgeCancelled();
    if (call->error)
        std::rethrow_exception(call->error);
}

KSTHLSData KSTMainThreadBridge::callAsync(std::function<void(KSTHLSDataCompletion)> function,
                                          std::chrono::milliseconds timeout)
{
    assertNotOnMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto call = std::make_shared<Call>();

    // Shared by every copy of the completion: when the last copy goes without having been called, the call
    // ends with nothing instead of waiting out its deadline.
    struct DropGuard
    {
        DropGuard(std::shared_ptr<Shared> s, std::shared_ptr<Call> c)
            : shared(std::move(s))
            , call(std::move(c))
        {
        }
        DropGuard(const DropGuard &) = delete;
        ~DropGuard() { Call::finish(*shared, *call, std::nullopt, nullptr); }
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Call> call;
    };
    KSTHLSDataCompletion completion = [guard = std::make_shared<DropGuard>(m_shared, call)](KSTHLSData data) {
        Call::finish(*guard->shared, *guard->call, std::move(data), nullptr);
    };
    KSTMainThread::post([shared = m_shared, call, function = std::move(function), completion = std::move(completion)] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancelled)
                return;
        }
        try {
            const KSTAssertionThrowingScope waiterCatches;
            function(completion);
        } catch (...) {
            Call::finish(*shared, *call, std::nullopt, std::current_exception());
        }
    });

    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait_until(lock, deadline, [&] { return call->done || m_shared->cancelled; });
    if (!call->done) {
        if (m_shared->cancelled)
            throw KSTBridgeCancelled();
        throw KSTBridgeTimedOut();
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return std::move(call->data);
}

void KSTMainThreadBridge::cancel()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->cancelled = true;
    }
    m_shared->changed.notify_all();
}
