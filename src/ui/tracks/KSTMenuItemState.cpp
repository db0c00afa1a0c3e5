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

void KSTMenuItemState::set(QAction *action, int state)
{
    action->setCheckable(true);
    action->setChecked(state == On);
    action->setProperty(StateProperty, state);
    // The icon column is where a mixed item shows its dash; the check column stays empty for it.
    action->setIcon(state == Mixed ? dashIcon() : QIcon());
}

int KSTMenuItemState::of(const QAction *action)
{
    return action->property(StateProperty).toInt();
}
