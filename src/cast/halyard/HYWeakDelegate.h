#pragma once

#include <QObject>
#include <QPointer>

// A weak reference to a delegate interface implemented by a QObject: it reads as null once the object is
// destroyed. Every delegate operation is optional (empty default bodies); an interface that extends
// another is asked for with as<>(), the way a caller asks whether an operation is implemented.
template <class Interface>
class HYWeakDelegate final
{
public:
    void reset(Interface *delegate)
    {
        m_object = dynamic_cast<QObject *>(delegate);
        Q_ASSERT_X(!delegate || m_object, "HYWeakDelegate", "delegates must be QObjects");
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
