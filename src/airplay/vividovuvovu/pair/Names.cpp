/*
 * Maps pairing Method and State numbers to fixed display names by a linear search through small
 * constant tables. A value missing from a table yields the number followed by " Unknown".
 */
#include "airplay/vividovuvovu/pair/Names.h"

#include <array>
#include <utility>

namespace vividovuvovu::pair {

namespace {

template <std::size_t N>
QString nameFrom(const std::array<std::pair<std::int64_t, const char *>, N> &table, std::int64_t value)
{
    for (const auto &[known, name] : table) {
        if (known == value)
            return QString::fromLatin1(name);
    }
    // For example, method 2 has no entry and becomes "2 Unknown", and so does a negative value
    // such as -1, as "-1 Unknown".
    return QStringLiteral("%1 Unknown").arg(value);
}

} // namespace

QString PairMethodType(std::int64_t method)
{
    static constexpr std::array<std::pair<std::int64_t, const char *>, 4> table{{
        {0, "Default"},
        {1, "MFi"},
        {3, "Add"},
        {4, "Delete"},
    }};
    return nameFrom(table, method);
}

QString PairStepType(std::int64_t step)
{
    // The names are returned exactly as stored, so error texts show these spellings.
    static constexpr std::array<std::pair<std::int64_t, const char *>, 7> table{{
        {0, "Waiting"},
        {1, "Pairing Start Request"},
        {2, "Pairing Start Response"},
        {3, "Pairing Verify Request"},
        {4, "Pair Verify Response"},
        {5, "Pair Key Exchange Request"},
        {6, "Pair Key Exchange Response"},
    }};
    return nameFrom(table, step);
}

QString VerifyStepType(std::int64_t step)
{
    static constexpr std::array<std::pair<std::int64_t, const char *>, 5> table{{
        {0, "Waiting"},
        {1, "Verify Start Request"},
        {2, "Verify Start Response"},
        {3, "Verify Finish Request"},
        {4, "Verify Finish Response"},
    }};
    return nameFrom(table, step);
}

} // namespace vividovuvovu::pair
