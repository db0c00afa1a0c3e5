#pragma once

// Making, filling and launching the processes of the external tools.

#include "util/KSTProcess.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

// A new, unlaunched process for the tool `name` in `toolsFolder` (empty: the application's tools folder).
std::shared_ptr<KSTProcess> nv_taskWithLaunchPath(const QString &name, const QString &toolsFolder = {});

// Appends each element: numbers as their decimal text, anything else as its text.
void nv_addArguments(KSTProcess &task, const QVariantList &arguments);
void nv_addArgument(KSTProcess &task, const QString &argument);
// Formats one argument with printf conventions, always with '.' as the decimal separator.
void nv_addArgumentWithFormat(KSTProcess &task, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Splits at every whitespace or line-break character and appends every piece, empty ones included
// (two blanks in a row give an empty argument).
void nv_addArgumentsFromString(KSTProcess &task, QStringView arguments);

// Standard output and standard error, or none for both when the process could not be launched.
using NVTaskOutputBlock = std::function<void(const std::optional<QByteArray> &standardOutput,
                                             const std::optional<QByteArray> &standardError)>;

// Launches the task with both outputs collected and, once it has exited and its outputs have ended (or its
// time-out, if it has one, has ended the wait), calls `block` on the main thread, exactly once, unless `context`
// has been destroyed by then. A termination handler already on the task runs first. A failed launch logs a
// warning and gives (none, none). Call it on the main thread; it does not wait for the process.
void nv_launchWithMainThreadCompletion(const std::shared_ptr<KSTProcess> &task, const QObject *context,
                                       NVTaskOutputBlock block);

// "<launch path> <arguments joined by blanks>", for log lines.
QString nv_commandLineDescription(const KSTProcess &task);
