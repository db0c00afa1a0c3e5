#include "ui/KSTProgressIndicatorOverlay.h"

#include "ui/common/KSTProgressSpinner.h"

#include <QPalette>

KSTProgressIndicatorOverlay *KSTProgressIndicatorOverlay::create(QWidget *parentWindow)
{
    return parentWindow ? new KSTProgressIndicatorOverlay(parentWindow) : nullptr;
}

KSTProgressIndicatorOverlay::KSTProgressIndicatorOverlay(QWidget *parentWindow)
    : QWidget(parentWindow)
    , m_progressIndicator(new KSTProgressSpinner(this))
{
    setGeometry(parentWindow->rect());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 128));
    setPalette(palette);
    setAutoFillBackground(true);
    m_progressIndicator->setColor(Qt::white);
    m_progressIndicator->setGeometry((width() - SpinnerSize) / 2, (height() - SpinnerSize) / 2, SpinnerSize,
                                     SpinnerSize);
    m_progressIndicator->startAnimation();
    // A child widget shows with its parent unless told otherwise; this one waits for show().
    hide();
}

void KSTProgressIndicatorOverlay::showEvent(QShowEvent *event)
{
    // Above whatever the window added since the overlay was made.
    raise();
    QWidget::showEvent(event);
}
