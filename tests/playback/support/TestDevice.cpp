#include "TestDevice.h"

std::shared_ptr<TestDevice> TestDevice::create(const QString &name, const std::optional<QByteArray> &deviceID,
                                               FakeRemoteSession::Preset preset)
{
    std::shared_ptr<TestDevice> device(new TestDevice(std::make_unique<FakeNetService>(name), preset));
    if (deviceID)
        device->fakeService().reportTXTRecord(txtRecord({{"deviceid", *deviceID}, {"model", "AppleTV5,3"}}));
    return device;
}

std::shared_ptr<TestDevice> TestDevice::create(std::unique_ptr<KSTNetService> service)
{
    return std::shared_ptr<TestDevice>(new TestDevice(std::move(service), FakeRemoteSession::Preset::AirPlayLike));
}

TestDevice::TestDevice(std::unique_ptr<KSTNetService> service, FakeRemoteSession::Preset preset)
    : KSTRemoteDevice(std::move(service))
    , preset(preset)
{
}

QByteArray TestDevice::txtRecord(const QMap<QByteArray, QByteArray> &entries)
{
    QByteArray record;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QByteArray entry = it.key() + '=' + it.value();
        record += char(entry.size()) + entry;
    }
    return record;
}

void TestDevice::updateAttributesWithTXTRecordData(const QByteArray &data)
{
    auto attributes = std::make_shared<TestDeviceAttributes>();
    for (qsizetype at = 0; at < data.size();) {
        const int length = quint8(data.at(at));
        const QByteArray entry = data.mid(at + 1, length);
        at += 1 + length;
        const qsizetype equals = entry.indexOf('=');
        const QByteArray key = entry.left(equals), value = equals < 0 ? QByteArray() : entry.mid(equals + 1);
        if (key == "deviceid")
            attributes->id = value;
        else if (key == "model")
            attributes->model = QString::fromUtf8(value);
        else if (key == "ve")
            attributes->device = QString::fromUtf8(value);
        else if (key == "srcvers")
            attributes->software = QString::fromUtf8(value);
        else if (key == "pw")
            attributes->password = value == "true";
        else if (key == "pin")
            attributes->pin = value == "true";
    }
    setAttributes(std::move(attributes));
}

void TestDevice::resolveNow()
{
    resolve();
    fakeService().reportAddress();
}

std::shared_ptr<KSTRemoteSession> TestDevice::newRemoteSession(const KSTUserDefaults &)
{
    if (makeSession)
        return makeSession(shared_from_this());
    auto session = KSTRemoteSession::create<FakeRemoteSession>(shared_from_this(), preset);
    if (configureSession)
        configureSession(*session);
    sessions.push_back(session);
    return session;
}

std::shared_ptr<FakeRemoteSession> TestDevice::lastSession() const
{
    return sessions.empty() ? nullptr : sessions.back().lock();
}

std::shared_ptr<OtherTestDevice> OtherTestDevice::create(const QString &name)
{
    return std::shared_ptr<OtherTestDevice>(
        new OtherTestDevice(std::make_unique<FakeNetService>(name), FakeRemoteSession::Preset::AirPlayLike));
}
