#include "util/KSTUserDefaults.h"

#include "util/KSTDamagedFile.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTPropertyList.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

QString KSTUserDefaults::standardFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Norva/Kestro.ini");
}

namespace {

// The settings name the user's files (the recent ones): the file is the user's alone, 0600 in a folder of mode
// 0700, and one left readable by an older version is tightened. An empty file is made first when there is none,
// because QSettings writes through QSaveFile, which keeps the mode of the file it replaces. Answers the name.
const QString &madePrivate(const QString &fileName)
{
    const QString folderPath = QFileInfo(fileName).path();
    if (!QDir().mkpath(folderPath))
        return fileName;
    // A shared folder (sticky or writable by all, as /tmp is) is not ours to close.
    const QByteArray folder = QFile::encodeName(folderPath);
    if (struct stat status = {}; ::stat(folder.constData(), &status) == 0 && status.st_uid == ::geteuid()
        && (status.st_mode & (S_ISVTX | S_IWOTH)) == 0 && (status.st_mode & 077) != 0)
        ::chmod(folder.constData(), status.st_mode & 0700);
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (struct stat status = {}; ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode)
             && status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
        ::chmod(path.constData(), status.st_mode & 0700); // only group's and others' bits go
    return fileName;
}

} // namespace

KSTUserDefaults::KSTUserDefaults(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_settings(new QSettings(madePrivate(fileName), QSettings::IniFormat, this))
{
    m_settings->installEventFilter(this);
    // QSettings has read the file by now. What it could not parse it drops, and its next write would lose it:
    // a copy is kept first.
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        m_readProblem = QStringLiteral("The settings file %1 could not be read; the settings start from their "
                                       "defaults and the file is left as it is")
                            .arg(fileName);
        break;
    case QSettings::FormatError: {
        QString error;
        const QString copy = KSTDamagedFile::copyAside(fileName, &error);
        m_readProblem =
            QStringLiteral("The settings file %1 could not be decoded; what could not be read is reset (%2)")
                .arg(fileName,
                     copy.isEmpty() ? QStringLiteral("no copy could be kept: %1").arg(error)
                                    : QStringLiteral("the file as it was is kept as %1").arg(copy));
        break;
    }
    }
}

void KSTUserDefaults::logReadProblem()
{
    std::lock_guard lock(m_mutex);
    if (m_readProblem.isEmpty())
        return;
    KST_LOG_WARN(KSTLogContextGeneral, this, "%s", qUtf8Printable(m_readProblem));
    m_readProblem.clear();
}

bool KSTUserDefaults::eventFilter(QObject *watched, QEvent *event)
{
    // QSettings writes its batched changes when this event arrives; doing it through sync() takes the lock
    // that every other use of it takes, so a worker's write cannot run into it.
    if (watched == m_settings && event->type() == QEvent::UpdateRequest) {
        sync();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

KSTUserDefaults::~KSTUserDefaults() = default;

QString KSTUserDefaults::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QVariant KSTUserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    QVariant stored = m_settings->value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

bool KSTUserDefaults::isSetByUser(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

bool KSTUserDefaults::boolFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        // The first significant character decides: Y, y, T, t or a digit 1–9 is true, after blanks, a sign and
        // leading zeros. So "YES", "true", "1" and "007" are true; "NO", "false", "0" and "" are false.
        const QString text = value.toString().trimmed();
        qsizetype i = 0;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        while (i < text.size() && text[i] == u'0')
            ++i;
        if (i == text.size())
            return false;
        const QChar c = text[i];
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && number != 0;
    }
    }
}

bool KSTUserDefaults::boolValue(const QString &key) const
{
    return boolFromVariant(value(key));
}

qint64 KSTUserDefaults::integerValue(const QString &key) const
{
    const QVariant stored = value(key);
    bool ok = false;
    if (stored.typeId() != QMetaType::Double && stored.typeId() != QMetaType::Float) {
        const qint64 integer = stored.toLongLong(&ok);
        if (ok)
            return integer;
    }
    // 7.9 and "7.9" read as 7: a real is truncated, and clamped where it is out of range.
    const double number = stored.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return 0;
    if (number >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

double KSTUserDefaults::doubleValue(const QString &key) const
{
    bool ok = false;
    const double number = value(key).toDouble(&ok);
    return ok ? number : 0.0;
}

QString KSTUserDefaults::stringValue(const QString &key) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return stored.toString();
    default:
        return {};
    }
}

QStringList KSTUserDefaults::stringListValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() != QMetaType::QVariantList)
        return {};
    QStringList strings;
    for (const QVariant &item : stored.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {}; // a list holding anything else is not a list of strings
        strings.append(item.toString());
    }
    return strings;
}

QVariantMap KSTUserDefaults::mapValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QVariantMap || stored.typeId() == QMetaType::QVariantHash)
        return stored.toMap();
    return {};
}

QByteArray KSTUserDefaults::dataValue(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : QByteArray();
}

void KSTUserDefaults::setValue(const QString &key, const QVariant &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
    }
    announce(key);
}

void KSTUserDefaults::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings->remove(key);
    }
    announce(key);
}

void KSTUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool KSTUserDefaults::registerDefaultsFromPropertyList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "Cannot read the defaults at %s: %s", qUtf8Printable(path),
                     qUtf8Printable(file.errorString()));
        return false;
    }
    QString error;
    const std::optional<QVariant> list = KSTPropertyList::fromXml(file.readAll(), &error);
    if (!list || list->typeId() != QMetaType::QVariantMap) {
        KST_LOG_WARN(KSTLogContextGeneral, this, "The defaults at %s are not a property-list dictionary: %s",
                     qUtf8Printable(path), qUtf8Printable(list ? QStringLiteral("wrong root") : error));
        return false;
    }
    registerDefaults(list->toMap());
    return true;
}

void KSTUserDefaults::sync()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

void KSTUserDefaults::announce(const QString &key)
{
    if (QThread::currentThread() == thread())
        emit changed(key);
    else
        KSTMainThread::post(this, [this, key] { emit changed(key); });
}
