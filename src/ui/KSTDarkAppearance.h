#pragma once

#include <QObject>
#include <QPalette>

class QWidget;

// The player window's dark look: a palette in the colours of the player's backdrop, given to the window (its
// pane, drawer and menu bar inherit it) and to the dialogs, alerts and menus made as the window's own child
// windows, which Qt would otherwise leave in the desktop's palette. A child window that set a palette of its own
// (the light device picker) keeps it.
//
// Threads: main thread only. A child of the window it dresses.
class KSTDarkAppearance final : public QObject
{
    Q_OBJECT

public:
    static QPalette palette();
    // Dresses the window and, from now on, the child windows made for it.
    static void apply(QWidget &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KSTDarkAppearance(QWidget &window);
};
