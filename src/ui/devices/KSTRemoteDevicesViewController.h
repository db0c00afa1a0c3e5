#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class KSTPopover;
class KSTProgressSpinner;
class KSTRemoteDeviceSelectionController;
class KSTRemoteDevicesController;
class KSTRemoteDevicesTableModel;
class QTableView;

// The device picker, content of a player window's device popover: a one-column table of the window's device
// list with the selected row filled in the accent colour, or a searching view with a spinner while no device is
// known. While its popover shows it follows the list, taking the size the list needs (at most 8.5 rows), and
// the selection, moving the check mark. Choosing a row selects that device and closes the popover.
//
// Threads: main thread only. Owned by its popover (its parent); the device list, the selection controller and
// the popover are watched weakly.
class KSTRemoteDevicesViewController final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RowHeight = 22;
    static constexpr int IntercellSpacing = 2;
    static constexpr double MaximumVisibleRows = 8.5;
    static constexpr double MinimumNameWidth = 130;
    static constexpr int HorizontalPadding = 50;
    static constexpr double NamePointSize = 13;
    static constexpr QSize SearchingViewSize{180, 80};
    static inline const QColor AccentColor = QColor(0x2D, 0xBF, 0xFF);

    KSTRemoteDevicesViewController(KSTRemoteDevicesController &remoteDevices,
                                   KSTRemoteDeviceSelectionController &selectionController, QWidget *parent = nullptr);

    // The popover whose showing and closing start and stop the observations, and which a choice closes.
    void setPopover(KSTPopover *popover);

    QTableView *tableView() const { return m_tableView; }
    QWidget *searchingView() const { return m_searchingView; }
    KSTProgressSpinner *throbber() const { return m_throbber; }
    bool isObserving() const { return !m_observations.isEmpty(); }

    // Start and stop following the list and its selection; starting sizes and redraws at once.
    void popoverWillShow();
    void popoverWillClose();

private:
    void remoteDevicesDidChange();
    void selectionDidChange();
    void tableSelectionDidChange();
    // The table's selected row shows the list's selected device.
    void showSelectedDevice();

    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    QPointer<KSTRemoteDeviceSelectionController> m_selectionController;
    QPointer<KSTPopover> m_popover;
    KSTRemoteDevicesTableModel *m_model;
    QTableView *m_tableView;
    QWidget *m_searchingView;
    KSTProgressSpinner *m_throbber;
    QList<QMetaObject::Connection> m_observations;
    bool m_showingSelection = false;
};
