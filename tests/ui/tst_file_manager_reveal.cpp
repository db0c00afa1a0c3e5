// Showing files in the file manager over a real session bus: a small service owning
// org.freedesktop.FileManager1 in this process records ShowItems (or refuses it); without it, or when it
// refuses, the first file's folder is opened through the desktop services.

#include "OpenedURLs.h"
#include "ui/drawer/KSTFileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The file manager's side of ShowItems.
class FileManagerService final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool refuse = false;
    QList<QStringList> shown;
    QStringList startupIds;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no window"));
            return;
        }
        shown << uris;
        startupIds << startupId;
    }
};

} // namespace

class TestFileManagerReveal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void showItems_data()
    {
        QTest::addColumn<QString>("service"); // "records", "refuses", "none" or "no bus"
        QTest::addColumn<bool>("folderOpened");

        QTest::newRow("the file manager shows the files") << "records" << false;
        QTest::newRow("the file manager refuses: the folder") << "refuses" << true;
        QTest::newRow("no file manager: the folder") << "none" << true;
        QTest::newRow("no session bus: the folder") << "no bus" << true;
    }

    void showItems()
    {
        QFETCH(QString, service);
        QFETCH(bool, folderOpened);
        QDBusConnection bus = QDBusConnection::sessionBus();
        FileManagerService manager;
        manager.refuse = service == QLatin1String("refuses");
        const QString name = QStringLiteral("org.freedesktop.FileManager1");
        const QString path = QStringLiteral("/org/freedesktop/FileManager1");
        const bool registers = service == QLatin1String("records") || service == QLatin1String("refuses");
        if (registers) {
            QVERIFY(bus.registerObject(path, &manager, QDBusConnection::ExportScriptableSlots));
            QVERIFY(bus.registerService(name));
        }
        m_opened.urls.clear();
        // Names that need encoding in a URI.
        const QList<QUrl> files{QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("a movie.mkv"))),
                                QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("Kühe #2.mp4")))};

        KSTFileManagerReveal::showItems(service == QLatin1String("no bus") ? QDBusConnection(QString()) : bus, files);
        if (folderOpened) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.urls.size(), 1, 10000);
            QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(m_folder.path()));
            QVERIFY(manager.shown.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, 10000);
            const QStringList expected{files[0].toString(QUrl::FullyEncoded), files[1].toString(QUrl::FullyEncoded)};
            QCOMPARE(manager.shown.first(), expected);
            QVERIFY(manager.shown.first().first().contains(QLatin1String("a%20movie.mkv")));
            QCOMPARE(manager.startupIds, QStringList{QString()});
            // Our answer reaches the caller before the bus answers a later call: after that round trip the
            // caller has its success, and opens nothing.
            QVERIFY(bus.interface()->isServiceRegistered(name).value());
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QVERIFY(m_opened.urls.isEmpty());
        }

        if (registers) {
            QVERIFY(bus.unregisterService(name));
            bus.unregisterObject(path);
        }
    }

private:
    QTemporaryDir m_folder;
    OpenedURLs m_opened;
};

QTEST_MAIN(TestFileManagerReveal)
#include "tst_file_manager_reveal.moc"
