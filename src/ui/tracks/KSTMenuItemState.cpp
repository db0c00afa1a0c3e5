#include "ui/tracks/KSTMenuItemState.h"

#include <QAction>
#include <QIcon>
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
    action->setCheckable(true);
    action->setChecked(state == KSTMenuItemState::On);
    action->setProperty(StateProperty, QVariant::fromValue(state));
    // The icon column is where a mixed item shows its dash; the check column stays empty for it.
    action->setIcon(state == KSTMenuItemState::Mixed ? dashIcon() : QIcon());
}

KSTMenuItemState KSTMenuItemStates::of(const QAction *action)
{
    const QVariant state = action->property(StateProperty);
    return state.isValid() ? state.value<KSTMenuItemState>() : KSTMenuItemState::Off;
}
