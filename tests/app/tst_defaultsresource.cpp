#include "app/KSTShippedDefaults.h"
#include "util/KSTUserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

// The defaults shipped inside the executable are a readable dictionary; user settings still win over them.
class TestDefaultsResource : public QObject
{
    Q_OBJECT

private slots:
    void bundledDefaultsRegister()
    {
        QTemporaryDir config;
        KSTUserDefaults defaults(config.filePath(QStringLiteral("Kestro.ini")));
        // What the programs' start checks ask: nothing before the registration, everything after it.
        QVERIFY(!KSTShippedDefaults::areRegisteredIn(defaults));
        defaults.registerDefaults({{QStringLiteral("KSTEnableMediaKeys"), true}});
        QVERIFY(!KSTShippedDefaults::areRegisteredIn(defaults));
        QVERIFY(KSTShippedDefaults::registerIn(defaults));
        QVERIFY(KSTShippedDefaults::areRegisteredIn(defaults));
        QVERIFY(defaults.contains(QStringLiteral("KSTEnableMediaKeys")));
        QVERIFY(defaults.boolValue(QStringLiteral("KSTReplacePlaylistWhenOpeningFiles")));
        // Building a segmenting command requires it.
        QVERIFY(defaults.contains(QStringLiteral("KSTTranscodeWithHDSettingsPixelThreshold")));
        // Logging's own keys stay unset, so that absent means "errors and warnings, every context on".
        for (const char *key : {"LogLevel", "LogNetwork", "LogAirplay", "LogEncoding"})
            QVERIFY(!defaults.contains(QString::fromLatin1(key)));
        defaults.setValue(QStringLiteral("KSTEnableMediaKeys"), false);
        QVERIFY(!defaults.boolValue(QStringLiteral("KSTEnableMediaKeys")));
    }
};

QTEST_GUILESS_MAIN(TestDefaultsResource)
#include "tst_defaultsresource.moc"
