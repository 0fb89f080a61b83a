/*
 * Reads the process's open-file soft limit through getrlimit, raising it to the hard limit with
 * setrlimit, and splits a given limit into a reserve, a ceiling for device connections and the
 * panel link's share below that ceiling.
 */
#include "platform/Limits.h"

#include <algorithm>

#include <sys/resource.h>

namespace tarvo::platform {

namespace {

std::uint64_t SoftLimit(const rlimit& files)
{
    return files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(files.rlim_cur);
}

} // namespace

std::uint64_t RaiseOpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    return SoftLimit(files);
}

std::uint64_t OpenFileLimit()
{
    rlimit files{};
    return ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? SoftLimit(files) : UINT64_MAX;
}

std::uint64_t DescriptorReserve(std::uint64_t limit)
{
    return std::max<std::uint64_t>(64, limit / 64);
}

std::uint64_t DeviceDescriptorCeiling(std::uint64_t limit)
{
    const std::uint64_t reserve = DescriptorReserve(limit);
    return limit > reserve ? limit - reserve : 0;
}

std::uint64_t PanelLinkDescriptorShare(std::uint64_t limit)
{
    const std::uint64_t devices = DeviceDescriptorCeiling(limit);
    // Under a limit of 1024: reserve 64, ceiling 960, share 960 - 64 = 896; under 100: reserve 64,
    // ceiling 36, share 36 - 18 = 18, never below zero.
    return devices - std::min(DescriptorReserve(limit), devices / 2);
}

} // namespace tarvo::platform
