#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard focus mark of a pane: a rounded ring in the accent colour drawn around whichever of the pane's
// controls has the focus. The player pane's ring lies over the backdrop and outside the control, so the flat
// controls keep their look and a thin one (the scrubber) is ringed as clearly as a button; the drawer's lies just
// inside its table, which fills the drawer edge to edge. Hidden while the focus is elsewhere.
//
// Threads: main thread only. A child of the pane it serves; it follows the focused control as it moves.
class KSTFocusRing final : public QWidget
{
    Q_OBJECT

public:
    enum class Placement { Outside, Inside };

    explicit KSTFocusRing(QWidget *pane, Placement placement = Placement::Outside);

    // The control it rings now, or none.
    QWidget *target() const { return m_target; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *focus);
    void place();

    QPointer<QWidget> m_target;
    Placement m_placement;
};
