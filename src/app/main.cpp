#include "media/util/Process.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before any thread starts: a child or receiver that goes away must give EPIPE, not kill the application.
    kstIgnoreSigpipe();
    QCoreApplication app(argc, argv);
    std::fprintf(stderr, "usage: kestro --smoke\n");
    return 2;
}
