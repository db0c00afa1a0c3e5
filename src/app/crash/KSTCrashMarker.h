#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The crash layer at launch. A marker file stays empty while the application runs; a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) writes the signal number and a backtrace into it before the process dies with
// that signal. The next launch finds the marker non-empty and keeps a pending record of the crash: the signal,
// the backtrace and the newest end of the crashed run's log, read before the new run writes any. Nothing is
// sent from here; the record waits for the user's consent (KSTCrashReporter).
//
// Launch order: `collectPreviousRun` before logging is set up, then `arm`. Main thread, once per process.
namespace KSTCrashMarker {

// How much of the crashed run's log a record keeps, in UTF-16 units.
inline constexpr qsizetype RecordedLogCharacters = 102400;

// $XDG_STATE_HOME/kestro/crash, or ~/.local/state/kestro/crash.
QString defaultFolder();

// When the last run left a non-empty marker, writes the pending record (mode 0600, replacing an older one) with
// the newest end of the log files. Answers whether it wrote one.
bool collectPreviousRun(const QString &folder, const QStringList &logFilesNewestFirst);

// Opens a fresh, empty marker (0600, closed on exec) and installs the signal handlers on an alternate stack.
// False (and no handlers) when the marker cannot be made.
bool arm(const QString &folder);

// Gives the calling thread an alternate signal stack, so that a stack overflow there is still recorded. Threads
// the application starts call it once; `arm` does it for the main thread.
void installAlternateStack();

// The pending record: "signal" (integer), "backtrace" (bytes), "log" (text), "date" and, once the user was asked
// about it, "offered" (true); none when there is none or it cannot be read.
std::optional<QVariantMap> pendingRecord(const QString &folder);
// Notes in the pending record that the user was asked, so that the next launch does not ask again; false when the
// record could not be rewritten.
bool markPendingRecordOffered(const QString &folder);
QString pendingRecordPath(const QString &folder);
void removePendingRecord(const QString &folder);

} // namespace KSTCrashMarker
