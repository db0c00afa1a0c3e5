#include "fuzz_support.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace KSTFuzz {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

QByteArray mutate(QByteArray input, QRandomGenerator &random)
{
    const int edits = random.bounded(1, 6);
    for (int i = 0; i < edits && !input.isEmpty(); ++i) {
        switch (random.bounded(4)) {
        case 0:
            input[random.bounded(int(input.size()))] = char(random.bounded(256));
            break;
        case 1:
            input.truncate(random.bounded(int(input.size()) + 1));
            break;
        case 2:
            input.insert(random.bounded(int(input.size()) + 1), char(random.bounded(256)));
            break;
        default:
            input[random.bounded(int(input.size()))] ^= char(1 << random.bounded(8));
            break;
        }
    }
    return input;
}

QByteArray noise(qsizetype length, QRandomGenerator &random)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace KSTFuzz
