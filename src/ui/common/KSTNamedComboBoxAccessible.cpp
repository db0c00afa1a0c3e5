#include "ui/common/KSTNamedComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace {

QAccessibleInterface *makeNamedComboBoxAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String(QComboBox::staticMetaObject.className()))
        return nullptr;
    auto *comboBox = static_cast<QComboBox *>(object);
    if (comboBox->isEditable() || comboBox->accessibleName().isEmpty())
        return nullptr;
    return new KSTNamedComboBoxAccessible(comboBox);
}

} // namespace

KSTNamedComboBoxAccessible::KSTNamedComboBoxAccessible(QComboBox *comboBox)
    : QAccessibleWidget(comboBox, QAccessible::ComboBox)
{
}

void KSTNamedComboBoxAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeNamedComboBoxAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QComboBox &KSTNamedComboBoxAccessible::comboBox() const
{
    return *static_cast<QComboBox *>(widget());
}

QAccessibleInterface *KSTNamedComboBoxAccessible::list() const
{
    return QAccessible::queryAccessibleInterface(comboBox().view());
}

QString KSTNamedComboBoxAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return comboBox().currentText();
    return QAccessibleWidget::text(type);
}

QAccessible::State KSTNamedComboBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    const bool open = comboBox().view()->isVisible();
    state.expanded = open;
    state.collapsed = !open;
    return state;
}

int KSTNamedComboBoxAccessible::childCount() const
{
    return list() ? 1 : 0;
}

QAccessibleInterface *KSTNamedComboBoxAccessible::child(int index) const
{
    return index == 0 ? list() : nullptr;
}

int KSTNamedComboBoxAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child && child == list() ? 0 : -1;
}

QStringList KSTNamedComboBoxAccessible::actionNames() const
{
    return QStringList{showMenuAction(), pressAction()} << QAccessibleWidget::actionNames();
}

void KSTNamedComboBoxAccessible::doAction(const QString &actionName)
{
    if (actionName != showMenuAction() && actionName != pressAction()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (comboBox().view()->isVisible())
        comboBox().hidePopup();
    else
        comboBox().showPopup();
}
