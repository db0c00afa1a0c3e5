// Every file read at start that cannot be used: one that cannot be read stays where it is, untouched; one that
// cannot be decoded is moved (or copied) aside before anything new is written; the log names it and says why.
// The files are real, with real modes; the unreadable ones are read as an unprivileged user.
#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "airplay/keychain/KSTFileKeyStore.h"
#include "app/KSTAppDelegate.h"
#include "app/KSTWindowManager.h"
#include "util/KSTUserDefaults.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlayerTestSupport;

namespace {

// Returns empty bytes when the file cannot be opened.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate makes a write to an existing path replace the file whole rather than overwrite only its
// start.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs `work` as the user `nobody` (its user and group, no supplementary groups) when this process is root (root
// reads files of any mode), as itself otherwise. False when the identity could not be switched.
class Unprivileged
{
public:
    // The effective user and group that run() switches to.
    struct Identity
    {
        uid_t user;
        gid_t group;
    };

    // A process that is not root returns its own identity, since mode 000 already keeps it out. As
    // root it needs the nobody account; an empty result lets the caller skip the row.
    static std::optional<Identity> identity()
    {
        if (::geteuid() != 0)
            return Identity{::geteuid(), ::getegid()};
        const passwd *nobody = ::getpwnam("nobody");
        return nobody ? std::optional<Identity>(Identity{nobody->pw_uid, nobody->pw_gid}) : std::nullopt;
    }

    // With the same user the work simply runs. Otherwise it saves the supplementary groups and
    // drops them, then sets the group before the user, because once the user is no longer root the
    // group can no longer be changed. After the work it restores in reverse.
    static bool run(const Identity &identity, const std::function<void()> &work)
    {
        if (identity.user == ::geteuid()) {
            work();
            return true;
        }
        // getgroups(0, nullptr) returns the count of groups; a negative result is clamped to zero
        // so the vector size stays valid.
        std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
        if (::getgroups(int(groups.size()), groups.data()) < 0 || ::setgroups(0, nullptr) != 0
            || ::setegid(identity.group) != 0 || ::seteuid(identity.user) != 0)
            return false;
        work();
        // seteuid(0) must come first, because restoring the group and the group list needs root
        // again.
        return ::seteuid(0) == 0 && ::setegid(0) == 0 && ::setgroups(groups.size(), groups.data()) == 0;
    }
};

} // namespace

class TestDamagedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Shared by every window the tests create; made in initTestCase after the settings are
    // isolated.
    std::unique_ptr<KSTUserDefaults> m_defaults;

    // A window state as the application writes it.
    QByteArray windowState(const QString &folder)
    {
        KSTPlayerWindowEnvironment environment;
        environment.defaults = m_defaults.get();
        KSTAppDelegate delegate({}, environment);
        delegate.windowManager().setStateFolder(folder);
        delegate.windowManager().newWindow();
        delegate.windowManager().saveWindowStatesForQuit();
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.cbor")});
        const QByteArray bytes = files.isEmpty() ? QByteArray() : contents(folder + u'/' + files.first());
        QDir(folder).removeRecursively();
        return bytes;
    }

    // Builds a keychain body in CBOR with one item, whose key joins the service and the account
    // around a \x1f character and whose value is "secret". The rows use version 1 as the good
    // sample and version 2 as the unknown one.
    static QByteArray keychain(int version)
    {
        QCborMap items;
        items.insert(QStringLiteral("svc\x1f"
                                    "acct"),
                     QByteArray("secret"));
        QCborMap root;
        root.insert(QStringLiteral("version"), version);
        root.insert(QStringLiteral("items"), items);
        return root.toCborValue().toCbor();
    }

    // Reads the file of that kind in `folder` as the application does at start, then writes something new.
    void readAndWrite(const QString &kind, const QString &folder)
    {
        if (kind == QLatin1String("window state")) {
            KSTPlayerWindowEnvironment environment;
            environment.defaults = m_defaults.get();
            KSTAppDelegate delegate({}, environment);
            delegate.windowManager().setStateFolder(folder);
            delegate.windowManager().restorePlayerWindows();
            // Makes sure a window exists after a failed restore, so the save that follows writes a
            // fresh state into the folder.
            delegate.windowManager().ensurePlayerWindowPresence();
            delegate.windowManager().saveWindowStatesForQuit();
        } else if (kind == QLatin1String("keychain")) {
            KSTFileKeyStore store(folder);
            // The read of the existing item loads the file and checks it; the set then writes a
            // new item.
            store.get(QStringLiteral("svc"), QStringLiteral("acct"));
            store.set(QStringLiteral("svc"), QStringLiteral("other"), QByteArray("new"));
        } else {
            KSTUserDefaults settings(folder + QStringLiteral("/Kestro.ini"));
            // Called here so that the settings' read warning, which the test expects, is logged
            // during this run.
            settings.logReadProblem();
            settings.setValue(QStringLiteral("New"), 1);
            settings.sync();
        }
    }

    // The name each reader looks for in its folder; copies put aside are matched as this name plus
    // ".bad-*".
    static QString fileName(const QString &kind)
    {
        if (kind == QLatin1String("window state"))
            return QStringLiteral("saved.cbor");
        return kind == QLatin1String("keychain") ? QStringLiteral("keychain.cbor") : QStringLiteral("Kestro.ini");
    }

private slots:
    void initTestCase()
    {
        isolateSettings(m_root);
        m_defaults = makeDefaults(m_root.filePath(QStringLiteral("settings.ini")));
    }

    void cleanupTestCase() { m_defaults.reset(); }

    void damagedFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("logged"); // the warning's words beside the file's name

        // Built from a real save, so the truncated row cuts a genuine state file in half.
        const QByteArray state = windowState(m_root.filePath(QStringLiteral("sample")));
        QVERIFY(!state.isEmpty());
        const QByteArray good = keychain(1);
        QTest::newRow("window state, truncated") << "window state" << state.left(state.size() / 2) << false << "aside";
        QTest::newRow("window state, not CBOR")
            << "window state" << QByteArray("\xff\xfe garbage", 10) << false << "aside";
        QTest::newRow("window state, unknown format") << "window state"
                                                      << QByteArray("\xa1\x66"
                                                                    "format\x18\x63",
                                                                    10)
                                                      << false << "aside";
        QTest::newRow("window state, mode 000") << "window state" << state << true << "could not be read";
        // Three bytes short of the good keychain.
        QTest::newRow("keychain, truncated") << "keychain" << good.left(good.size() - 3) << false << "aside";
        QTest::newRow("keychain, unknown version") << "keychain" << keychain(2) << false << "aside";
        // The mode 000 rows hold good bytes, so the only problem is opening the file; each kind
        // logs its own words for it.
        QTest::newRow("keychain, mode 000") << "keychain" << good << true << "Cannot open";
        QTest::newRow("settings, not INI")
            << "settings" << QByteArray("[General\nRecent=\"/movies/a.mkv\n") << false << "kept as";
        QTest::newRow("settings, mode 000")
            << "settings" << QByteArray("[General]\nRecent=/movies/a.mkv\n") << true << "could not be read";
    }

    void damagedFile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, unreadable);
        QFETCH(QString, logged);
        // Readable rows run as the current identity; only unreadable rows need a switch, and only
        // when the process is root.
        const std::optional<Unprivileged::Identity> user = unreadable
            ? Unprivileged::identity()
            : std::optional<Unprivileged::Identity>(Unprivileged::Identity{::geteuid(), ::getegid()});
        if (!user)
            QSKIP("No unprivileged user to read the file as");
        // One folder per row, named after the data tag with spaces turned into underscores, so
        // rows never share a file.
        const QString folder = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u'/' + fileName(kind);
        QVERIFY(write(path, bytes));
        // The folder and the file belong to the identity that will read them, with owner-only
        // modes, so mode 000 is the only thing that blocks the unreadable rows.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), user->user, user->group) == 0);
        QVERIFY(::chown(QFile::encodeName(path).constData(), user->user, user->group) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), unreadable ? 0 : 0600) == 0);

        // The unprivileged user must reach the folder.
        QVERIFY(QFile::setPermissions(m_root.path(), QFile::permissions(m_root.path()) | QFile::ExeOther));
        LogCapture log;
        // The capture starts before the switch, so warnings logged while running as the other user
        // are recorded.
        QVERIFY2(Unprivileged::run(*user, [&] { readAndWrite(kind, folder); }), "could not switch the user");

        // Only warnings naming this path count, and there must be exactly one; on failure the
        // message lists every warning.
        const QStringList warnings = log.texts(KSTLogFlagWarning).filter(path);
        QVERIFY2(warnings.size() == 1, qPrintable(log.texts(KSTLogFlagWarning).join(u'\n')));
        QVERIFY2(warnings.first().contains(logged), qPrintable(warnings.first()));
        const QStringList aside = QDir(folder).entryList({fileName(kind) + QStringLiteral(".bad-*")});
        if (unreadable) {
            // Left as it was: same bytes, same mode, nothing beside it.
            QCOMPARE(aside.size(), 0);
            struct stat status = {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            // The mask keeps only the permission bits, so the file-type bits stay out of the
            // comparison.
            QCOMPARE(status.st_mode & 07777, mode_t(0));
            QCOMPARE(contents(path), bytes);
            return;
        }
        // A file that was read but could not be used leaves exactly one copy aside, holding the
        // original bytes, whatever was written afterwards.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contents(folder + u'/' + aside.first()), bytes);
    }
};

QTEST_MAIN(TestDamagedFiles)
#include "tst_damaged_files.moc"
