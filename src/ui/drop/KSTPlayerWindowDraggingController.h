#pragma once

#include "ui/drop/KSTDraggingPromptPresenter.h"
#include "ui/drop/KSTPlayerWindowDraggingDelegate.h"
#include "ui/drop/NVDraggingDestinationDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class KSTPlaylist;
class KSTRemoteDevice;
class KSTRemoteDevicesController;
class KSTUserDefaults;
class QMimeData;

// Files dropped on a player window (on the player pane, or on the drawer beside its table): decides whether a
// drag is taken, keeps the pane's prompt and image up to date while it moves (the placeholder on an empty
// playlist, else the dragging-information overlay) and opens the dropped movies and subtitles through the
// delegate, Alt inverting whether the playlist is replaced. Rows dragged inside this window are refused; rows
// from another window arrive as files. Only a drag that will be taken is invited to drop: over a refused one the
// pane stays as it is at rest.
//
// Threads: main thread only. The delegate of both root views; the playlist, the device list, the presenter and
// the delegate belong to the window and are held weakly; the settings outlive it. Made and owned by the window
// controller (a QObject child).
class KSTPlayerWindowDraggingController final : public QObject, public NVDraggingDestinationDelegate
{
    Q_OBJECT

public:
    using ModifierSource = std::function<Qt::KeyboardModifiers()>;

    KSTPlayerWindowDraggingController(KSTPlaylist &playlist, KSTRemoteDevicesController *devices,
                                      const KSTUserDefaults &defaults, QObject *parent = nullptr);

    void setDelegate(KSTPlayerWindowDraggingDelegate *delegate) { m_delegate.reset(delegate); }
    // Shows the current prompt at once, and after every change.
    void setPresenter(KSTDraggingPromptPresenter *presenter);
    // The keyboard state read for the prompt between drag events (default: the application's).
    void setModifierSource(ModifierSource source) { m_modifiers = std::move(source); }
    // Tells the rows dragged inside this window (from the drawer's table) by their data, which Qt hands unchanged
    // to every drop within the process. Without it no drag counts as this window's own.
    using OwnDragTest = std::function<bool(const QMimeData &data)>;
    void setOwnDragTest(OwnDragTest test) { m_ownDrag = std::move(test); }

    bool isDragging() const { return m_dragging; }
    // Whether a drag of `data` is taken: not rows dragged inside this window; else with a movie, or a subtitle
    // while the playlist has items. Counts the drag's movies and subtitles for the prompt.
    bool dragOperation(const QMimeData &data);

    void viewDragEntered(QWidget &view, QDragEnterEvent &event) override;
    void viewDragMoved(QWidget &view, QDragMoveEvent &event) override;
    void viewDragLeft(QWidget &view, QDragLeaveEvent &event) override;
    void viewDropped(QWidget &view, QDropEvent &event) override;
    void viewPeriodicDraggingUpdate(QWidget &view) override;

private:
    // Takes the decision on the drag of the current event, for the prompt.
    bool decide(const QMimeData *data);
    // A drag is over the window and will be taken.
    bool offersDrop() const { return m_dragging && m_dragTaken; }
    void updatePromptForDragging();
    QString itemName() const;
    bool onlySubtitles() const { return m_movieCount == 0 && m_subtitleCount > 0; }
    bool shouldReplacePlaylist() const;
    QString placeholderPrompt(const std::shared_ptr<KSTRemoteDevice> &device) const;
    static QString placeholderImage(const std::shared_ptr<KSTRemoteDevice> &device);

    QPointer<KSTPlaylist> m_playlist;
    QPointer<KSTRemoteDevicesController> m_devices;
    const KSTUserDefaults &m_defaults;
    KSTWeakDelegate<KSTPlayerWindowDraggingDelegate> m_delegate;
    KSTWeakDelegate<KSTDraggingPromptPresenter> m_presenter;
    ModifierSource m_modifiers;
    OwnDragTest m_ownDrag;
    // Alt as the last drag event had it.
    bool m_altPressed = false;
    bool m_dragging = false;
    bool m_dragTaken = false;
    qsizetype m_movieCount = 0;
    qsizetype m_subtitleCount = 0;
};
