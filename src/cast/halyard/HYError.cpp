#include "cast/halyard/HYError.h"

#include <QCoreApplication>

HYError HYError::withType(int code, const QJsonObject &userInfo)
{
    return HYError{QString::fromLatin1(HYErrorDomain), code, localizedDescriptionForType(code), userInfo};
}

QString HYError::localizedDescriptionForType(int code)
{
    switch (code) {
    case HYErrorCodeLoadFailed:
        return QCoreApplication::translate("HYError", "Chromecast was unable to load media item.");
    case HYErrorCodeNotConnected:
        return QCoreApplication::translate("HYError", "Not connected to the Chromecast.");
    case HYErrorCodeTimedOut:
        return QCoreApplication::translate("HYError", "The Chromecast did not answer in time.");
    case HYErrorCodeProtocolError:
        return QCoreApplication::translate("HYError", "The Chromecast sent data that could not be read.");
    default:
        return {};
    }
}
