#pragma once

#include <QDialog>

#include <memory>

class KSTAirplayDevice;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet asking for an AirPlay receiver's password, or for the code the receiver shows on its screen. OK
// hands the text to the device (`setPassword(text, remember)`), Cancel leaves the device as it was. A code is
// never remembered; a password is stored in the key store only with the remember box on, hidden or not.
//
// Made by the device (`newCredentialsSheet`) for one request of a player window, as a child of that window,
// which opens it window-modal (QDialog::open) and drops it when it finishes. Holds the device. Threads: main
// thread only.
class KSTPasswordWindowController final : public QDialog
{
    Q_OBJECT

public:
    // `failedAttempt`: the previous password or code was refused (the device already holds one); it chooses
    // the instruction text, which is fixed from then on.
    KSTPasswordWindowController(std::shared_ptr<KSTAirplayDevice> device, bool failedAttempt,
                                QWidget *parent = nullptr);

    const std::shared_ptr<KSTAirplayDevice> &device() const { return m_device; }
    bool failedAttempt() const { return m_failedAttempt; }

    QLabel *instructionLabel() const { return m_instructionLabel; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QPushButton *OKButton() const { return m_OKButton; }
    // Shown by default; the window hides it when remembering is not offered.
    QCheckBox *rememberPasswordField() const { return m_rememberPasswordField; }

private:
    void updateOutletsForFirstAttempt();
    void updateOutletsForFailedAttempt();
    void controlTextDidChange();
    void checkPassword();
    void cancel();

    const std::shared_ptr<KSTAirplayDevice> m_device;
    const bool m_failedAttempt;
    // Children of the sheet.
    QLabel *m_instructionLabel = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QPushButton *m_OKButton = nullptr;
    QCheckBox *m_rememberPasswordField = nullptr;
};
