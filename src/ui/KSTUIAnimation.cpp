#include "ui/KSTUIAnimation.h"

#include <QPointer>
#include <QPropertyAnimation>

namespace {

bool animationsEnabled = true;

} // namespace

bool KSTUIAnimation::enabled()
{
    return animationsEnabled;
}

void KSTUIAnimation::setEnabled(bool enabled)
{
    animationsEnabled = enabled;
}

void KSTUIAnimation::animate(QObject *object, const QByteArray &property, double target, int milliseconds,
                             bool animated)
{
    // The running animation is found through the object, so a new change always replaces the old one.
    const QByteArray key = "_kst_animation_" + property;
    if (auto *running = object->property(key.constData()).value<QPointer<QPropertyAnimation>>().data())
        running->stop();
    if (!animated || !animationsEnabled) {
        object->setProperty(property.constData(), target);
        return;
    }
    auto *animation = new QPropertyAnimation(object, property, object);
    animation->setDuration(milliseconds);
    animation->setEndValue(target);
    object->setProperty(key.constData(), QVariant::fromValue(QPointer<QPropertyAnimation>(animation)));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
