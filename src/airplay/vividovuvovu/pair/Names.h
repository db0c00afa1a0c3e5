#pragma once

#include <QString>

#include <cstdint>

namespace vividovuvovu::pair {

// Display names of the Method and State values, as they appear in error texts.
QString PairMethodType(std::int64_t method);
QString PairStepType(std::int64_t step);
QString VerifyStepType(std::int64_t step);

} // namespace vividovuvovu::pair
