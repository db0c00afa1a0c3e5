#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

// Where a popover of the player window appears: anchored at a rectangle of a view, on one of its edges.
struct KSTPopoverPresentationProperties
{
    // The platform's edge numbers: 0 left, 1 bottom, 2 right, 3 top (the popover opens above the anchor).
    static constexpr int MaxYEdge = 3;

    QRect positioningRect;             // in the view's coordinates
    QPointer<QWidget> positioningView; // the anchor; weak
    int preferredEdge = MaxYEdge;
};
