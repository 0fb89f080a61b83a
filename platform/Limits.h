// Process limits the receiver needs.
#pragma once

#include <cstdint>

namespace tarvo::platform {

// Raises the soft limit of open files to the hard limit: every device that keeps a TCP
// connection open holds a descriptor, and the usual soft limit of 1024 would turn devices
// away long before the receiver's own limits. Returns the soft limit in force afterwards.
std::uint64_t RaiseOpenFileLimit();

} // namespace tarvo::platform
