#include "ui/KSTModifierKeyMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KSTModifierKeyMonitor::KSTModifierKeyMonitor(QWidget *watched)
    : m_watched(watched)
{
    qApp->installEventFilter(this);
}

KSTModifierKeyMonitor::~KSTModifierKeyMonitor()
{
    qApp->removeEventFilter(this);
}

bool KSTModifierKeyMonitor::eventFilter(QObject *object, QEvent *event)
{
    QWidget *window = m_watched->window();
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (QApplication::activeWindow() != window)
            break;
        const auto *key = static_cast<QKeyEvent *>(event);
        Qt::KeyboardModifiers modifiers = key->modifiers();
        // Some platforms report a modifier key's own event with the state from before it.
        if (key->key() == Qt::Key_Alt)
            modifiers.setFlag(Qt::AltModifier, event->type() == QEvent::KeyPress);
        emit modifiersChanged(modifiers);
        break;
    }
    case QEvent::WindowDeactivate:
        if (object == window)
            emit modifiersChanged(Qt::NoModifier);
        break;
    default:
        break;
    }
    return false;
}
