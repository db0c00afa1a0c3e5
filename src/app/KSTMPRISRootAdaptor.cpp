#include "app/KSTMPRISRootAdaptor.h"

#include "app/KSTScriptingTarget.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The MimeType list of the [Desktop Entry] group; none when the file cannot be read.
QStringList desktopEntryMimeTypes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KST_LOG_WARN(KSTLogContextGeneral, nullptr, "Cannot read the desktop entry %s: %s", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        return {};
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.startsWith(QLatin1String("MimeType=")))
            return line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

} // namespace

KSTMPRISRootAdaptor::KSTMPRISRootAdaptor(KSTScriptingTarget *target, const QString &desktopEntryPath,
                                         QObject *mediaPlayerObject)
    : QDBusAbstractAdaptor(mediaPlayerObject)
    , m_target(target)
    , m_desktopEntry(QFileInfo(desktopEntryPath).completeBaseName())
    , m_supportedMimeTypes(desktopEntryMimeTypes(desktopEntryPath))
{
}

KSTMPRISRootAdaptor::~KSTMPRISRootAdaptor() = default;

// Both reply before acting: showing a window or asking whether to quit must not hold the caller's answer.
void KSTMPRISRootAdaptor::Raise()
{
    KSTMainThread::post(m_target, [target = m_target.data()] { target->showCurrentWindow(); });
}

void KSTMPRISRootAdaptor::Quit()
{
    KSTMainThread::post(m_target, [target = m_target.data()] { target->requestQuit(); });
}
