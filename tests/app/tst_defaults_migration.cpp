/*
 * Tests the one-time migration of old settings keys to their new names, run on a settings file
 * reread as a launch rereads it. Each row stores values and reopens the file, registers some
 * defaults, migrates, then registers the shipped defaults. It checks which new keys became set by
 * the user and with which values. It also checks that the schema version is written, that old keys
 * stay, and that a later run ignores a changed old key. A last test drives the delegate's launch
 * to show when the migration runs.
 */
#include "PlayerTestSupport.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTAppSettingsKeys.h"
#include "app/KSTKestro1to2UserDefaultsMigration.h"
#include "app/KSTUpdateChecker.h"
#include "playback/KSTPlaybackMonitor.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "util/KSTUserDefaults.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PlayerTestSupport;
using Migration = KSTKestro1to2UserDefaultsMigration;

// Kestro 1's settings carried over once, from the settings file as a launch finds it.
class TestDefaultsMigration : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Counter behind freshFile; each call gives the next numbered .ini, so no test or row reuses a
    // settings file.
    int m_files = 0;

    QString freshFile() { return m_folder.filePath(QStringLiteral("%1.ini").arg(++m_files)); }

private slots:
    void initTestCase() { isolateSettings(m_folder); }

    void migration_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QVariantMap>("registeredBefore");
        // The present keys the user now has, with their values; the others must stay unset.
        QTest::addColumn<QVariantMap>("copied");

        const QString beta = QStringLiteral("UseAppCastBetaChannel");
        const QString statistics = QStringLiteral("SubmitMovieStatistics");
        QTest::newRow("old beta YES, no statistics") << QVariantMap{{beta, true}} << QVariantMap{}
                                                     << QVariantMap{{KSTAppSettingsKeys::UseAppCastChannelBeta, true}};
        QTest::newRow("both old keys") << QVariantMap{{beta, false}, {statistics, true}} << QVariantMap{}
                                       << QVariantMap{{KSTAppSettingsKeys::UseAppCastChannelBeta, false},
                                                      {KSTPlaybackSettingsKeys::EnableUsageReporting, true}};
        // Words are read as booleans: YES is copied as true and NO as false.
        QTest::newRow("old values written as words")
            << QVariantMap{{beta, QStringLiteral("YES")}, {statistics, QStringLiteral("NO")}} << QVariantMap{}
            << QVariantMap{{KSTAppSettingsKeys::UseAppCastChannelBeta, true},
                           {KSTPlaybackSettingsKeys::EnableUsageReporting, false}};
        QTest::newRow("new user") << QVariantMap{} << QVariantMap{} << QVariantMap{};
        // A stored schema version of 1 means the migration already happened, so nothing is copied
        // although the old keys are there.
        QTest::newRow("schema 1 with old keys")
            << QVariantMap{{KSTAppSettingsKeys::UserDefaultsSchemaVersion, 1}, {beta, true}, {statistics, true}}
            << QVariantMap{} << QVariantMap{};
        // Only stored values migrate; registered ones are not the user's and copy nothing.
        QTest::newRow("old keys only registered, not stored")
            << QVariantMap{} << QVariantMap{{beta, true}, {statistics, true}} << QVariantMap{};
    }

    void migration()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVariantMap, registeredBefore);
        QFETCH(QVariantMap, copied);
        const QString file = freshFile();
        {
            // This instance is gone before the file is opened again below, as on a new launch.
            KSTUserDefaults previous(file);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                previous.setValue(it.key(), it.value());
        }
        // As the next launch finds it: read back from the file, then the shipped defaults registered.
        KSTUserDefaults defaults(file);
        defaults.registerDefaults(registeredBefore);
        Migration::executeIfNecessary(defaults);
        QVERIFY(defaults.registerDefaultsFromPropertyList(QStringLiteral(KST_SHIPPED_DEFAULTS)));

        // The version is 1 on every row, including a new user with nothing to migrate.
        QCOMPARE(defaults.integerValue(KSTAppSettingsKeys::UserDefaultsSchemaVersion), 1);
        for (const QString &key :
             {KSTAppSettingsKeys::UseAppCastChannelBeta, KSTPlaybackSettingsKeys::EnableUsageReporting}) {
            QCOMPARE(defaults.isSetByUser(key), copied.contains(key));
            // Not carried over: the shipped default (both are off).
            QCOMPARE(defaults.boolValue(key), copied.value(key, false).toBool());
        }
        // The old keys stay as they were.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QVERIFY(defaults.isSetByUser(it.key()));

        // Once migrated, a later change of an old key is not carried over again.
        defaults.setValue(QStringLiteral("UseAppCastBetaChannel"), true);
        // Writes the change to the file so the later instance reads it from there.
        defaults.sync();
        KSTUserDefaults later(file);
        Migration::executeIfNecessary(later);
        // Only rows that copied the beta key on the first run have it set; the old key's new true
        // value is not taken over.
        QCOMPARE(later.isSetByUser(KSTAppSettingsKeys::UseAppCastChannelBeta),
                 copied.contains(KSTAppSettingsKeys::UseAppCastChannelBeta));
    }

    // The launch migrates after logging is set up and before the shipped defaults are registered.
    void launchMigratesBeforeRegisteringDefaults()
    {
        const QString file = freshFile();
        {
            KSTUserDefaults previous(file);
            previous.setValue(QStringLiteral("UseAppCastBetaChannel"), true);
        }
        KSTUserDefaults defaults(file);
        QStringList log;
        KSTAppDelegate::LaunchSteps steps;
        // Each step records whether the schema version is already set when it runs. "logging 0"
        // then "Defaults 1" shows the migration ran between the two steps.
        steps.setupLogging = [&] {
            log << QStringLiteral("logging %1")
                       .arg(defaults.isSetByUser(KSTAppSettingsKeys::UserDefaultsSchemaVersion));
        };
        steps.registerDefaults = [&] {
            log << QStringLiteral("Defaults %1")
                       .arg(defaults.isSetByUser(KSTAppSettingsKeys::UserDefaultsSchemaVersion));
            defaults.registerDefaultsFromPropertyList(QStringLiteral(KST_SHIPPED_DEFAULTS));
        };
        KSTPlayerWindowEnvironment environment;
        environment.defaults = &defaults;
        KSTAppDelegate delegate(std::move(steps), environment);
        delegate.applicationWillFinishLaunching();
        QCOMPARE(log, (QStringList{"logging 0", "Defaults 1"}));
        // The shipped default is off, so true here can only come from the migrated old value.
        QVERIFY(defaults.boolValue(KSTAppSettingsKeys::UseAppCastChannelBeta));
    }
};

QTEST_MAIN(TestDefaultsMigration)
#include "tst_defaults_migration.moc"
