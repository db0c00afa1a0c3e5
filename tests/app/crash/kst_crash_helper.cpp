// Launches as the application does (crash layer first, then logging), logs one line and then, by its argument:
// "segv" writes to a page it may not touch, "abort" aborts, "start" ends normally, "build-id" prints the
// executable's build-id or "(null)".
#include "app/KSTAppLogging.h"
#include "app/crash/KSTCodeDirectoryHash.h"
#include "app/crash/KSTCrashMarker.h"
#include "util/KSTLog.h"
#include "util/KSTRollingFileSink.h"
#include "util/KSTUserDefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "build-id") {
        std::printf("%s\n", qPrintable(KSTCodeDirectoryHash::ofMainExecutable().value_or(QStringLiteral("(null)"))));
        return 0;
    }
    const QString crashFolder = KSTCrashMarker::defaultFolder();
    KSTCrashMarker::collectPreviousRun(crashFolder,
                                       KSTRollingFileSink::logFilesNewestFirst(KSTRollingFileSink::defaultFolder()));
    if (!KSTCrashMarker::arm(crashFolder))
        return 2;
    QCoreApplication application(argc, argv);
    KSTUserDefaults defaults(QDir::temp().filePath(QStringLiteral("kst_crash_helper.ini")));
    KSTAppLogging::setupLogging(defaults);
    // An error is written before the call returns, so the line is in the file before anything crashes.
    KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "crash helper running: %s", mode.constData());
    if (mode == "segv") {
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char *>(page) = 1;
    } else if (mode == "abort") {
        std::abort();
    }
    return 0;
}
