#include "app/KSTAboutWindowController.h"

#include "app/KSTBuildVersion.h"
#include "ui/KSTWindowMoveHandle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KSTAboutWindowController::KSTAboutWindowController(QObject *parent)
    : QObject(parent)
    , m_window(new QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint))
{
    m_window->setWindowTitle(tr("About Kestro"));
    // Drawn in the application's look (KSTDarkAppearance), as every window is.
    m_window->setAutoFillBackground(true);

    auto *name = new QLabel(QStringLiteral("Kestro"), m_window);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.8);
    nameFont.setBold(true);
    name->setFont(nameFont);
    m_versionField =
        new QLabel(versionText(QStringLiteral(KST_SHORT_BUNDLE_VERSION), QStringLiteral(KST_BUNDLE_VERSION)), m_window);
    m_copyrightField = new QLabel(QStringLiteral(KST_COPYRIGHT), m_window);
    auto *acknowledgements = new QPushButton(tr("Acknowledgements"), m_window);
    auto *license = new QPushButton(tr("License"), m_window);
    connect(acknowledgements, &QPushButton::clicked, this, &KSTAboutWindowController::acknowledgementsRequested);
    connect(license, &QPushButton::clicked, this, &KSTAboutWindowController::licenseRequested);

    // Frameless, the window has no title bar to close it from: it carries its own Close button, the default one.
    auto *closeButton = new QPushButton(tr("&Close"), m_window);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setDefault(true);
    connect(closeButton, &QPushButton::clicked, m_window, &QWidget::close);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(acknowledgements);
    buttons->addWidget(license);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(32, 24, 32, 24);
    for (QLabel *label : {name, m_versionField, m_copyrightField}) {
        label->setAlignment(Qt::AlignHCenter);
        // Presses on the texts move the window as presses on the background do.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    layout->addSpacing(12);
    layout->addLayout(buttons);

    new KSTWindowMoveHandle(*m_window);
    // However it closes (its button, Escape, Ctrl+W, the window manager), a dialog finishes.
    connect(m_window, &QDialog::finished, this, &QObject::deleteLater);
}

KSTAboutWindowController::~KSTAboutWindowController()
{
    delete m_window.data();
}

QString KSTAboutWindowController::versionText(const QString &shortVersion, const QString &bundleVersion)
{
    return tr("%1 (%2)").arg(shortVersion, bundleVersion);
}

void KSTAboutWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
