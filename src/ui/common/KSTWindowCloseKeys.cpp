/*
 * Event filters turn Escape and Ctrl+W on a top-level widget into closing it. One filter on the
 * application handles the dialogs of every window; a filter on a single window closes that window.
 * Only key presses received by the window itself are considered.
 */
#include "ui/common/KSTWindowCloseKeys.h"

#include "util/KSTInternalInconsistencyException.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

KSTWindowCloseKeys::KSTWindowCloseKeys(QObject *parent, QWidget *window)
    : QObject(parent)
    , m_window(window)
{
}

void KSTWindowCloseKeys::installOnApplication()
{
    KST_ASSERT(qApp, "The application object should exist");
    // Having no window of its own, this filter acts only on dialogs.
    qApp->installEventFilter(new KSTWindowCloseKeys(qApp, nullptr));
}

void KSTWindowCloseKeys::closeWithKeys(QWidget *window)
{
    KST_ASSERT(window && window->isWindow() && !qobject_cast<QDialog *>(window),
               "Only a window that is no dialog needs the keys");
    window->installEventFilter(new KSTWindowCloseKeys(window, window));
}

bool KSTWindowCloseKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto *window = static_cast<QWidget *>(watched);
    // A key passes from the focus up to its window only when nothing on the way took it.
    if (!window->isWindow())
        return QObject::eventFilter(watched, event);
    const QKeyCombination keys = static_cast<QKeyEvent *>(event)->keyCombination();
    const bool escape = keys == QKeyCombination(Qt::Key_Escape);
    if (!escape && keys != QKeyCombination(Qt::ControlModifier, Qt::Key_W))
        return QObject::eventFilter(watched, event);
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        if (escape)
            return QObject::eventFilter(watched, event);
        // Ctrl+W means what the dialog's Escape means.
        QKeyEvent cancel(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // This synthetic Escape also passes the application filter, which lets Escape on a dialog
        // through, so it does not loop.
        QCoreApplication::sendEvent(dialog, &cancel);
        return true;
    }
    if (window != m_window)
        return QObject::eventFilter(watched, event);
    // close() sends a close event, so the window can still refuse.
    window->close();
    return true;
}
