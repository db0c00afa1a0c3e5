#include "app/KSTFirewallCheck.h"

#include "app/KSTAppSettingsKeys.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

KSTFirewallCheck::KSTFirewallCheck(KSTUserDefaults &defaults, NVFirewallDetection::Options options, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_detection(std::move(options))
{
}

KSTFirewallCheck::~KSTFirewallCheck()
{
    delete m_alert;
}

void KSTFirewallCheck::checkFirewallStatus()
{
    if (m_defaults.boolValue(KSTAppSettingsKeys::SuppressFirewallWarning))
        return;
    m_detection.checkFirewallBlockingMainBundle([this](const NVFirewallDetection::Result &result) {
        switch (result.verdict) {
        case NVFirewallDetection::Verdict::Blocking:
            KST_LOG_WARN(KSTLogContextGeneral, this, "Firewall: %s", qUtf8Printable(result.finding));
            showFirewallAlert(result.finding);
            break;
        case NVFirewallDetection::Verdict::Unknown:
            KST_LOG_INFO(KSTLogContextGeneral, this, "Firewall: could not tell whether receivers can connect");
            break;
        case NVFirewallDetection::Verdict::NotBlocking:
            break;
        }
        emit checked(result);
    });
}

void KSTFirewallCheck::showFirewallAlert(const QString &finding)
{
    if (m_alert)
        return;
    auto *alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestro"),
                                  tr("Your computer's firewall settings prevent you from using Kestro."));
    alert->setInformativeText(tr("To use Kestro, change your computer's firewall settings. Kestro must be enabled to "
                                 "accept incoming network connections.")
                              + QLatin1Char('\n') + finding);
    QPushButton *openSettings = nullptr;
    if (!NVFirewallDetection::firewallSettingsTool().isEmpty())
        openSettings = alert->addButton(tr("Open Firewall Settings"), QMessageBox::ActionRole);
    QPushButton *continueButton = alert->addButton(tr("Continue"), QMessageBox::AcceptRole);
    alert->setDefaultButton(continueButton);
    alert->setEscapeButton(continueButton);
    alert->setCheckBox(new QCheckBox(tr("Do not show this message again"), alert));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, openSettings] {
        if (alert->checkBox()->isChecked())
            m_defaults.setValue(KSTAppSettingsKeys::SuppressFirewallWarning, true);
        if (openSettings && alert->clickedButton() == openSettings)
            NVFirewallDetection::openFirewallPreferences();
    });
    m_alert = alert;
    alert->open();
}
