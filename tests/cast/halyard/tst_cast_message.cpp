/*
 * Checks the framing and decoding of cast messages against wire bytes built by hand. The helpers
 * build protobuf fields byte by byte, and `pingFields` is the expected body of a heartbeat PING.
 * Encoded messages are compared with those bytes, hand-made bodies are run through
 * `HYCastMessage::decode`, and `JSONPayloadForMessage` is checked against several payloads. Every
 * expected byte comes from the helpers, so the tests do not depend on the encoder they check.
 */
#include "cast/halyard/HYCastMessage.h"
#include "cast/halyard/HYCastNamespaces.h"

#include <QTest>

namespace {

// Builds one field as a tag byte `number << 3 | wireType`, then a one-byte length for wire type 2,
// then the value. For example, `field(2, 2, "sender-0")` gives byte 18, byte 8, then the eight
// characters. Tag and length are single bytes, so this is only correct for field numbers below 16
// and values shorter than 128 bytes.
QByteArray field(int number, int wireType, const QByteArray &value)
{
    QByteArray bytes(1, char(number << 3 | wireType));
    if (wireType == 2)
        bytes.append(char(value.size()));
    return bytes + value;
}

// Writes the value as one byte, so it encodes correctly only for values 0 to 127.
QByteArray varint(int number, int value)
{
    return field(number, 0, QByteArray(1, char(value)));
}

QByteArray text(int number, const QByteArray &value)
{
    return field(number, 2, value);
}

const QByteArray kPing = R"({"type":"PING"})";

// Expected heartbeat PING body in field-number order, 84 bytes in total. Fields 1 and 5 take 2
// bytes each, "sender-0" 10, "receiver-0" 12, the 39-character namespace 41, and the 15-byte kPing
// 17.
QByteArray pingFields()
{
    return varint(1, 0) + text(2, "sender-0") + text(3, "receiver-0")
        + text(4, "urn:x-cast:com.google.cast.tp.heartbeat") + varint(5, 0) + text(6, kPing);
}

// Serializes through the protobuf library rather than `HYCastMessage`, so ordering tests see the
// library's own output.
QByteArray encode(const HYCastMessageProto &message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}

} // namespace

class TestCastMessage : public QObject
{
    Q_OBJECT

private slots:
    void pingFrameIsExact();
    void decoding_data();
    void decoding();
    void unknownFieldIsWrittenAfterKnownOnes();
    void binaryPayloadHasNoJson();
    void jsonContents_data();
    void jsonContents();
};

void TestCastMessage::pingFrameIsExact()
{
    // The frame is a 4-byte length prefix followed by the encoded body.
    const QByteArray frame = HYCastMessage::dataForMessage(
        HYCastMessage::messageWithPayload(HYCastNamespace::heartbeat, HYCastEndpoint::defaultSender,
                                          HYCastEndpoint::defaultReceiver, {{"type", "PING"}}));
    QCOMPARE(pingFields().size(), 84);
    // Hex 54 is 84, the body length checked on the line above, written big-endian in four bytes.
    QCOMPARE(frame, QByteArray::fromHex("00000054") + pingFields());
}

void TestCastMessage::decoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome"); // -1 decodes, else the DecodeFailure
    QTest::addColumn<QByteArray>("sourceID");
    const int ok = -1;
    const int malformed = int(HYCastMessage::DecodeFailure::Malformed);
    const int missing = int(HYCastMessage::DecodeFailure::MissingRequired);

    // The first two rows show that decoding accepts fields in any order.
    QTest::newRow("number order") << pingFields() << ok << QByteArray("sender-0");
    QTest::newRow("order 4 2 3 1 5 6") << text(4, "urn:x-cast:com.google.cast.tp.heartbeat") + text(2, "sender-0")
            + text(3, "receiver-0") + varint(1, 0) + varint(5, 0)
            + text(6, kPing) << ok << QByteArray("sender-0");
    // A repeated singular field replaces the earlier value, so the appended "sender-9" is the one
    // kept.
    QTest::newRow("second source_id wins") << pingFields() + text(2, "sender-9") << ok << QByteArray("sender-9");
    // `mid(2)` drops the two bytes of field 1 and puts protocol_version 1 in their place. Decode
    // reports this as MissingRequired, not Malformed.
    QTest::newRow("protocol_version 1") << varint(1, 1) + pingFields().mid(2) << missing << QByteArray();
    // Has no field 4 (namespace), so a body that is otherwise well-formed still fails as
    // MissingRequired.
    QTest::newRow("no namespace") << varint(1, 0) + text(2, "a") + text(3, "b") + varint(5, 0) << missing
                                  << QByteArray();
    // Each of the next three rows appends a broken field to a valid PING body, so the Malformed
    // result can only come from that trailing field.
    QTest::newRow("truncated varint") << pingFields() + QByteArray("\x28\x80", 2) << malformed << QByteArray();
    QTest::newRow("over-long varint") << pingFields() + QByteArray("\x28") + QByteArray(11, '\xff') + '\x01'
                                      << malformed << QByteArray();
    QTest::newRow("length past the end") << pingFields() + QByteArray("\x32\x20{}", 4) << malformed << QByteArray();
    // An empty body parses without error but has no required fields, so it is MissingRequired
    // rather than Malformed.
    QTest::newRow("empty") << QByteArray() << missing << QByteArray();
}

void TestCastMessage::decoding()
{
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    QFETCH(QByteArray, sourceID);
    const auto decoded = HYCastMessage::decode(body);
    // A non-negative outcome means the row expects a failure, and the value is compared as the
    // enum's integer.
    if (outcome >= 0) {
        QVERIFY(std::holds_alternative<HYCastMessage::DecodeFailure>(decoded));
        QCOMPARE(int(std::get<HYCastMessage::DecodeFailure>(decoded)), outcome);
        return;
    }
    QVERIFY(std::holds_alternative<HYCastMessageProto>(decoded));
    const HYCastMessageProto &message = std::get<HYCastMessageProto>(decoded);
    QCOMPARE(QByteArray::fromStdString(message.source_id()), sourceID);
    QCOMPARE(QByteArray::fromStdString(message.namespace_()), QByteArray("urn:x-cast:com.google.cast.tp.heartbeat"));
}

// Puts unknown field 15 before the known fields. Re-encoding must write the known fields in number
// order and the preserved unknown field last.
void TestCastMessage::unknownFieldIsWrittenAfterKnownOnes()
{
    const QByteArray extra = text(15, "extra");
    const auto decoded = HYCastMessage::decode(extra + pingFields());
    QVERIFY(std::holds_alternative<HYCastMessageProto>(decoded));
    QCOMPARE(encode(std::get<HYCastMessageProto>(decoded)), pingFields() + extra);
}

void TestCastMessage::binaryPayloadHasNoJson()
{
    // Drops the last 19 bytes (the 2-byte field 5, kPing's 2-byte header and its 15 bytes),
    // leaving 65 bytes of fields 1 to 4. Then it adds payload_type 1 and a 3-byte field 7.
    const QByteArray body = pingFields().left(pingFields().size() - kPing.size() - 4) + varint(5, 1)
        + field(7, 2, QByteArray("\x00\x01\x02", 3));
    const auto decoded = HYCastMessage::decode(body);
    QVERIFY(std::holds_alternative<HYCastMessageProto>(decoded));
    QCOMPARE(std::get<HYCastMessageProto>(decoded).payload_type(), HYCastMessageProto::BINARY);
    // A BINARY message gives no JSON object, even though decoding succeeded.
    QVERIFY(!HYCastMessage::JSONPayloadForMessage(std::get<HYCastMessageProto>(decoded)));
}

void TestCastMessage::jsonContents_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("isObject");
    QTest::newRow("object") << QByteArray(R"({"type":"PONG"})") << true;
    QTest::newRow("array") << QByteArray("[1,2]") << false;
    QTest::newRow("truncated") << QByteArray(R"({"type":)") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestCastMessage::jsonContents()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, isObject);
    // Starts from a valid message with an empty JSON object, then overwrites the UTF-8 payload
    // with the raw row bytes.
    HYCastMessageProto message = HYCastMessage::messageWithPayload("ns", "a", "b", {});
    message.set_payload_utf8(payload.toStdString());
    // Only text that parses to a JSON object gives a value. An array, truncated text or an empty
    // payload all give nullopt.
    QCOMPARE(HYCastMessage::JSONPayloadForMessage(message).has_value(), isObject);
}

QTEST_GUILESS_MAIN(TestCastMessage)
#include "tst_cast_message.moc"
