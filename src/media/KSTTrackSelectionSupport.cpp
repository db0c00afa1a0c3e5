/*
 * Builds the preference menus of the track-selection controllers and records extra language codes
 * in the user defaults. Titles come from ICU display names, and registration reads, appends and
 * writes the stored list under one process-wide mutex.
 */
#include "media/KSTTrackSelectionSupport.h"

#include <QLocale>
#include <QMutex>

#include <unicode/uloc.h>

#include "util/KSTUserDefaults.h"

namespace {

// The full display name (language, script, region) of an identifier in a locale; ICU falls back to the code.
QString displayName(const QString &code, const QString &locale)
{
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray icuCode = code.toUtf8();
    const QByteArray icuLocale = locale.toUtf8();
    // When the name needs more than 256 units, ICU reports an overflow error and the code itself
    // is returned.
    const int32_t length = uloc_getDisplayName(icuCode.constData(), icuLocale.constData(), buffer, 256, &status);
    if (U_FAILURE(status) || length <= 0)
        return code;
    // `qMin` keeps the copy inside the buffer even if ICU returns a larger length.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), qMin(length, 256));
}

} // namespace

void KSTTrackSelectionSupport::registerAdditionalCode(KSTUserDefaults &defaults, const QString &key,
                                                      const QString &code, const QStringList &builtInCodes)
{
    if (code.isEmpty() || code == QLatin1String("und") || builtInCodes.contains(code))
        return;
    // One mutex serves every key, so audio and subtitle registrations also wait for each other.
    static QMutex registrationMutex;
    QMutexLocker locker(&registrationMutex);
    const QVariant stored = defaults.value(key);
    if (!stored.isValid())
        return;
    QStringList codes = stored.toStringList();
    if (codes.contains(code))
        return;
    codes.append(code);
    defaults.setValue(key, codes);
}

QString KSTTrackSelectionSupport::titleForCode(const QString &code)
{
    // The first name uses the code as the locale, so each language is named in itself before its
    // English name.
    return QStringLiteral("%1 — %2").arg(displayName(code, code), displayName(code, QStringLiteral("en")));
}

KSTTrackSelectionMenuItems KSTTrackSelectionSupport::menuItems(const QString &noPreferenceTitle,
                                                               const QString &systemItemTitle,
                                                               const QStringList &builtInCodes,
                                                               QStringList additionalCodes)
{
    // The first item's value is empty; storing it clears the preference.
    KSTTrackSelectionMenuItems items{{noPreferenceTitle, QString()}};
    if (!systemItemTitle.isEmpty())
        items.append({systemItemTitle, QStringLiteral("system")});
    items.append(KSTTrackSelectionMenuItem::separator());
    for (const QString &code : builtInCodes)
        items.append({titleForCode(code), code});
    if (!additionalCodes.isEmpty()) {
        items.append(KSTTrackSelectionMenuItem::separator());
        // `additionalCodes` is a copy taken by value, so sorting it leaves the stored order
        // untouched.
        additionalCodes.sort();
        for (const QString &code : std::as_const(additionalCodes))
            items.append({titleForCode(code), code});
    }
    return items;
}
