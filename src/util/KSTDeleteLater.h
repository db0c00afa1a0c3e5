#pragma once

#include <QObject>

// The deleter of owners that may drop a QObject from inside one of its own calls, callbacks or signals: the
// object goes with deleteLater(), once whatever is running on it has returned. Owners cut the object off (its
// delegate, its connections) before they drop it, so that nothing it does meanwhile reaches them. Use it on the
// object's own thread.
struct KSTDeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
