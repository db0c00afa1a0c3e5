#include "ui/tracks/KSTMenuItemState.h"

#include <QAccessible>
#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {

const char *const StateProperty = "state";

QIcon dashIcon()
{
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.fillRect(QRectF(4, 7, 8, 2), QColor(0x80, 0x80, 0x80));
        return QIcon(pixmap);
    }();
    return icon;
}

} // namespace

void KSTMenuItemStates::set(QAction *action, KSTMenuItemState state)
{
    const bool wasChecked = action->isChecked();
    action->setCheckable(true);
    action->setChecked(state == KSTMenuItemState::On);
    // A menu tells screen readers only of its items' new names: a check that moves while the menu lives on (the
    // menu bar's keep to their movie) must be told, or a reader goes on showing the old one.
    if (wasChecked != action->isChecked() && QAccessible::isActive()) {
        QAccessible::State checked;
        checked.checked = true;
        for (QObject *object : action->associatedObjects()) {
            auto *menu = qobject_cast<QMenu *>(object);
            const int index = menu ? int(menu->actions().indexOf(action)) : -1;
            if (index < 0)
                continue;
            QAccessibleStateChangeEvent event(menu, checked);
            event.setChild(index);
            QAccessible::updateAccessibility(&event);
        }
    }
    action->setProperty(StateProperty, QVariant::fromValue(state));
    // The icon column is where a mixed item shows its dash; the check column stays empty for it.
    action->setIcon(state == KSTMenuItemState::Mixed ? dashIcon() : QIcon());
}

KSTMenuItemState KSTMenuItemStates::of(const QAction *action)
{
    const QVariant state = action->property(StateProperty);
    return state.isValid() ? state.value<KSTMenuItemState>() : KSTMenuItemState::Off;
}
