#pragma once

#include <QObject>

#include <memory>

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

// A single owner's pointer that releases with deleteLater().
template <class T>
using KSTDeleteLaterPtr = std::unique_ptr<T, KSTDeleteLater>;
