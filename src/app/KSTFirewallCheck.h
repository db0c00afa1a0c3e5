#pragma once

#include "app/NVFirewallDetection.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class KSTUserDefaults;

// The launch's firewall check and its warning. The answer is a judgement (rules may be unreadable, the port is
// random), so the warning never quits: "Continue" closes it, "Open Firewall Settings" (only when a settings tool
// is installed) starts that tool, and "Do not show this message again" stores `KSTSuppressFirewallWarning`,
// after which no check runs at all.
//
// Main thread only. Made by the application at launch; owns its detection and its alert; the settings belong to
// the application and must outlive this object.
class KSTFirewallCheck final : public QObject
{
    Q_OBJECT

public:
    KSTFirewallCheck(KSTUserDefaults &defaults, NVFirewallDetection::Options options, QObject *parent = nullptr);
    ~KSTFirewallCheck() override;

    // Starts the check unless the user silenced the warning; a blocking answer shows the warning.
    void checkFirewallStatus();
    // The warning, with `finding` as its last line; modal to nothing, so the windows stay usable behind it.
    void showFirewallAlert(const QString &finding);

    // The warning while it is shown.
    QMessageBox *alert() const { return m_alert; }

signals:
    // The check's answer, whether or not a warning followed.
    void checked(const NVFirewallDetection::Result &result);

private:
    KSTUserDefaults &m_defaults;
    NVFirewallDetection m_detection;
    QPointer<QMessageBox> m_alert;
};
