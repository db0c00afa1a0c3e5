/*
 * Builds a progress dialog lazily and shows it as a window-modal sheet over another window. The
 * text and button wirings set before the window exists are stored, and windowDidLoad applies them
 * once window() builds it; when set later, they go straight to the live widgets. beginSheet builds
 * or reuses the dialog, and endSheet only hides it. The part getters check m_window, so they
 * return null once the dialog is gone.
 */
#include "ui/common/KSTProgressDialogController.h"

#include "ui/common/KSTProgressSpinner.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KSTProgressDialogController::KSTProgressDialogController(QObject *parent)
    : QObject(parent)
{
}

KSTProgressDialogController::~KSTProgressDialogController()
{
    // Gone already when the window it was a sheet of closed for good.
    delete m_window.data();
}

void KSTProgressDialogController::setActivityDescription(const QString &text)
{
    m_activityDescription = text;
    if (m_window)
        m_activityLabel->setText(text);
}

void KSTProgressDialogController::setStopButtonTarget(QObject *target, Action action)
{
    m_stop.target = target;
    m_stop.action = std::move(action);
    if (m_window)
        wire(m_stopButton, m_stop);
}

void KSTProgressDialogController::setHelpButtonTarget(QObject *target, Action action)
{
    m_help.target = target;
    m_help.action = std::move(action);
    if (m_window)
        m_helpButton->setVisible(wire(m_helpButton, m_help));
}

bool KSTProgressDialogController::wire(QPushButton *button, ButtonWiring &wiring)
{
    // Dropping the earlier connection first keeps one click from running both an old and a new
    // action. Disconnecting a connection never made does nothing.
    QObject::disconnect(wiring.connection);
    if (!wiring.target || !wiring.action)
        return false;
    // With the target as context object, Qt drops the connection when the target is destroyed, so
    // the action never runs after its target is gone.
    wiring.connection = QObject::connect(button, &QPushButton::clicked, wiring.target, wiring.action);
    return true;
}

QDialog *KSTProgressDialogController::window()
{
    if (!m_window) {
        // Made without a parent; beginSheet gives it the covered window as parent.
        m_window = new QDialog;
        m_progressIndicator = new KSTProgressSpinner(m_window);
        m_progressIndicator->setFixedSize(m_progressIndicator->sizeHint());
        m_activityLabel = new QLabel(m_activityDescription, m_window);
        m_activityLabel->setWordWrap(true);
        // The texts name receivers, whose names come from the network.
        m_activityLabel->setTextFormat(Qt::PlainText);
        m_activityLabel->setMinimumWidth(280);
        m_stopButton = new QPushButton(tr("Stop"), m_window);
        m_helpButton = new QPushButton(tr("Help"), m_window);
        // Help never becomes the default button, so Enter does not press it.
        m_helpButton->setAutoDefault(false);

        auto *top = new QHBoxLayout;
        top->addWidget(m_progressIndicator, 0, Qt::AlignTop);
        top->addWidget(m_activityLabel, 1);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(m_helpButton);
        buttons->addStretch();
        buttons->addWidget(m_stopButton);
        auto *layout = new QVBoxLayout(m_window);
        layout->addLayout(top);
        layout->addLayout(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        windowDidLoad();
    }
    return m_window;
}

void KSTProgressDialogController::windowDidLoad()
{
    // Hidden first; the help wiring below shows it again only when both target and action are set.
    m_helpButton->hide();
    // Quitting closes it like any other window instead of waiting for it.
    m_window->setAttribute(Qt::WA_QuitOnClose, false);
    m_progressIndicator->startAnimation();
    wire(m_stopButton, m_stop);
    m_helpButton->setVisible(wire(m_helpButton, m_help));
}

KSTProgressSpinner *KSTProgressDialogController::progressIndicator() const
{
    return m_window ? m_progressIndicator : nullptr;
}

QLabel *KSTProgressDialogController::activityLabel() const
{
    return m_window ? m_activityLabel : nullptr;
}

QPushButton *KSTProgressDialogController::stopButton() const
{
    return m_window ? m_stopButton : nullptr;
}

QPushButton *KSTProgressDialogController::helpButton() const
{
    return m_window ? m_helpButton : nullptr;
}

void KSTProgressDialogController::beginSheet(QWidget *parentWindow)
{
    KST_ASSERT(parentWindow, "A sheet needs a window to cover");
    QDialog *dialog = window();
    QWidget *sheetParent = parentWindow->window();
    if (dialog->parentWidget() != sheetParent)
        dialog->setParent(sheetParent, dialog->windowFlags());
    // open() makes the dialog window-modal and returns at once; isSheetOf checks for that
    // modality.
    dialog->open();
}

void KSTProgressDialogController::endSheet()
{
    if (m_window)
        m_window->hide();
}

bool KSTProgressDialogController::isSheetOf(const QWidget *parentWindow) const
{
    return m_window && parentWindow && m_window->isVisible() && m_window->parentWidget() == parentWindow->window()
        && m_window->windowModality() == Qt::WindowModal;
}
