#include "ui/drop/NVDragDelegationButton.h"

NVDragDelegationButton::NVDragDelegationButton(QWidget *parent)
    : QPushButton(parent)
    , m_delegation(new NVDragDelegation(*this))
{
}
