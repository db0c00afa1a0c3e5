#pragma once

#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QObject>
#include <QPointer>

// A weak reference to a delegate interface implemented by a QObject: it reads as null once the object is
// destroyed. Delegate operations have empty default bodies; an interface extending another is asked for
// with as<>(). Copies may be made and dropped on any thread; get() and as<>() only on the object's own thread,
// where it is destroyed.
template <class Interface>
class KSTWeakDelegate final
{
public:
    void reset(Interface *delegate)
    {
        m_object = dynamic_cast<QObject *>(delegate);
        KST_ASSERT(!delegate || m_object, "Delegates must be QObjects");
        m_interface = m_object ? delegate : nullptr;
    }
    Interface *get() const { return m_object ? m_interface : nullptr; }
    template <class Other>
    Other *as() const
    {
        return dynamic_cast<Other *>(get());
    }

private:
    QPointer<QObject> m_object;
    Interface *m_interface = nullptr;
};
