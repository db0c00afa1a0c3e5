/*
 * Asks the user for a device's password or onscreen code in a dialog. The wording depends on
 * whether this is a retry after a failed attempt and on whether the device's attributes say it is
 * PIN-protected. OK stays disabled while the field is empty. Accepting passes the text and the
 * remember choice to the device before closing; cancelling only closes with a rejected result.
 */
#include "airplay/KSTPasswordWindowController.h"

#include "airplay/KSTAirplayDevice.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A device without attributes counts as password-protected.
bool isPinProtected(const KSTAirplayDevice &device)
{
    const auto attributes = device.airPlayAttributes();
    return attributes && attributes->isPinProtected();
}

} // namespace

KSTPasswordWindowController::KSTPasswordWindowController(std::shared_ptr<KSTAirplayDevice> device, bool failedAttempt,
                                                         QWidget *parent)
    : QDialog(parent)
    , m_device(std::move(device))
    , m_failedAttempt(failedAttempt)
{
    // Every later method dereferences the device.
    KST_ASSERT(m_device, "Device not set");
    // An open sheet must not keep the application running once its windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *layout = new QVBoxLayout(this);
    m_instructionLabel = new QLabel(this);
    m_instructionLabel->setWordWrap(true);
    // The receiver's name comes from the network.
    m_instructionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_instructionLabel);
    m_passwordField = new QLineEdit(this);
    m_passwordField->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_passwordField);
    m_rememberPasswordField = new QCheckBox(tr("Remember this password"), this);
    layout->addWidget(m_rememberPasswordField);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_OKButton = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    // Nothing typed yet: OK waits for a first character.
    m_OKButton->setEnabled(false);
    connect(m_passwordField, &QLineEdit::textChanged, this, &KSTPasswordWindowController::controlTextDidChange);
    connect(buttons, &QDialogButtonBox::accepted, this, &KSTPasswordWindowController::checkPassword);
    connect(buttons, &QDialogButtonBox::rejected, this, &KSTPasswordWindowController::cancel);

    // The wording is chosen once, at construction; a new dialog is needed for the other wording.
    if (m_failedAttempt)
        updateOutletsForFailedAttempt();
    else
        updateOutletsForFirstAttempt();
}

void KSTPasswordWindowController::updateOutletsForFirstAttempt()
{
    // The device name is inserted with arg() into a label that shows plain text only.
    const QString text = isPinProtected(*m_device) ? tr("The device “%1” is protected by an onscreen code.")
                                                   : tr("The device “%1” requires a password.");
    m_instructionLabel->setText(text.arg(m_device->name()));
}

void KSTPasswordWindowController::updateOutletsForFailedAttempt()
{
    const QString text = isPinProtected(*m_device)
        ? tr("The code entered for the device “%1” is incorrect. Please try again.")
        : tr("The password entered for the device “%1” was incorrect. Please try again.");
    m_instructionLabel->setText(text.arg(m_device->name()));
}

void KSTPasswordWindowController::controlTextDidChange()
{
    // Re-checked on every edit, so deleting the last character disables OK again.
    m_OKButton->setEnabled(!m_passwordField->text().isEmpty());
}

void KSTPasswordWindowController::checkPassword()
{
    // A code is good for one pairing only; the remember box counts even when the window hid it.
    const bool remember = !isPinProtected(*m_device) && m_rememberPasswordField->isChecked();
    // The device gets the text before the dialog closes, so it already holds the password when the
    // Accepted result is seen.
    m_device->setPassword(m_passwordField->text(), remember);
    done(QDialog::Accepted);
}

void KSTPasswordWindowController::cancel()
{
    // Nothing is passed to the device on cancel.
    done(QDialog::Rejected);
}
