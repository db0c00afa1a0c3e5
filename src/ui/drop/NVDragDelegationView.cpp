#include "ui/drop/NVDragDelegationView.h"

NVDragDelegationView::NVDragDelegationView(QWidget *parent)
    : QWidget(parent)
    , m_delegation(new NVDragDelegation(*this))
{
}
