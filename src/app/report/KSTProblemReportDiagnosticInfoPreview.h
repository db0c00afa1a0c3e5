#pragma once

#include <QString>
#include <QTemporaryDir>

// The diagnostic text (and the log it goes with) as a read-only text file for a viewer: mode 0600 in a private
// temporary folder (0700), so that no other local user reads the paths, receivers and errors it names. The
// folder and the file go with the object. Each preview makes a new file. Main thread only.
class KSTProblemReportDiagnosticInfoPreview final
{
public:
    explicit KSTProblemReportDiagnosticInfoPreview(const QString &text);

    // Empty when the file could not be written.
    const QString &temporaryFilePath() const { return m_path; }
    static QString previewItemTitle();

private:
    QTemporaryDir m_folder;
    QString m_path;
};
