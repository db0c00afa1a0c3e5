#include <QFile>
#include <QTest>

#include "media/KSTURLTypes.h"
#include "media/KSTVolumeLocality.h"

class TestURLTypes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pathExtensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("movie");
        QTest::addColumn<bool>("subtitles");
        QTest::addColumn<bool>("eyeTV");
        QTest::newRow("mkv") << "a.mkv" << true << false << false;
        QTest::newRow("MP4 upper case") << "a.MP4" << true << false << false;
        QTest::newRow("ts (two candidate types)") << "a.ts" << true << false << false;
        QTest::newRow("rmvb") << "a.rmvb" << true << false << false;
        QTest::newRow("asf") << "a.asf" << true << false << false;
        QTest::newRow("mxf") << "a.mxf" << true << false << false;
        QTest::newRow("vob") << "a.vob" << true << false << false;
        QTest::newRow("only the MIME database knows it") << "a.fli" << true << false << false;
        QTest::newRow("srt") << "a.srt" << false << true << false;
        QTest::newRow("ass") << "a.ass" << false << true << false;
        QTest::newRow("ssa") << "a.ssa" << false << true << false;
        QTest::newRow("vtt") << "a.vtt" << false << true << false;
        QTest::newRow("sub") << "a.sub" << false << true << false;
        QTest::newRow("idx") << "a.idx" << false << true << false;
        QTest::newRow("sup") << "a.sup" << false << true << false;
        QTest::newRow("eyetv") << "Show.eyetv" << false << false << true;
        QTest::newRow("text") << "a.txt" << false << false << false;
        QTest::newRow("audio") << "a.mp3" << false << false << false;
        QTest::newRow("no extension") << "mkv" << false << false << false;
    }
    void pathExtensions()
    {
        QFETCH(QString, name);
        QFETCH(bool, movie);
        QFETCH(bool, subtitles);
        QFETCH(bool, eyeTV);
        const QUrl url = QUrl::fromLocalFile("/films/" + name);
        QCOMPARE(KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::movieType()), movie);
        QCOMPARE(KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::subtitleType()), subtitles);
        QCOMPARE(KSTURLTypes::pathExtensionConformsToType(url, KSTURLTypes::eyeTVRecordingType()), eyeTV);
        QCOMPARE(KSTURLTypes::isEyeTVRecordingFileURL(url), eyeTV);
    }

    void urlKinds_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("vob");
        QTest::newRow("http") << QUrl("http://host/a.mp4") << true << false;
        QTest::newRow("HTTPS") << QUrl("HTTPS://host/a.mp4") << true << false;
        QTest::newRow("httpx") << QUrl("httpx://host/a.mp4") << false << false;
        QTest::newRow("ftp") << QUrl("ftp://host/a.mp4") << false << false;
        QTest::newRow("VOB file") << QUrl::fromLocalFile("/dvd/VTS_01_1.VOB") << false << true;
        QTest::newRow("VOB over HTTP") << QUrl("http://host/VTS_01_1.vob") << true << false;
    }
    void urlKinds()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, http);
        QFETCH(bool, vob);
        QCOMPARE(KSTURLTypes::isHTTPURL(url), http);
        QCOMPARE(KSTURLTypes::isVOBFileURL(url), vob);
    }

    void locality_data()
    {
        QTest::addColumn<qint64>("filesystemType");
        QTest::addColumn<bool>("local");
        QTest::newRow("ext4") << qint64(0xEF53) << true;
        QTest::newRow("tmpfs") << qint64(0x01021994) << true;
        QTest::newRow("btrfs") << qint64(0x9123683E) << true;
        QTest::newRow("NFS") << qint64(0x6969) << false;
        QTest::newRow("SMB") << qint64(0x517B) << false;
        QTest::newRow("SMB2") << qint64(0xFE534D42) << false;
        QTest::newRow("CIFS") << qint64(0xFF534D42) << false;
        QTest::newRow("FUSE") << qint64(0x65735546) << false;
        QTest::newRow("9P") << qint64(0x01021997) << false;
        QTest::newRow("Ceph") << qint64(0x00C36400) << false;
        QTest::newRow("AFS") << qint64(0x5346414F) << false;
        QTest::newRow("Coda") << qint64(0x73757245) << false;
    }
    void locality()
    {
        QFETCH(qint64, filesystemType);
        QFETCH(bool, local);
        QCOMPARE(KSTVolumeLocality::isLocalFilesystemType(filesystemType), local);
    }

    void localityOfRealPaths()
    {
        if (QFile::exists("/dev/shm"))
            QVERIFY(KSTVolumeLocality::isLocal(QUrl::fromLocalFile("/dev/shm"))); // tmpfs
        QVERIFY(KSTVolumeLocality::isLocal(QUrl("https://host/a.mp4")));
        QVERIFY(KSTVolumeLocality::isLocal(QUrl()));
        QVERIFY(KSTVolumeLocality::isLocal(QUrl::fromLocalFile("/no/such/path")));
    }
};

QTEST_GUILESS_MAIN(TestURLTypes)
#include "tst_urltypes.moc"
