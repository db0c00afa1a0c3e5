#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QWidget;

// The sheets of one window, shown one at a time: each is a window-modal dialog opened with `open()`; one that
// comes while another is up waits until every sheet before it has ended. A sheet has ended when it finishes,
// hides or is deleted; one withdrawn before its turn is never shown.
//
// Threads: main thread only. Made by the window's controller as a child of it; the dialogs belong to their
// makers (usually children of the window), the queue only watches them.
class KSTWindowSheetQueue final : public QObject
{
    Q_OBJECT

public:
    explicit KSTWindowSheetQueue(QWidget *window, QObject *parent = nullptr);

    // Queues `sheet`; `begin` opens it when its turn comes (empty: make it window-modal on the window and
    // `open()` it).
    void present(QDialog *sheet, std::function<void()> begin = {});
    // Takes a sheet that has not been shown yet out of the queue; one already up is left alone.
    void withdraw(QDialog *sheet);

    QWidget *window() const { return m_window; }
    // The sheet that is up, or null.
    QDialog *currentSheet() const;
    // Sheets waiting for their turn.
    qsizetype waitingCount() const { return m_waiting.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Held as plain objects: a dialog being deleted is no longer a QDialog when it says so.
    struct Entry
    {
        QPointer<QObject> sheet;
        std::function<void()> begin;
    };

    void sheetDidEnd(QDialog *sheet);
    void sheetWasDestroyed(QObject *sheet);
    void beginNext();

    QPointer<QWidget> m_window;
    QPointer<QObject> m_current;
    QList<Entry> m_waiting;
    bool m_beginPending = false;
};
