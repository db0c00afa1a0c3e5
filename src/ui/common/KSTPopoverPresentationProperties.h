#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

// Where a popover of the player window appears: anchored at a rectangle of a view, on one of its edges.
struct KSTPopoverPresentationProperties
{
    // The anchor's edge the popover opens at when it fits on the screen there, else at the opposite one.
    enum class Edge { Left, Bottom, Right, Top };

    QRect positioningRect;             // in the view's coordinates
    QPointer<QWidget> positioningView; // the anchor; weak
    Edge preferredEdge = Edge::Top;
};
