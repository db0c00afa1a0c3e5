/*
 * Builds error values: each setter returns *this, so a caller can chain them, as in
 * KSTError::posix(ENOENT).setUrl(url). The underlying error is copied once into a shared const
 * object. The recovery attempter is held only through a QPointer.
 */
#include "util/KSTError.h"

#include "util/KSTErrorRecoveryAttempter.h"

#include <cstring>

KSTError::KSTError(QString domain, qint64 code, QString localizedDescription, QString recoverySuggestion)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_localizedDescription(std::move(localizedDescription))
    , m_recoverySuggestion(std::move(recoverySuggestion))
{
}

KSTError KSTError::posix(int errorNumber, QString localizedDescription)
{
    // With no description given, the system's text for the errno value is used; a number the
    // system has no text for gives "Unknown error".
    if (localizedDescription.isEmpty())
        localizedDescription =
            QString::fromUtf8(strerrordesc_np(errorNumber) ? strerrordesc_np(errorNumber) : "Unknown error");
    return KSTError(KSTPOSIXErrorDomain, errorNumber, std::move(localizedDescription));
}

KSTError &KSTError::setLocalizedDescription(QString text)
{
    m_localizedDescription = std::move(text);
    return *this;
}

KSTError &KSTError::setRecoverySuggestion(QString text)
{
    m_recoverySuggestion = std::move(text);
    return *this;
}

KSTError &KSTError::setUrl(QUrl url)
{
    m_url = std::move(url);
    return *this;
}

KSTError &KSTError::setUserInfoValue(const QString &key, QVariant value)
{
    m_userInfo.insert(key, std::move(value));
    return *this;
}

KSTError &KSTError::setUnderlyingError(const KSTError &error)
{
    // The copy is made here, so changing `error` afterwards leaves this one unchanged; copies of
    // this error share the same object.
    m_underlying = std::make_shared<const KSTError>(error);
    return *this;
}

KSTError &KSTError::setRecoveryOptions(QStringList options, KSTErrorRecoveryAttempter *attempter)
{
    m_recoveryOptions = std::move(options);
    m_recoveryAttempter = attempter;
    return *this;
}

KSTErrorRecoveryAttempter *KSTError::recoveryAttempter() const
{
    // Null once the attempter has been destroyed.
    return m_recoveryAttempter;
}

QString KSTError::debugDescription() const
{
    QString text = QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(m_localizedDescription);
    // Recurses down the chain of underlying errors, giving "A 1: x ← B 2: y" for two levels.
    if (m_underlying)
        text += QStringLiteral(" \u2190 ") + m_underlying->debugDescription();
    return text;
}
