// The system's words for an errno value, for a log line or a box.
#pragma once

#include <QString>

#include <cstring>

namespace tarvo::platform {

inline QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace tarvo::platform
