#pragma once

#include "ui/common/KSTPopoverPresentationProperties.h"

#include <QFrame>
#include <QPointer>

// A popover of the player window: a popup frame around one content widget, placed at an edge of an anchor
// rectangle of a view. It closes on a click outside (the click is not replayed, so a click on the button that
// opened it does not open it again) or when told; `aboutToShow` comes before it shows, `hidden` after it closed
// for whatever reason.
//
// Threads: main thread only. A top-level widget owned by whoever made it (the popover manager); owns its
// content widget.
class KSTPopover final : public QFrame
{
    Q_OBJECT

public:
    explicit KSTPopover(QWidget *parent = nullptr);

    // Becomes the only content, laid out without margins; the previous one is deleted.
    void setContentWidget(QWidget *content);
    // The content's fixed size; the frame follows it.
    void setContentSize(const QSize &size);
    QSize contentSize() const;

    // Shows the popover beside `properties.positioningRect` of its view at the preferred edge, or at the
    // opposite edge when the screen has no room there. Without a view it shows nothing.
    void showRelativeTo(const KSTPopoverPresentationProperties &properties);

signals:
    void aboutToShow();
    void hidden();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<QWidget> m_content;
};
