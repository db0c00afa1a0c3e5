#include "ui/KSTScrubberAccessible.h"

#include "ui/KSTScrubber.h"
#include "util/NVDurationFormatter.h"

#include <cmath>

namespace {

QAccessibleInterface *makeScrubberAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(KSTScrubber::staticMetaObject.className()))
        return new KSTScrubberAccessible(static_cast<KSTScrubber *>(object));
    return nullptr;
}

} // namespace

KSTScrubberAccessible::KSTScrubberAccessible(KSTScrubber *scrubber)
    : QAccessibleWidget(scrubber, QAccessible::Slider)
{
}

void KSTScrubberAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(makeScrubberAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

KSTScrubber &KSTScrubberAccessible::scrubber() const
{
    return *static_cast<KSTScrubber *>(widget());
}

void *KSTScrubberAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString KSTScrubberAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return scrubber().isEnabled() ? NVDurationFormatter::stringForTimeInterval(scrubber().doubleValue())
                                      : QString();
    return QAccessibleWidget::text(type);
}

QStringList KSTScrubberAccessible::actionNames() const
{
    return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
}

void KSTScrubberAccessible::doAction(const QString &actionName)
{
    if (actionName == increaseAction())
        scrubber().seekBy(KSTScrubber::KeyStep);
    else if (actionName == decreaseAction())
        scrubber().seekBy(-KSTScrubber::KeyStep);
    else
        QAccessibleWidget::doAction(actionName);
}

QVariant KSTScrubberAccessible::currentValue() const
{
    const double value = scrubber().doubleValue();
    return std::isnan(value) ? scrubber().minValue() : value;
}

void KSTScrubberAccessible::setCurrentValue(const QVariant &value)
{
    bool isNumber = false;
    const double seconds = value.toDouble(&isNumber);
    if (isNumber)
        scrubber().seekTo(seconds);
}

QVariant KSTScrubberAccessible::maximumValue() const
{
    return std::max(scrubber().minValue(), scrubber().maxValue());
}

QVariant KSTScrubberAccessible::minimumValue() const
{
    return scrubber().minValue();
}

QVariant KSTScrubberAccessible::minimumStepSize() const
{
    return KSTScrubber::KeyStep;
}
