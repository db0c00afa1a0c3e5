#include "ui/window/KSTWindowSheetQueue.h"

#include "util/KSTMainThread.h"

#include <QDialog>
#include <QEvent>
#include <QWidget>

KSTWindowSheetQueue::KSTWindowSheetQueue(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
}

void KSTWindowSheetQueue::present(QDialog *sheet, std::function<void()> begin)
{
    if (!sheet)
        return;
    if (!begin)
        begin = [this, sheet] {
            if (sheet->parentWidget() != m_window)
                sheet->setParent(m_window, sheet->windowFlags() | Qt::Dialog);
            sheet->setWindowModality(Qt::WindowModal);
            sheet->open();
        };
    // A sheet may be ended before its turn (a password request the device change cancelled): finished covers
    // that, since a dialog never shown gets no hide event.
    connect(sheet, &QDialog::finished, this, [this, sheet] { sheetDidEnd(sheet); });
    connect(sheet, &QObject::destroyed, this, &KSTWindowSheetQueue::sheetWasDestroyed);
    sheet->installEventFilter(this);
    m_waiting.append({sheet, std::move(begin)});
    beginNext();
}

void KSTWindowSheetQueue::withdraw(QDialog *sheet)
{
    if (sheet && sheet != m_current.data())
        sheetDidEnd(sheet);
}

QDialog *KSTWindowSheetQueue::currentSheet() const
{
    return static_cast<QDialog *>(m_current.data());
}

bool KSTWindowSheetQueue::eventFilter(QObject *watched, QEvent *event)
{
    // A spontaneous hide is the desktop's (the window minimized), not the sheet ending.
    if (event->type() == QEvent::Hide && !event->spontaneous() && m_current && watched == m_current.data())
        sheetDidEnd(static_cast<QDialog *>(watched));
    return QObject::eventFilter(watched, event);
}

void KSTWindowSheetQueue::sheetDidEnd(QDialog *sheet)
{
    sheet->removeEventFilter(this);
    disconnect(sheet, nullptr, this, nullptr);
    if (sheet == m_current.data())
        m_current = nullptr;
    m_waiting.removeIf([sheet](const Entry &entry) { return !entry.sheet || entry.sheet.data() == sheet; });
    beginNext();
}

void KSTWindowSheetQueue::sheetWasDestroyed(QObject *sheet)
{
    if (sheet == m_current.data())
        m_current = nullptr;
    m_waiting.removeIf([sheet](const Entry &entry) { return !entry.sheet || entry.sheet.data() == sheet; });
    beginNext();
}

void KSTWindowSheetQueue::beginNext()
{
    if (m_current || m_waiting.isEmpty() || m_beginPending)
        return;
    // Later, so the sheet that just ended has finished closing (and its handlers ran) before the next opens.
    m_beginPending = true;
    KSTMainThread::post(this, [this] {
        m_beginPending = false;
        if (m_current)
            return;
        while (!m_waiting.isEmpty()) {
            Entry entry = m_waiting.takeFirst();
            if (!entry.sheet)
                continue;
            m_current = entry.sheet;
            entry.begin();
            return;
        }
    });
}
