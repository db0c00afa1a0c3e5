#include "airplay/vividovuvovu/ErrCode.h"

#include <array>

namespace vividovuvovu {

QString ErrCodeName(errCode code)
{
    // "Attemps" is the established display name, misspelling included; it is kept as it stands.
    static constexpr std::array<const char *, 7> names{
        "None",         "Unknown",  "Authentication Failed",       "Too Many Attemps",
        "Unknown Peer", "Max Peer", "Max Authentication Attempts",
    };
    if (code >= 0 && code < errCode(names.size()))
        return QString::fromLatin1(names[std::size_t(code)]);
    return QStringLiteral("%1 Unknown").arg(std::uint8_t(code));
}

} // namespace vividovuvovu
