// The sealed frames of a verified connection: sizes, counters, nonces and the strict frame reader.
#include "airplay/vividovuvovu/SecureFrameReader.h"
#include "airplay/vividovuvovu/SecureSession.h"

#include "../support/pairing_test_receiver.h"

#include <QTest>

using namespace vividovuvovu;

namespace {

const QByteArray kSharedSecret =
    QByteArray::fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

struct Channel
{
    std::shared_ptr<SecureSession> session = *newSecureClientSessionFromSharedKey(kSharedSecret);
    PairingTestReceiver receiver{QStringLiteral("000-00-000")};

    Channel() { receiver.startSession(kSharedSecret); }
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

// Everything the reader yields until it needs more input or fails; the error, if any, in `error`.
QByteArray drain(SecureFrameReader &reader, QString *error = nullptr)
{
    QByteArray out;
    for (;;) {
        auto frame = reader.next();
        if (!frame.ok()) {
            if (error)
                *error = frame.error().localizedDescription();
            return out;
        }
        if (!frame->has_value())
            return out;
        if ((*frame)->size() > SecureSession::kMaximumFrameLength)
            qFatal("frame over the limit");
        out += **frame;
    }
}

} // namespace

class TestSecureFrames : public QObject
{
    Q_OBJECT

private slots:
    void encryptSizesAndCounter_data()
    {
        QTest::addColumn<int>("plaintextSize");
        QTest::addColumn<int>("sealedSize");
        QTest::addColumn<int>("frames");
        QTest::newRow("empty") << 0 << 0 << 0;
        QTest::newRow("one byte") << 1 << 19 << 1;
        QTest::newRow("one full frame") << 1024 << 1042 << 1;
        QTest::newRow("one byte over") << 1025 << 1061 << 2;
        QTest::newRow("three frames") << 3000 << 3054 << 3;
    }
    void encryptSizesAndCounter()
    {
        QFETCH(int, plaintextSize);
        QFETCH(int, sealedSize);
        QFETCH(int, frames);
        Channel channel;
        const QByteArray plaintext = pattern(plaintextSize);
        const auto sealed = channel.session->Encrypt(plaintext);
        QVERIFY(sealed.ok());
        QCOMPARE(sealed->value_or(QByteArray()).size(), sealedSize);
        QCOMPARE(sealed->has_value(), sealedSize > 0);
        QCOMPARE(channel.session->EncryptCount(), std::uint64_t(frames));
        // The receiver opens them with counters 0, 1, … in its nonces and the length bytes as associated data.
        const auto opened = channel.receiver.openFrames(sealed->value_or(QByteArray()));
        QVERIFY(opened.has_value());
        QCOMPARE(opened->size(), frames);
        QCOMPARE(opened->join(), plaintext);
    }

    void noncesFollowTheCounter()
    {
        Channel channel;
        // Sealing twice the same block gives different frames: nonce 0, then 00 00 00 00 01 00 …
        const QByteArray first = **channel.session->Encrypt("same");
        const QByteArray second = **channel.session->Encrypt("same");
        QVERIFY(first != second);
        QCOMPARE(first.left(2), QByteArray::fromHex("0400"));
        // Out of order, the receiver's counters no longer match.
        QVERIFY(!channel.receiver.openFrames(second).has_value());
    }

    void decodeLength_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("length");
        QTest::newRow("05 00") << QByteArray::fromHex("0500") << 21LL;
        QTest::newRow("one byte") << QByteArray::fromHex("05") << 0LL;
        QTest::newRow("nothing") << QByteArray() << 0LL;
        QTest::newRow("ff ff, unchecked") << QByteArray::fromHex("ffff") << 65551LL;
        QTest::newRow("extra bytes ignored") << QByteArray::fromHex("000401020304") << 1040LL;
    }
    void decodeLength()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, length);
        Channel channel;
        QCOMPARE(channel.session->DecodeLength(bytes), length);
    }

    void decryptSinglePacketSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("15 bytes") << 15 << "Packet length too small -1";
        QTest::newRow("nothing") << 0 << "Packet length too small -16";
        QTest::newRow("1041 bytes") << 1041 << "Packet size too big 1025";
    }
    void decryptSinglePacketSizes()
    {
        QFETCH(int, size);
        QFETCH(QString, error);
        Channel channel;
        const auto result = channel.session->DecryptSinglePacket(QByteArray(size, 'z'));
        QCOMPARE(result.error().localizedDescription(), error);
        QCOMPARE(channel.session->DecryptCount(), std::uint64_t(0));
    }

    void emptyFrameAndDamagedFrame()
    {
        Channel channel;
        const auto empty = channel.session->DecryptSinglePacket(channel.receiver.sealEmptyFrame().mid(2));
        QVERIFY(empty.ok());
        QVERIFY(!empty->has_value());
        QCOMPARE(channel.session->DecryptCount(), std::uint64_t(1));
        // A damaged frame fails, uses its counter value, and the next frame still opens.
        const auto damaged = channel.session->DecryptSinglePacket(channel.receiver.sealDamagedFrame("lost").mid(2));
        QCOMPARE(damaged.error().localizedDescription(),
                 QStringLiteral("Data encryption failed message authentication failed"));
        QCOMPARE(channel.session->DecryptCount(), std::uint64_t(2));
        const auto next = channel.session->DecryptSinglePacket(channel.receiver.sealMessage("kept").mid(2));
        QCOMPARE(next->value_or(QByteArray()), QByteArray("kept"));
    }

    void sealsWithWriteKeyAndOpensOnlyReadKeyFrames()
    {
        Channel channel;
        // A frame sealed with the session's own sealing key does not open.
        auto other = *newSecureClientSessionFromSharedKey(kSharedSecret);
        const QByteArray ownFrame = **other->Encrypt("echo");
        QVERIFY(!channel.session->DecryptSinglePacket(ownFrame.mid(2)).ok());
        // A different secret gives keys that open nothing of this receiver's.
        auto stranger = *newSecureClientSessionFromSharedKey(QByteArray(32, '\x01'));
        QVERIFY(!stranger->DecryptSinglePacket(channel.receiver.sealMessage("x").mid(2)).ok());
    }

    // The same stream split at every byte offset into two chunks, and as one chunk, reads the same.
    void readerSplitsAnywhere()
    {
        Channel source;
        const QByteArray message = pattern(2500);
        // Sealed one statement at a time: C++ leaves the order of the operands of + open, the counters do not.
        QByteArray stream = source.receiver.sealMessage(message.left(1100));
        stream += source.receiver.sealEmptyFrame();
        stream += source.receiver.sealMessage(message.mid(1100));
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            SecureFrameReader reader(*newSecureClientSessionFromSharedKey(kSharedSecret));
            reader.append(stream.left(cut));
            QString error;
            QByteArray received = drain(reader, &error);
            reader.append(stream.mid(cut));
            received += drain(reader, &error);
            QVERIFY2(!reader.hasFailed(), qPrintable(error));
            if (received != message)
                QFAIL(qPrintable(QStringLiteral("cut at %1 read differently").arg(cut)));
        }
    }

    void readerByteByByteAndSeveralFramesPerChunk()
    {
        Channel channel;
        QByteArray stream = channel.receiver.sealMessage("first");
        stream += channel.receiver.sealMessage("second");
        stream += channel.receiver.sealMessage(pattern(1500));
        SecureFrameReader whole(*newSecureClientSessionFromSharedKey(kSharedSecret));
        whole.append(stream);
        QCOMPARE(**whole.next(), QByteArray("first"));
        QCOMPARE(**whole.next(), QByteArray("second"));
        QCOMPARE(**whole.next(), pattern(1024));
        QCOMPARE(**whole.next(), pattern(1500).mid(1024));
        QVERIFY(!whole.next()->has_value());

        SecureFrameReader trickle(*newSecureClientSessionFromSharedKey(kSharedSecret));
        QByteArray received;
        for (char byte : stream) {
            trickle.append(QByteArrayView(&byte, 1));
            received += drain(trickle);
        }
        QCOMPARE(received, "firstsecond" + pattern(1500));
    }

    void readerStopsForGood_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("error");
        Channel channel;
        channel.receiver.sealMessage("good"); // keeps the counters of the rows below in step with the stream
        QTest::newRow("damaged tag") << channel.receiver.sealDamagedFrame("evil")
                                     << "Data encryption failed message authentication failed";
        QTest::newRow("length over 1024, body never sent")
            << PairingTestReceiver::oversizeFrameHeader() << "Packet size too big 1025";
    }
    void readerStopsForGood()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, error);
        Channel channel;
        SecureFrameReader reader(channel.session);
        reader.append(channel.receiver.sealMessage("good"));
        reader.append(bad);
        QString failure;
        QCOMPARE(drain(reader, &failure), QByteArray("good"));
        QCOMPARE(failure, error);
        QVERIFY(reader.hasFailed());
        // Nothing after the failure is read, however valid.
        reader.append(channel.receiver.sealMessage("after"));
        QString again;
        QCOMPARE(drain(reader, &again), QByteArray());
        QCOMPARE(again, error);
    }
};

QTEST_GUILESS_MAIN(TestSecureFrames)
#include "tst_secure_frames.moc"
