#pragma once

#include "util/KSTLogFormatter.h"
#include "util/KSTRollingFileSink.h"

#include <QString>

#include <memory>

class KSTLogger;
class KSTUserDefaults;

// The application's logging set-up, the second step of launch: until it runs every log site stays silent.
// It opens the global mask to every flag and installs two sinks whose formatters then decide:
// - the system log: "LogLevel" when set (else errors and warnings); contexts network, airplay and encoding
//   switchable with "LogNetwork", "LogAirplay", "LogEncoding" (on when unset); no timestamps;
// - the rolling file log: the larger of the system log's level and 15; every context; timestamps; a new file
//   every 300 s, the newest 2 kept. It is kept as the persistent logger for problem and crash reports.
// Qt's own messages are routed into the same log (context KSTLogContextQt). Main thread, once.
namespace KSTAppLogging {

// Into the shared logger, until the application object is destroyed: then Qt's message handler is let go too.
void setupLogging(const KSTUserDefaults &defaults, const QString &folder = KSTRollingFileSink::defaultFolder());
// As above, into `logger` (tests give their own).
std::shared_ptr<KSTRollingFileSink> setupLogging(const KSTUserDefaults &defaults, const QString &folder,
                                                 KSTLogger &logger);

// The file log installed by setupLogging, or null before it.
std::shared_ptr<KSTRollingFileSink> persistentLogger();
// The newest end of the file log, at most `maxCharacters` UTF-16 units (see KSTLogFileReader).
QString persistentLogFilesContentWithMaxSize(qsizetype maxCharacters);

KSTLogFormatter systemLogFormatter(const KSTUserDefaults &defaults);
KSTLogFormatter fileLogFormatter(const KSTLogFormatter &systemLog);

} // namespace KSTAppLogging
