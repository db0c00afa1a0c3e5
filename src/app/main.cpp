#include "app/KSTSmokeCheck.h"
#include "util/KSTProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Before any thread starts: a child or receiver that goes away must give EPIPE, not kill the application.
    kstIgnoreSigpipe();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norva"));
    QCoreApplication::setApplicationName(QStringLiteral("kestro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays movies on AirPlay and Chromecast receivers."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption smoke(QStringLiteral("smoke"),
                                   QStringLiteral("Set up, check that the media prober runs, print one line."));
    parser.addOption(smoke);
    parser.process(app);

    if (parser.isSet(smoke))
        return KSTSmokeCheck::run(stdout, stderr);
    std::fputs(qPrintable(parser.helpText()), stderr);
    return 2;
}
