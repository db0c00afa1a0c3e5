#pragma once

#include <QLatin1StringView>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class KSTErrorRecoveryAttempter;

// Error domains. A failure a user or caller can meet is a KSTError value; broken internal invariants are
// KST_ASSERTs (KSTInternalInconsistencyException.h).
inline constexpr QLatin1StringView KSTMovieLoadingErrorDomain{"KSTMovieLoadingErrorDomain"};
inline constexpr QLatin1StringView KSTMediaPropertiesLoadingErrorDomain{"KSTMediaPropertiesLoadingErrorDomain"};
inline constexpr QLatin1StringView KSTMovieSubtitleLoadingErrorDomain{"KSTMovieSubtitleLoadingErrorDomain"};
inline constexpr QLatin1StringView KSTMoviePlayerError{"KSTMoviePlayerError"};
// General file errors, with the codes below.
inline constexpr QLatin1StringView KSTFileErrorDomain{"KSTFileErrorDomain"};
// Operating-system errors; the code is the errno value.
inline constexpr QLatin1StringView KSTPOSIXErrorDomain{"KSTPOSIXErrorDomain"};

enum KSTFileErrorCode : int {
    KSTFileNoSuchFileError = 4,
    KSTFileReadNoPermissionError = 257,
    KSTFileReadCorruptFileError = 259,
};

// An error value: domain and code identify it; the texts are for the user. Copyable; the underlying error is
// shared between copies and never changes.
class KSTError final
{
public:
    KSTError() = default;
    KSTError(QString domain, qint64 code, QString localizedDescription = {}, QString recoverySuggestion = {});

    // An errno value in KSTPOSIXErrorDomain; the description is the system's text unless one is given.
    static KSTError posix(int errorNumber, QString localizedDescription = {});

    QString domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    bool is(QLatin1StringView domain, qint64 code) const { return m_domain == domain && m_code == code; }

    QString localizedDescription() const { return m_localizedDescription; }
    QString recoverySuggestion() const { return m_recoverySuggestion; }
    QUrl url() const { return m_url; }
    // Keys beyond the fixed ones (for instance the loading log of a movie).
    QVariantMap userInfo() const { return m_userInfo; }
    QVariant userInfoValue(const QString &key) const { return m_userInfo.value(key); }
    const KSTError *underlyingError() const { return m_underlying.get(); }
    // The alert's buttons, in order (none: a single "OK"), and who acts on the one chosen.
    QStringList localizedRecoveryOptions() const { return m_recoveryOptions; }
    KSTErrorRecoveryAttempter *recoveryAttempter() const;

    KSTError &setLocalizedDescription(QString text);
    KSTError &setRecoverySuggestion(QString text);
    KSTError &setUrl(QUrl url);
    KSTError &setUserInfoValue(const QString &key, QVariant value);
    KSTError &setUnderlyingError(const KSTError &error);
    KSTError &setRecoveryOptions(QStringList options, KSTErrorRecoveryAttempter *attempter);

    // "<domain> <code>: <description>", with the underlying error's text after " ← ", for logs.
    QString debugDescription() const;

private:
    QString m_domain;
    qint64 m_code = 0;
    QString m_localizedDescription;
    QString m_recoverySuggestion;
    QUrl m_url;
    QVariantMap m_userInfo;
    std::shared_ptr<const KSTError> m_underlying;
    QStringList m_recoveryOptions;
    QPointer<KSTErrorRecoveryAttempter> m_recoveryAttempter;
};

Q_DECLARE_METATYPE(KSTError)
