/*
 * Builds the device picker's content: a stacked layout holding a one-column table fed by
 * KSTRemoteDevicesTableModel, and a searching page with a spinner. The popover's aboutToShow and
 * hidden signals start and stop the connections to the device list. While connected, a list change
 * picks the page and resizes the content, and a selection change reloads the model's accessories
 * and reselects the matching row. A row the user picks goes to the selection controller, then the
 * popover closes. m_showingSelection marks selections this code makes itself, so they are not
 * taken for the user's choices.
 */
#include "ui/devices/KSTRemoteDevicesViewController.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTRemoteDeviceSelectionController.h"
#include "playback/KSTRemoteDevicesController.h"
#include "ui/common/KSTPopover.h"
#include "ui/common/KSTProgressSpinner.h"
#include "ui/devices/KSTRemoteDevicesTableModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

KSTRemoteDevicesViewController::KSTRemoteDevicesViewController(KSTRemoteDevicesController &remoteDevices,
                                                               KSTRemoteDeviceSelectionController &selectionController,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_remoteDevices(&remoteDevices)
    , m_selectionController(&selectionController)
    , m_model(new KSTRemoteDevicesTableModel(remoteDevices, this))
    , m_tableView(new QTableView(this))
    , m_searchingView(new QWidget(this))
    , m_throbber(new KSTProgressSpinner(m_searchingView))
{
    // The same font measures the names in remoteDevicesDidChange, so the computed width matches
    // what the table draws.
    QFont font = QApplication::font();
    font.setPointSizeF(NamePointSize);

    m_tableView->setObjectName(QStringLiteral("remoteDevicesTable"));
    m_tableView->setModel(m_model);
    m_tableView->setFont(font);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setMinimumSectionSize(1);
    // Each row is fixed at RowHeight plus IntercellSpacing, 24 pixels, the same sum
    // remoteDevicesDidChange multiplies for the content height.
    m_tableView->verticalHeader()->setDefaultSectionSize(RowHeight + IntercellSpacing);
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->setShowGrid(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setTextElideMode(Qt::ElideMiddle);
    QPalette palette = m_tableView->palette();
    palette.setColor(QPalette::Highlight, AccentColor);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    m_tableView->setPalette(palette);
    // Selections made by the code arrive here too; m_showingSelection tells them apart from the
    // user's.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KSTRemoteDevicesViewController::tableSelectionDidChange);
    // A reset drops the table's selection: it shows the list's again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &KSTRemoteDevicesViewController::showSelectedDevice);

    m_searchingView->setObjectName(QStringLiteral("searchingView"));
    m_searchingView->setFixedSize(SearchingViewSize);
    auto *searching = new QVBoxLayout(m_searchingView);
    searching->addWidget(m_throbber, 0, Qt::AlignHCenter);
    auto *label = new QLabel(tr("Looking for Devices…"), m_searchingView);
    label->setAlignment(Qt::AlignCenter);
    searching->addWidget(label);

    // The stack is this widget's layout; remoteDevicesDidChange casts layout() back to
    // QStackedLayout, so no other layout may replace it.
    auto *stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_tableView);
    stack->addWidget(m_searchingView);
    // The table, added first, is the current page until a list change says otherwise.
    showSelectedDevice();
}

void KSTRemoteDevicesViewController::setPopover(KSTPopover *popover)
{
    // Cuts every connection from the old popover, so a replaced popover no longer starts or stops
    // the observations.
    if (m_popover)
        disconnect(m_popover, nullptr, this, nullptr);
    m_popover = popover;
    if (!popover)
        return;
    connect(popover, &KSTPopover::aboutToShow, this, &KSTRemoteDevicesViewController::popoverWillShow);
    connect(popover, &KSTPopover::hidden, this, &KSTRemoteDevicesViewController::popoverWillClose);
}

void KSTRemoteDevicesViewController::popoverWillShow()
{
    // Clearing first keeps a repeated aboutToShow from connecting each signal twice.
    popoverWillClose();
    if (!m_remoteDevices)
        return;
    m_observations << connect(m_remoteDevices, &KSTRemoteDevicesController::devicesChanged, this,
                              &KSTRemoteDevicesViewController::remoteDevicesDidChange);
    m_observations << connect(m_remoteDevices, &KSTRemoteDevicesController::selectedDeviceChanged, this,
                              &KSTRemoteDevicesViewController::selectionDidChange);
    // Changes made while hidden were not followed, so the size, the page and the check mark are
    // brought up to date now.
    remoteDevicesDidChange();
    selectionDidChange();
}

void KSTRemoteDevicesViewController::popoverWillClose()
{
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        disconnect(observation);
    m_observations.clear();
}

void KSTRemoteDevicesViewController::remoteDevicesDidChange()
{
    if (!m_remoteDevices)
        return;
    const KSTRemoteDevicesController::Devices &devices = m_remoteDevices->devices();
    QSize size = SearchingViewSize;
    auto *stack = static_cast<QStackedLayout *>(layout());
    if (devices.empty()) {
        m_throbber->startAnimation();
        stack->setCurrentWidget(m_searchingView);
    } else {
        m_throbber->stopAnimation();
        stack->setCurrentWidget(m_tableView);
        const QFontMetricsF metrics(m_tableView->font());
        // The widest name, at least MinimumNameWidth: names of 100 and 160 pixels give 160, and
        // ceil plus HorizontalPadding gives a width of 210.
        double width = MinimumNameWidth;
        for (const auto &device : devices)
            width = std::max(width, metrics.horizontalAdvance(device->name()));
        // Three devices give 3 × 24 = 72 pixels of height; twenty give 8.5 × 24 = 204, with half a
        // row showing at the bottom.
        const double rows = std::min(double(devices.size()), MaximumVisibleRows);
        size =
            QSize(int(std::ceil(width)) + HorizontalPadding, int(std::lround((RowHeight + IntercellSpacing) * rows)));
    }
    if (m_popover)
        m_popover->setContentSize(size);
    else
        setFixedSize(size);
}

void KSTRemoteDevicesViewController::selectionDidChange()
{
    m_model->reloadData();
    showSelectedDevice();
}

void KSTRemoteDevicesViewController::showSelectedDevice()
{
    if (!m_remoteDevices)
        return;
    const KSTRemoteDevicesController::Devices &devices = m_remoteDevices->devices();
    // The selected device is compared with the list's entries; none, or one not in the list,
    // clears the table's selection.
    const auto found = std::find(devices.begin(), devices.end(), m_remoteDevices->selectedDevice());
    // Raised around the code's own selection so tableSelectionDidChange neither re-selects the
    // device nor closes the popover.
    m_showingSelection = true;
    if (found == devices.end())
        m_tableView->clearSelection();
    else
        m_tableView->selectRow(int(found - devices.begin()));
    m_showingSelection = false;
}

void KSTRemoteDevicesViewController::tableSelectionDidChange()
{
    if (m_showingSelection || !m_remoteDevices)
        return;
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    // A click on empty space selects no row and chooses nothing.
    if (rows.isEmpty())
        return;
    // A row past the end of the list as it is now chooses nothing.
    const size_t row = size_t(rows.first().row());
    const KSTRemoteDevicesController::Devices &devices = m_remoteDevices->devices();
    if (row >= devices.size())
        return;
    // The copied shared pointer keeps the device alive while selectDevice runs.
    const std::shared_ptr<KSTRemoteDevice> device = devices[row];
    if (m_selectionController)
        m_selectionController->selectDevice(device);
    // Refreshes at once instead of waiting for the list's selection signal, which arrives only
    // while observations run.
    selectionDidChange();
    if (m_popover)
        m_popover->close();
}
