#include "media/KSTURLReferenceNotifier.h"

#include <QCoreApplication>

KSTURLReferenceNotifier &KSTURLReferenceNotifier::shared()
{
    static KSTURLReferenceNotifier *const notifier = [] {
        auto *object = new KSTURLReferenceNotifier;
        object->moveToThread(QCoreApplication::instance()->thread());
        return object;
    }();
    return *notifier;
}
