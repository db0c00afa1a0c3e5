// The key stores as one table per store (in memory, the 0600 file), and the file store's guards.
#include "airplay/keychain/KSTFileKeyStore.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"

#include "support/capturing_log_sink.h"
#include "support/key_store_checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns 64 bytes (6 from the hex string plus 58 bytes of 0x01), mixing zero and high-bit bytes,
// so a round trip through the store shows it keeps arbitrary bytes rather than text.
QByteArray binaryValue()
{
    return QByteArray::fromHex("00ff10ef7f80") + QByteArray(58, '\x01');
}

// Reads the permission bits of a path for comparison with octal literals such as 0600.
mode_t modeOf(const QString &path)
{
    // Zero-initialised, so if stat fails the mode reads as 0 and matches no expected mode.
    struct stat status
    {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // The 07777 mask drops the file-type bits from st_mode, so a regular file with mode 0100600
    // compares equal to 0600.
    return status.st_mode & 07777;
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Builds a fresh store for one data row. Each file store gets its own path from m_counter, so
    // rows never share a file: the first file row uses kestro-0, the next kestro-1.
    std::unique_ptr<KSTKeyStore> makeStore(const QString &kind)
    {
        if (kind == "memory")
            return std::make_unique<KSTMemoryKeyStore>();
        return std::make_unique<KSTFileKeyStore>(m_dir.path() + "/kestro-" + QString::number(m_counter++));
    }
    // Only file stores advance this, after their path is built.
    int m_counter = 0;

private slots:
    void itemTable_data()
    {
        QTest::addColumn<QString>("store");
        QTest::newRow("in memory") << "memory";
        QTest::newRow("file") << "file";
    }
    // The same shared item checks run on both kinds of store, so the file store must behave as the
    // in-memory table does.
    void itemTable()
    {
        QFETCH(QString, store);
        std::unique_ptr<KSTKeyStore> keys = makeStore(store);
        checkKeyStoreItems(*keys);
    }

    // The inner scope destroys the first store before the second opens the folder, so the read can
    // only succeed from what was written to disk.
    void fileStoreIsPrivateAndSurvivesARestart()
    {
        const QString folder = m_dir.path() + "/private";
        {
            KSTFileKeyStore store(folder);
            QVERIFY(store.set("svc", "acct", binaryValue()));
            QCOMPARE(modeOf(folder), mode_t(0700));
            QCOMPARE(modeOf(store.filePath()), mode_t(0600));
        }
        KSTFileKeyStore again(folder);
        QCOMPARE(again.get("svc", "acct"), binaryValue());
        // Only the final file may remain in the folder after the writes.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"keychain.cbor"}); // no temporary left
    }

    void fileStoreRefusesFilesOthersCanReach_data()
    {
        QTest::addColumn<int>("mode");
        // Another owner's uid is used only with mode 0600, so that row tests ownership alone.
        QTest::addColumn<int>("owner"); // -1: ours
        QTest::newRow("0644") << 0644 << -1;
        QTest::newRow("0640") << 0640 << -1;
        QTest::newRow("another owner") << 0600 << 65534;
    }
    void fileStoreRefusesFilesOthersCanReach()
    {
        QFETCH(int, mode);
        QFETCH(int, owner);
        const QString folder = m_dir.path() + "/guard-" + QTest::currentDataTag();
        KSTFileKeyStore store(folder);
        QVERIFY(store.set("svc", "acct", QByteArray("secret")));
        QCOMPARE(::chmod(QFile::encodeName(store.filePath()).constData(), mode_t(mode)), 0);
        // chown to another uid needs privilege; without it the row is skipped rather than failed.
        // gid_t(-1) leaves the group unchanged.
        if (owner >= 0 && ::chown(QFile::encodeName(store.filePath()).constData(), uid_t(owner), gid_t(-1)) != 0)
            QSKIP("chown needs root");
        KSTError error;
        // Reads and writes alike are refused with KSTKeychainUnavailableError once the file is
        // reachable by others or owned by someone else.
        QVERIFY(!store.get("svc", "acct", &error));
        QCOMPARE(error.code(), KSTKeychainUnavailableError);
        QVERIFY(!store.set("svc", "acct", QByteArray("new"), &error));
        QCOMPARE(error.code(), KSTKeychainUnavailableError);
    }

    void fileStoreRefusesASymlink()
    {
        const QString folder = m_dir.path() + "/link";
        QDir().mkpath(folder);
        KSTFileKeyStore elsewhere(m_dir.path() + "/target");
        QVERIFY(elsewhere.set("svc", "acct", QByteArray("secret")));
        // keychain.cbor becomes a link to a valid store file elsewhere, so the read below fails
        // because of the link, not because the target is unreadable.
        QVERIFY(QFile::link(elsewhere.filePath(), folder + "/keychain.cbor"));
        KSTFileKeyStore store(folder);
        QVERIFY(!store.get("svc", "acct"));
    }

    void malformedFileIsMovedAside()
    {
        const QString folder = m_dir.path() + "/malformed";
        KSTFileKeyStore store(folder);
        QVERIFY(store.set("svc", "acct", QByteArray("x")));
        QFile file(store.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not cbor at all");
        file.close();
        // Capture starts only after the garbage is written, so the log reflects just the two reads
        // below.
        const auto log = CapturingLogSink::install();
        KSTError error;
        QVERIFY(!store.get("svc", "acct", &error));
        // An unparsable file is reported as item-not-found, not unavailable: it is moved aside and
        // the store carries on empty.
        QCOMPARE(error.code(), KSTKeychainItemNotFoundError);
        QVERIFY(!store.get("svc", "other"));
        const QString text = log->text();
        log->uninstall();
        // The second get finds no file to move, so the message appears once. The moved file keeps
        // the original bytes, and a later set starts a new file.
        QCOMPARE(text.count("Moved the keychain file"), 1); // moved once; the store then starts empty
        const QStringList aside = QDir(folder).entryList({"keychain.cbor.bad-*"});
        QCOMPARE(aside.size(), 1);
        QFile moved(folder + '/' + aside.first());
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("not cbor at all"));
        QVERIFY(store.set("svc", "acct", QByteArray("y")));
        QCOMPARE(store.get("svc", "acct"), QByteArray("y"));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
