#include "app/KSTSmokeCheck.h"
#include "app/KSTStartup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    KSTStartup::prepareProcess();
    QCoreApplication app(argc, argv);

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
