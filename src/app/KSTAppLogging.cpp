/*
 * Builds the system and file formatters from the settings and installs both sinks and Qt's message
 * handler. It keeps the file sink in a mutex-guarded global, so report code can read the log files
 * later through persistentLogger.
 */
#include "app/KSTAppLogging.h"

#include "app/KSTAppSettingsKeys.h"
#include "util/KSTLog.h"
#include "util/KSTLogFileReader.h"
#include "util/KSTLogger.h"
#include "util/KSTSyslogSink.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace {

std::mutex persistentMutex;
// Stays null until setupLogging has run; persistentLogger returns that null.
std::shared_ptr<KSTRollingFileSink> persistent; // guarded by persistentMutex

void routeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Also the flag for any message type the switch does not list.
    unsigned flag = KSTLogFlagDebug;
    switch (type) {
    case QtDebugMsg:
        flag = KSTLogFlagDebug;
        break;
    case QtInfoMsg:
        flag = KSTLogFlagInfo;
        break;
    case QtWarningMsg:
        flag = KSTLogFlagWarning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        flag = KSTLogFlagError; // synchronous, so a fatal message is on disk before Qt aborts
        break;
    }
    // Checked before KSTLog::text so disabled messages cost nothing more. Qt leaves context.file
    // null when it records no context, and "Qt" stands in as the file then.
    if (KSTLog::isEnabled(flag))
        KSTLog::text(flag, KSTLogContextQt, context.file ? context.file : "Qt", context.line, nullptr, text);
}

} // namespace

KSTLogFormatter KSTAppLogging::systemLogFormatter(const KSTUserDefaults &defaults)
{
    KSTLogFormatter formatter;
    formatter.logLevel = KSTLogLevelErrorsAndWarnings;
    formatter.showNetworkLogging = true;
    formatter.showAirplayLogging = true;
    formatter.showEncodingLogging = true;
    // Each setting is read only when stored: an unset "LogNetwork" keeps true rather than reading
    // false.
    if (defaults.contains(KSTAppSettingsKeys::LogLevel))
        formatter.logLevel = unsigned(defaults.integerValue(KSTAppSettingsKeys::LogLevel));
    if (defaults.contains(KSTAppSettingsKeys::LogNetwork))
        formatter.showNetworkLogging = defaults.boolValue(KSTAppSettingsKeys::LogNetwork);
    if (defaults.contains(KSTAppSettingsKeys::LogAirplay))
        formatter.showAirplayLogging = defaults.boolValue(KSTAppSettingsKeys::LogAirplay);
    if (defaults.contains(KSTAppSettingsKeys::LogEncoding))
        formatter.showEncodingLogging = defaults.boolValue(KSTAppSettingsKeys::LogEncoding);
    return formatter;
}

KSTLogFormatter KSTAppLogging::fileLogFormatter(const KSTLogFormatter &systemLog)
{
    KSTLogFormatter formatter;
    // The larger of the two, so the file never logs less than the system log does. A system level
    // above KSTLogLevelDebug is kept as it is.
    formatter.logLevel = std::max(systemLog.logLevel, KSTLogLevelDebug);
    formatter.showNetworkLogging = true;
    formatter.showAirplayLogging = true;
    formatter.showEncodingLogging = true;
    formatter.includeTimestamps = true;
    return formatter;
}

void KSTAppLogging::setupLogging(const KSTUserDefaults &defaults, const QString &folder)
{
    // Runs after the application object exists, since qAddPostRoutine ties the handler's removal
    // to that object's destruction.
    setupLogging(defaults, folder, KSTLogger::shared());
    // The shared log ends with the application object; Qt's messages after it go to Qt's own handler again.
    qAddPostRoutine([] { qInstallMessageHandler(nullptr); });
}

std::shared_ptr<KSTRollingFileSink> KSTAppLogging::setupLogging(const KSTUserDefaults &defaults, const QString &folder,
                                                                KSTLogger &logger)
{
    // The global mask lets everything through; from now on only the sinks' formatters filter.
    KSTLog::globalLevel = KSTLogLevelAll;
    const KSTLogFormatter systemLog = systemLogFormatter(defaults);
    logger.addSink(std::make_shared<KSTSyslogSink>(systemLog));
    auto file = std::make_shared<KSTRollingFileSink>(folder, fileLogFormatter(systemLog),
                                                     KSTRollingFileSink::Options{300, 2, 4 * 1024 * 1024});
    logger.addSink(file);
    {
        std::lock_guard lock(persistentMutex);
        // Replaced on each call, so the latest set-up's file is the one reports read.
        persistent = file;
    }
    // Installed last, once both sinks exist, so Qt's messages have somewhere to go from the first
    // one.
    qInstallMessageHandler(routeQtMessage);
    return file;
}

std::shared_ptr<KSTRollingFileSink> KSTAppLogging::persistentLogger()
{
    std::lock_guard lock(persistentMutex);
    return persistent;
}

QString KSTAppLogging::persistentLogFilesContentWithMaxSize(qsizetype maxCharacters)
{
    const auto logger = persistentLogger();
    // Before set-up there is no file sink, and the result is an empty string.
    return logger ? KSTLogFileReader::contentOfFiles(logger->logFilesNewestFirst(), maxCharacters) : QString();
}
