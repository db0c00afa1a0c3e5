#include "app/report/KSTProblemReportDiagnosticInfoPreview.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>

KSTProblemReportDiagnosticInfoPreview::KSTProblemReportDiagnosticInfoPreview(const QString &text)
{
    if (!m_folder.isValid())
        return;
    QTemporaryFile file(m_folder.filePath(QStringLiteral("KSTProblemReportDiagnosticInfoPreview.XXXXXX.txt")));
    file.setAutoRemove(false);
    // QTemporaryFile makes the file 0600; it stays so (read and write for the owner only), the viewer is read-only.
    if (!file.open() || file.write(text.toUtf8()) != text.toUtf8().size())
        return;
    m_path = file.fileName();
}

QString KSTProblemReportDiagnosticInfoPreview::previewItemTitle()
{
    return QCoreApplication::translate("KSTProblemReportDiagnosticInfoPreview", "Diagnostic Info");
}
