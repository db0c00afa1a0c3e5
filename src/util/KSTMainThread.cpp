#include "util/KSTMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

void KSTMainThread::post(const QObject *context, std::function<void()> fn)
{
    // A queued call to a context object goes with the object's pending events when it is destroyed.
    if (context)
        QMetaObject::invokeMethod(const_cast<QObject *>(context), std::move(fn), Qt::QueuedConnection);
}

void KSTMainThread::post(std::function<void()> fn)
{
    post(QCoreApplication::instance(), std::move(fn));
}
