#pragma once

// The parts a player window controller makes for its window, found the way the window holds them: among the
// controller's own children or the window's widgets, by class (a window has one of each).

#include "ui/KSTPlayerWindowController.h"

#include <QWidget>
#include <QtGlobal>

template <class Part>
Part &partOf(const KSTPlayerWindowController &window)
{
    Part *part = window.findChild<Part *>(QString(), Qt::FindDirectChildrenOnly);
    if (!part)
        part = window.window()->findChild<Part *>();
    if (!part)
        qFatal("The window has no %s", Part::staticMetaObject.className());
    return *part;
}
