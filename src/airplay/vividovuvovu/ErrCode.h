#pragma once

#include <QString>

#include <cstdint>

namespace vividovuvovu {

// A receiver's Error item. Results carry it as a plain integer; the name is only its display form.
using errCode = std::int64_t;

QString ErrCodeName(errCode code);

} // namespace vividovuvovu
