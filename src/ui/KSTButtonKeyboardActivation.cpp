#include "ui/KSTButtonKeyboardActivation.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace {

bool isActivationKey(const QKeyEvent &event)
{
    if (event.modifiers() & ~Qt::KeypadModifier)
        return false;
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

} // namespace

KSTButtonKeyboardActivation::KSTButtonKeyboardActivation(QAbstractButton *button)
    : QObject(button)
    , m_button(button)
{
    button->installEventFilter(this);
}

void KSTButtonKeyboardActivation::install(QAbstractButton *button)
{
    new KSTButtonKeyboardActivation(button);
}

bool KSTButtonKeyboardActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_button)
        return false;
    if (event->type() == QEvent::ShortcutOverride && isActivationKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // Space presses and releases the button as the button does it; Return and Enter click it at once.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isActivationKey(*key) && key->key() != Qt::Key_Space) {
            if (!key->isAutoRepeat())
                m_button->click();
            return true;
        }
    }
    return false;
}
