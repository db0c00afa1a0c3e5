#pragma once

#include <QByteArray>

class QObject;

// The player window's short property animations, with one switch for tests and screenshots: while animations
// are off every change lands at once. Main thread only.
namespace KSTUIAnimation {

// On unless turned off.
bool enabled();
void setEnabled(bool enabled);

// Moves the object's double property to `target`, over `milliseconds` when animated and animations are on,
// else at once. An animation started on a property stops the one running on it.
void animate(QObject *object, const QByteArray &property, double target, int milliseconds, bool animated);

} // namespace KSTUIAnimation
