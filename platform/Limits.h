// Process limits the receiver needs.
#pragma once

#include <cstdint>

namespace tarvo::platform {

// Raises the soft limit of open files to the hard limit: every device that keeps a TCP
// connection open holds a descriptor, and the usual soft limit of 1024 would turn devices
// away long before the receiver's own limits. Returns the soft limit in force afterwards.
std::uint64_t RaiseOpenFileLimit();

// The soft limit of open files now; UINT64_MAX when there is none.
std::uint64_t OpenFileLimit();

// How many descriptors device connections leave to the receiver's own use under a soft
// limit of `limit`: the object table and its journal, the forwarding buffers and their
// atomic replacements, logs, settings, serial ports, the forwarding peer and the panel
// links. Together these need a few dozen, so 64 keeps them working with room to spare;
// under a large limit 1/64 of it is kept instead, which costs the devices little and
// leaves room for more panels and for what libraries open on their own.
std::uint64_t DescriptorReserve(std::uint64_t limit);

// The descriptors below which device connections are taken under a soft limit of `limit`:
// Linux hands out the lowest free descriptor, so one at or above it means only the
// reserve is left.
std::uint64_t DeviceDescriptorCeiling(std::uint64_t limit);

// The panel link's share under a soft limit of `limit`: the descriptors below the number
// returned. Beyond it, connections that have yet to prove the link cookie may hold only a
// few, so a local process that opens such connections never takes the descriptors devices,
// the receiver's own files or its look at the machine's addresses need. It ends as many
// descriptors as the reserve below the devices' ceiling (at half that ceiling under a
// limit too small for it): that room is the devices' alone.
std::uint64_t PanelLinkDescriptorShare(std::uint64_t limit);

} // namespace tarvo::platform
