/*
 * Turns a finished command into an unlaunched process. When the command lists resources, they are
 * tied to the lifetime of the returned pointer.
 */
#include "command/KSTToolCommand.h"

#include "command/NVTaskConvenience.h"
#include "util/KSTProcess.h"

KSTToolCommand &KSTToolCommand::addWords(QStringView words)
{
    // Empty parts are kept, so "-c  copy" with two blanks gives "-c", "" and "copy".
    for (const QStringView word : words.split(u' '))
        arguments << word.toString();
    return *this;
}

std::shared_ptr<KSTProcess> KSTToolCommand::makeProcess() const
{
    auto process = nv_taskWithLaunchPath(toolName);
    process->setArguments(arguments);
    if (standardInput)
        process->setStandardInput(*standardInput);
    if (resources.empty())
        return process;
    // The caller's pointer shares ownership of the process and of the files it reads.
    struct Owner
    {
        std::shared_ptr<KSTProcess> process;
        std::vector<std::shared_ptr<const void>> resources;
    };
    auto owner = std::make_shared<Owner>(Owner{process, resources});
    // Aliasing constructor: the pointer shows the process but shares the Owner's control block, so
    // process and resources stay alive until the caller's last copy goes.
    return std::shared_ptr<KSTProcess>(owner, process.get());
}
