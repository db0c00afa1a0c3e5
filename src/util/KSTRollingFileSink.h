#pragma once

#include "util/KSTLogFormatter.h"
#include "util/KSTLogSink.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Writes formatted lines to files "kestro-<sequence>-<UTC time>.log" in one folder (made mode 0700; files 0600).
// Each line goes to the file with one write, so a reader or a crash never sees half of a buffer. A new file is
// started when the current one is older than `rollingSeconds` by the messages' own time, or would grow past
// `maximumFileSize`; only the newest `maximumFiles` are kept. The first line written starts a new file.
// `write` runs on the logger's writer thread; `logFilesNewestFirst` may be called from any thread.
class KSTRollingFileSink final : public KSTLogSink
{
public:
    struct Options
    {
        int rollingSeconds = 300;
        int maximumFiles = 2;
        qint64 maximumFileSize = 4 * 1024 * 1024;
    };

    KSTRollingFileSink(QString folder, KSTLogFormatter formatter, Options options);
    ~KSTRollingFileSink() override;

    void write(const KSTLogMessage &message) override;

    QString folder() const { return m_folder; }
    QStringList logFilesNewestFirst() const { return logFilesNewestFirst(m_folder); }
    // The log files of any folder, newest first (the crash layer reads the last run's before a sink exists).
    static QStringList logFilesNewestFirst(const QString &folder);

    // $XDG_STATE_HOME/kestro/logs, or ~/.local/state/kestro/logs.
    static QString defaultFolder();

private:
    bool startNewFile(const QDateTime &now);
    void removeOldFiles() const;

    const QString m_folder;
    const KSTLogFormatter m_formatter;
    const Options m_options;

    // Writer thread only.
    int m_fd = -1;
    QDateTime m_openedAt;
    qint64 m_size = 0;
};
