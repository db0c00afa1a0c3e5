#pragma once

// The one way work on other threads hands a result back to the Qt main thread.
//
// post() queues fn to run on the main thread from its event loop, never inline (also when called on the main
// thread). With a context object, the call is dropped if the context is destroyed before it runs, so a result for
// an object that is gone is never delivered; the context must live on the main thread and must still exist when
// post() is called (its owner keeps it alive until the worker that posts has been cancelled, or the poster is the
// context itself). Without one, the call is tied to the application object: use that only for calls that hold
// everything they touch. Without a QCoreApplication, fn is dropped. Callable from any thread.

#include <functional>

class QObject;

namespace KSTMainThread {
void post(const QObject *context, std::function<void()> fn);
void post(std::function<void()> fn);
} // namespace KSTMainThread
