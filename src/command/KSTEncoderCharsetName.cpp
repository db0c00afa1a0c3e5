#include "command/KSTEncoderCharsetName.h"

#include <iconv.h>

namespace {

bool iconvAccepts(const QString &name)
{
    const iconv_t handle = iconv_open("UTF-8", name.toLatin1().constData());
    if (handle == iconv_t(-1))
        return false;
    iconv_close(handle);
    return true;
}

} // namespace

QString KSTEncoderCharsetName::forICUName(const QString &icuName)
{
    QString name = icuName;
    if (name == QLatin1String("ISO-8859-8-I"))
        name = QStringLiteral("ISO-8859-8");
    else if (name == QLatin1String("IBM424_rtl") || name == QLatin1String("IBM424_ltr"))
        name = QStringLiteral("IBM424");
    else if (name == QLatin1String("IBM420_rtl") || name == QLatin1String("IBM420_ltr"))
        name = QStringLiteral("IBM420");
    if (name.isEmpty() || !iconvAccepts(name))
        return QStringLiteral("UTF-8");
    return name;
}

bool KSTEncoderCharsetName::needsUTF8Copy(const QString &icuName)
{
    return icuName.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive)
        || icuName.startsWith(QLatin1String("UTF-32"), Qt::CaseInsensitive);
}
