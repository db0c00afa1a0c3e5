/*
 * Helpers that make tool processes, append their arguments in a locale-independent form and launch
 * them with a completion block. The block is delivered on the main thread and guarded by a context
 * object. The termination handler runs on the reaper thread and hands the collected outputs to the
 * main thread by posting. Any handler already on the task keeps running first.
 */
#include "command/NVTaskConvenience.h"

#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTToolsFolder.h"

#include <QDir>
#include <QLocale>
#include <QPointer>

#include <cstdarg>

std::shared_ptr<KSTProcess> nv_taskWithLaunchPath(const QString &name, const QString &toolsFolder)
{
    // An empty toolsFolder falls back to the application's tools folder, and the name is resolved
    // inside that folder.
    return KSTProcess::create(QDir(toolsFolder.isEmpty() ? KSTToolsFolder::path() : toolsFolder).filePath(name));
}

void nv_addArguments(KSTProcess &task, const QVariantList &arguments)
{
    QStringList texts;
    for (const QVariant &argument : arguments) {
        const int type = argument.typeId();
        // 'g' with FloatingPointShortest gives the shortest text that reads back as the same
        // value, and QString::number always writes '.' as the decimal separator, so 0.5 becomes
        // "0.5" in every locale.
        if (type == QMetaType::Double || type == QMetaType::Float) // shortest exact text, never the user's locale
            texts << QString::number(argument.toDouble(), 'g', QLocale::FloatingPointShortest);
        else
            texts << argument.toString();
    }
    task.appendArguments(texts);
}

void nv_addArgument(KSTProcess &task, const QString &argument)
{
    task.appendArguments({argument});
}

void nv_addArgumentWithFormat(KSTProcess &task, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // QString::vasprintf always formats in the C locale.
    const QString argument = QString::vasprintf(format, arguments);
    va_end(arguments);
    task.appendArguments({argument});
}

void nv_addArgumentsFromString(KSTProcess &task, QStringView arguments)
{
    // Starts with one empty piece and opens a new one at each whitespace character. Empty input
    // therefore yields a single empty argument, and a leading blank yields an empty first
    // argument.
    QStringList pieces{QString()};
    for (const QChar character : arguments) {
        if (character.isSpace())
            pieces << QString();
        else
            pieces.last() += character;
    }
    task.appendArguments(pieces);
}

QString nv_commandLineDescription(const KSTProcess &task)
{
    // Arguments are joined without quoting, so an argument containing a blank cannot be told apart
    // from two arguments; use this for log lines only.
    return task.launchPath() + ' ' + task.arguments().join(' ');
}

void nv_launchWithMainThreadCompletion(const std::shared_ptr<KSTProcess> &task, const QObject *context,
                                       NVTaskOutputBlock block)
{
    // Both outputs are collected whatever the task was set to before, because the block receives
    // both.
    task->setStandardOutput(KSTProcess::Output::Collect);
    task->setStandardError(KSTProcess::Output::Collect);
    // The reaper thread cannot know whether the context still exists: the guard, made here on the main thread,
    // is read there only.
    task->setTerminationHandler([previous = task->terminationHandler(), guard = QPointer<const QObject>(context),
                                 block = std::move(block)](const KSTProcessResult &result) {
        // The handler that was already set runs first, on the reaper thread, before anything is
        // posted.
        if (previous)
            previous(result);
        const bool launched = result.ending != KSTProcessResult::Ending::FailedToLaunch;
        // Outputs are copied into the posted closure because the result does not outlive this
        // handler.
        const auto standardOutput = launched ? std::optional(result.standardOutput) : std::nullopt;
        const auto standardError = launched ? std::optional(result.standardError) : std::nullopt;
        KSTMainThread::post([guard, block, standardOutput, standardError] {
            // The guard is read only on the main thread, where the context is destroyed, so the
            // check cannot race with destruction.
            if (guard)
                block(standardOutput, standardError);
        });
    });
    // The warning is the only extra step on failure; the block still gets (none, none) through the
    // handler's FailedToLaunch case.
    if (task->launch() != 0)
        KST_LOG_WARN(KSTLogContextGeneral, task.get(), "Failed to launch task '%s'",
                     qUtf8Printable(nv_commandLineDescription(*task)));
}
