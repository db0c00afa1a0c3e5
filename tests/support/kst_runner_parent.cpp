// Test helper: starts "/bin/sleep 60" through the process runner, prints "child <pid>", and exits without
// waiting, as an application that dies with a tool still running.

#include "util/KSTProcess.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    KSTProcess::ignoreSigpipe();
    auto process = KSTProcess::create("/bin/sleep", {"60"});
    if (process->launch() != 0)
        return 1;
    std::printf("child %d\n", int(process->processIdentifier()));
    std::fflush(stdout);
    _exit(0);
}
