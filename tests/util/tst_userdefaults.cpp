/*
 * Tests KSTUserDefaults, a settings store kept in an INI file, through its public calls only.
 * initTestCase points XDG_CONFIG_HOME at a temporary folder, and init gives each test a fresh
 * store on test.ini. The tests cover lookup order (user value, then registered default, then
 * nothing), the typed readers, persistence across instances, owner-only permissions, keeping an
 * unparsable file aside, delivery of the changed signal, and access from several threads. Warnings
 * are captured by a WarningSink added to the shared logger, with the global log level raised only
 * while it listens.
 */
#include "util/KSTLog.h"
#include "util/KSTLogger.h"
#include "util/KSTUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// A property list with one value of each kind the typed readers are checked against: a bool, a
// string array, an integer and a real. The malformed row reuses its first 300 bytes.
const char defaultsFixture[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>KSTEnableMediaKeys</key><true/>\n"
    "  <key>KSTPreferredLanguages</key><array><string>de</string><string>en</string></array>\n"
    "  <key>LogLevel</key><integer>7</integer>\n"
    "  <key>KSTRatio</key><real>0.5</real>\n"
    "</dict>\n"
    "</plist>\n";

// Keeps the text of every warning-flag message it is given and drops all other messages. The mutex
// guards the list, and the tests also take it before reading.
class WarningSink final : public KSTLogSink
{
public:
    void write(const KSTLogMessage &message) override
    {
        std::lock_guard lock(mutex);
        if (message.flag == KSTLogFlagWarning)
            warnings.append(message.text);
    }
    std::mutex mutex;
    QStringList warnings;
};

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write and serves as XDG_CONFIG_HOME.
    QTemporaryDir m_config;
    std::unique_ptr<KSTUserDefaults> m_defaults;

    // Returns the full path of the file, or an empty string if it cannot be opened. The QFile
    // closes when it goes out of scope, so the contents are flushed before a caller opens the
    // path.
    QString writeFile(const QString &name, const QByteArray &contents)
    {
        QFile file(m_config.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(contents);
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // This is set before any call to standardFileName, so the standard path resolves to
        // <temp>/Norva/Kestro.ini.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void init()
    {
        // The file is removed before each new store is created, so values a previous test wrote
        // never show through.
        QFile::remove(m_config.filePath(QStringLiteral("test.ini")));
        m_defaults = std::make_unique<KSTUserDefaults>(m_config.filePath(QStringLiteral("test.ini")));
    }

    void standardFileIsInTheConfigFolder()
    {
        QCOMPARE(KSTUserDefaults::standardFileName(), m_config.path() + QStringLiteral("/Norva/Kestro.ini"));
    }

    // Covers the whole lookup chain: nothing, then the registered default, then a user value that
    // overrides it and counts as set by the user, then back to the default after remove.
    void userValueThenRegisteredThenNone()
    {
        const QString key = QStringLiteral("KSTEnableConnectOnLoad");
        QVERIFY(!m_defaults->value(key).isValid());
        QVERIFY(!m_defaults->contains(key));
        m_defaults->registerDefaults({{key, true}});
        QCOMPARE(m_defaults->value(key), QVariant(true));
        QVERIFY(!m_defaults->isSetByUser(key));
        m_defaults->setValue(key, false);
        QCOMPARE(m_defaults->value(key), QVariant(false));
        QVERIFY(m_defaults->isSetByUser(key));
        m_defaults->remove(key);
        QCOMPARE(m_defaults->value(key), QVariant(true));
        QVERIFY(!m_defaults->isSetByUser(key));
    }

    // Each row gives what the four typed readers return for one stored value. "YES" and "true"
    // read as true but as integer 0. " 7" with a leading space reads as 7 and as true, and "-0.0"
    // as false. Real 7.9 truncates to integer 7, and 1e300 saturates to the qint64 maximum. Bool
    // true reads as an empty string, and a list gives every default.
    void typedReads_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<QString>("asString");

        QTest::newRow("missing") << QVariant() << false << 0ll << 0.0 << "";
        QTest::newRow("true") << QVariant(true) << true << 1ll << 1.0 << "";
        QTest::newRow("\"false\"") << QVariant("false") << false << 0ll << 0.0 << "false";
        QTest::newRow("\"NO\"") << QVariant("NO") << false << 0ll << 0.0 << "NO";
        QTest::newRow("\"0\"") << QVariant("0") << false << 0ll << 0.0 << "0";
        QTest::newRow("\"YES\"") << QVariant("YES") << true << 0ll << 0.0 << "YES";
        QTest::newRow("\"true\"") << QVariant("true") << true << 0ll << 0.0 << "true";
        QTest::newRow("\" 7\"") << QVariant(" 7") << true << 7ll << 7.0 << " 7";
        QTest::newRow("\"-0.0\"") << QVariant("-0.0") << false << 0ll << 0.0 << "-0.0";
        QTest::newRow("\"abc\"") << QVariant("abc") << false << 0ll << 0.0 << "abc";
        QTest::newRow("int 31") << QVariant(31) << true << 31ll << 31.0 << "31";
        QTest::newRow("int 0") << QVariant(0) << false << 0ll << 0.0 << "0";
        QTest::newRow("real 7.9") << QVariant(7.9) << true << 7ll << 7.9 << "7.9";
        QTest::newRow("real huge") << QVariant(1e300) << true << std::numeric_limits<qint64>::max() << 1e300
                                   << "1e+300";
        QTest::newRow("list") << QVariant(QVariantList{1}) << false << 0ll << 0.0 << "";
    }

    void typedReads()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QFETCH(QString, asString);
        const QString key = QStringLiteral("K");
        // The missing row stores nothing, so the readers see an absent key.
        if (stored.isValid())
            m_defaults->setValue(key, stored);
        QCOMPARE(m_defaults->boolValue(key), asBool);
        QCOMPARE(m_defaults->integerValue(key), asInteger);
        QCOMPARE(m_defaults->doubleValue(key), asDouble);
        QCOMPARE(m_defaults->stringValue(key), asString);
    }

    // Checks that an integer, a bool, a string list, a byte array with NUL bytes and a nested map
    // all read back the same through a second instance opened on the same file.
    void valuesSurviveTheFile()
    {
        m_defaults->setValue(QStringLiteral("LogLevel"), 16);
        m_defaults->setValue(QStringLiteral("LogNetwork"), false);
        m_defaults->setValue(QStringLiteral("KSTLanguages"), QStringList{QStringLiteral("de"), QStringLiteral("fr")});
        m_defaults->setValue(QStringLiteral("KSTBlob"), QByteArray("\0\1\2", 3));
        m_defaults->setValue(QStringLiteral("KSTMap"), QVariantMap{{QStringLiteral("a"), 1}});
        // Written from the event loop, without an explicit sync.
        QTRY_VERIFY(KSTUserDefaults(m_defaults->fileName()).isSetByUser(QStringLiteral("KSTMap")));
        KSTUserDefaults reopened(m_defaults->fileName());
        QCOMPARE(reopened.integerValue(QStringLiteral("LogLevel")), 16);
        QVERIFY(reopened.isSetByUser(QStringLiteral("LogNetwork")));
        QCOMPARE(reopened.boolValue(QStringLiteral("LogNetwork")), false);
        QCOMPARE(reopened.stringListValue(QStringLiteral("KSTLanguages")),
                 QStringList({QStringLiteral("de"), QStringLiteral("fr")}));
        QCOMPARE(reopened.dataValue(QStringLiteral("KSTBlob")), QByteArray("\0\1\2", 3));
        QCOMPARE(reopened.mapValue(QStringLiteral("KSTMap")).value(QStringLiteral("a")).toInt(), 1);
    }

    // The settings name the user's files: the user's alone, also when an older version left them readable.
    void theFileIsPrivate_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new") << false;
        QTest::newRow("left readable by an older version") << true;
    }

    // The folder starts at 0755 and, when a file exists, the file starts at 0644. After one open,
    // read, write and sync, the folder must be 0700 and the file 0600. The old value must read
    // back before the write and the new one after it.
    void theFileIsPrivate()
    {
        QFETCH(bool, existing);
        // The name ends in 1 for the existing case, which the relative path "private-1/Kestro.ini"
        // given to writeFile relies on.
        const QString folder = m_config.filePath(QStringLiteral("private-%1").arg(existing));
        const QString path = folder + QStringLiteral("/Kestro.ini");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        if (existing) {
            QVERIFY(writeFile(QStringLiteral("private-1/Kestro.ini"), "[General]\nRecent=/movies/a.mkv\n") == path);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        {
            KSTUserDefaults defaults(path);
            QCOMPARE(defaults.stringValue(QStringLiteral("Recent")),
                     existing ? QStringLiteral("/movies/a.mkv") : QString());
            defaults.setValue(QStringLiteral("Recent"), QStringLiteral("/movies/b.mkv"));
            defaults.sync();
        }
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits, so the
        // file-type bits do not affect the comparison.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QCOMPARE(KSTUserDefaults(path).stringValue(QStringLiteral("Recent")), QStringLiteral("/movies/b.mkv"));
    }

    // A file QSettings cannot parse is copied aside before the next write loses what it held; the log says so once.
    void anUndecodableFileIsKeptAside()
    {
        // The missing "]" after "[General" is what makes the file unparsable.
        const QString path = writeFile(QStringLiteral("broken.ini"), "[General\nRecent=/movies/a.mkv\n");
        auto sink = std::make_shared<WarningSink>();
        KSTLogger::shared().addSink(sink);
        KSTLog::globalLevel = KSTLogLevelAll;
        {
            KSTUserDefaults defaults(path);
            // Called twice, yet the test expects exactly one warning that names the path.
            defaults.logReadProblem();
            defaults.logReadProblem();
            defaults.setValue(QStringLiteral("New"), 1);
            defaults.sync();
        }
        KSTLogger::shared().flush();
        KSTLog::globalLevel = KSTLogLevelOff;
        KSTLogger::shared().removeAllSinks();
        // Exactly one copy matching broken.ini.bad-* must exist, and it must hold the original
        // bytes unchanged.
        const QStringList copies = QDir(m_config.path()).entryList({QStringLiteral("broken.ini.bad-*")});
        QCOMPARE(copies.size(), 1);
        QFile copy(m_config.filePath(copies.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("[General\nRecent=/movies/a.mkv\n"));
        std::lock_guard lock(sink->mutex);
        QCOMPARE(sink->warnings.filter(path).size(), 1);
    }

    // A write from the main thread emits the signal at once. Writes from another thread are
    // delivered later, so QTRY_COMPARE spins the event loop until all four have arrived, in the
    // order B then A.
    void changedOnTheObjectsThreadForEveryWrite()
    {
        QSignalSpy spy(m_defaults.get(), &KSTUserDefaults::changed);
        QList<QThread *> threads;
        // With this as the context object, the lambda runs on the test's thread, and every entry
        // it records must be the main thread.
        connect(m_defaults.get(), &KSTUserDefaults::changed, this,
                [&threads](const QString &) { threads.append(QThread::currentThread()); });

        m_defaults->setValue(QStringLiteral("A"), 1);
        QCOMPARE(spy.count(), 1); // written on the main thread: announced at once
        m_defaults->setValue(QStringLiteral("A"), 1);
        QCOMPARE(spy.count(), 2); // every write, even of the same value

        std::thread worker([this] {
            m_defaults->setValue(QStringLiteral("B"), 2);
            m_defaults->remove(QStringLiteral("A"));
        });
        worker.join();
        QTRY_COMPARE(spy.count(), 4);
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("B"));
        QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("A"));
        for (QThread *thread : threads)
            QCOMPARE(thread, QThread::currentThread());
    }

    // Four threads each write their own key 200 times and read it back. A thread stops early on
    // the first read-back that differs, so a final value of 199 on every key shows that every
    // read-back matched.
    void readsAndWritesFromManyThreads()
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this, t] {
                const QString key = QStringLiteral("T%1").arg(t);
                for (int i = 0; i < 200; ++i) {
                    m_defaults->setValue(key, i);
                    if (m_defaults->integerValue(key) != i)
                        return;
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        for (int t = 0; t < 4; ++t)
            QCOMPARE(m_defaults->integerValue(QStringLiteral("T%1").arg(t)), 199);
    }

    // Values registered from the plist read back through the typed readers, but they do not count
    // as set by the user.
    void registersFromAPropertyList()
    {
        QVERIFY(
            m_defaults->registerDefaultsFromPropertyList(writeFile(QStringLiteral("Defaults.plist"), defaultsFixture)));
        QCOMPARE(m_defaults->boolValue(QStringLiteral("KSTEnableMediaKeys")), true);
        QCOMPARE(m_defaults->integerValue(QStringLiteral("LogLevel")), 7);
        QCOMPARE(m_defaults->doubleValue(QStringLiteral("KSTRatio")), 0.5);
        QCOMPARE(m_defaults->stringListValue(QStringLiteral("KSTPreferredLanguages")),
                 QStringList({QStringLiteral("de"), QStringLiteral("en")}));
        QVERIFY(!m_defaults->isSetByUser(QStringLiteral("LogLevel")));
    }

    void aBadPropertyListRegistersNothingAndWarnsOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents"); // empty name: the file is missing
        QTest::newRow("missing") << QString() << QByteArray();
        QTest::newRow("empty") << "empty.plist" << QByteArray();
        QTest::newRow("malformed") << "bad.plist" << QByteArray(defaultsFixture).left(300);
        QTest::newRow("not a dictionary") << "array.plist"
                                          << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                                        "<string>x</string></array></plist>");
        // The explicit length keeps the bytes after the embedded NUL; the string is 12 bytes in
        // all.
        QTest::newRow("binary garbage") << "garbage.plist" << QByteArray("bplist00\xff\xfe\x00\x01", 12);
    }

    void aBadPropertyListRegistersNothingAndWarnsOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        // An empty name gives a path to absent.plist, which nothing ever writes.
        const QString path =
            name.isEmpty() ? m_config.filePath(QStringLiteral("absent.plist")) : writeFile(name, contents);

        auto sink = std::make_shared<WarningSink>();
        KSTLogger::shared().addSink(sink);
        KSTLog::globalLevel = KSTLogLevelAll;
        // Every bad input must fail to register, leave nothing behind, and log exactly one
        // warning.
        const bool registered = m_defaults->registerDefaultsFromPropertyList(path);
        KSTLogger::shared().flush();
        KSTLog::globalLevel = KSTLogLevelOff;
        KSTLogger::shared().removeAllSinks();

        QVERIFY(!registered);
        QVERIFY(!m_defaults->contains(QStringLiteral("KSTEnableMediaKeys")));
        QCOMPARE(sink->warnings.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
