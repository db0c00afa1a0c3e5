#pragma once

// Logging for every library of the application.
//
//   KST_LOG_INFO(KSTLogContextNetwork, this, "served %s in %.1f s", qUtf8Printable(path), seconds);
//
// The global level mask is tested before anything is formatted, so a silent log site costs one atomic load.
// The mask stays 0 until the application's logging set-up raises it; until then every site is silent.
// Each line starts with the logging object's address ("0x… | "); pass nullptr where there is no object.
// Errors are written synchronously (every sink has the line, and all earlier lines, when the call returns);
// everything else is queued for the writer thread.

#include <atomic>

class QString;

enum KSTLogFlag : unsigned {
    KSTLogFlagError = 1,
    KSTLogFlagWarning = 2,
    KSTLogFlagInfo = 4,
    KSTLogFlagDebug = 8,
    KSTLogFlagVerbose = 16,
};

inline constexpr unsigned KSTLogLevelOff = 0;
inline constexpr unsigned KSTLogLevelErrorsAndWarnings = 3;
inline constexpr unsigned KSTLogLevelDebug = 15;
inline constexpr unsigned KSTLogLevelAll = 31;

inline constexpr int KSTLogContextGeneral = 0;
inline constexpr int KSTLogContextNetwork = 1;
inline constexpr int KSTLogContextAirplay = 2;
inline constexpr int KSTLogContextEncoding = 3;
inline constexpr int KSTLogContextFFmpeg = 4;
inline constexpr int KSTLogContextChromecast = 5;
// Messages of Qt itself; like every context above 5 it prints no label.
inline constexpr int KSTLogContextQt = 100;

namespace KSTLog {

// The process-wide level mask every log site tests first.
inline std::atomic<unsigned> globalLevel{KSTLogLevelOff};

inline bool isEnabled(unsigned flag)
{
    return (globalLevel.load(std::memory_order_relaxed) & flag) != 0;
}

// Formats "<object> | <format…>" and hands it to the shared logger. Call through the macros below.
void formatted(unsigned flag, int context, const char *file, int line, const void *object, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

// Same for text that is already formatted (lines of a tool's stderr, Qt's own messages).
void text(unsigned flag, int context, const char *file, int line, const void *object, const QString &text);

} // namespace KSTLog

#define KST_LOG_AT_FLAG(flag, context, object, ...)                                                                    \
    do {                                                                                                               \
        if (KSTLog::isEnabled(flag))                                                                                   \
            KSTLog::formatted(flag, context, __FILE_NAME__, __LINE__, static_cast<const void *>(object), __VA_ARGS__); \
    } while (0)

// KST_LOG_xxx(context, object, printf-format, arguments…)
#define KST_LOG_ERROR(context, object, ...) KST_LOG_AT_FLAG(KSTLogFlagError, context, object, __VA_ARGS__)
#define KST_LOG_WARN(context, object, ...) KST_LOG_AT_FLAG(KSTLogFlagWarning, context, object, __VA_ARGS__)
#define KST_LOG_INFO(context, object, ...) KST_LOG_AT_FLAG(KSTLogFlagInfo, context, object, __VA_ARGS__)
#define KST_LOG_DEBUG(context, object, ...) KST_LOG_AT_FLAG(KSTLogFlagDebug, context, object, __VA_ARGS__)
#define KST_LOG_VERBOSE(context, object, ...) KST_LOG_AT_FLAG(KSTLogFlagVerbose, context, object, __VA_ARGS__)
