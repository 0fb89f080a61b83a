// The pieces of the command-line link's window end that the window code uses: its copy of
// the engine settings, the sink the link calls and the byte blocks of device
// conversations. Every use of them in receiver/ goes through these names, so the place
// they come from is named here only.
#pragma once

#include "engine/DataTypes.h"
#include "engine/WindowLink.h"

namespace tarvo::receiver {

using engine::IWindowSink;
using engine::TByteArray;
using engine::TGuiSettings;
using engine::TSoundSettings;
using engine::TSoundState;

} // namespace tarvo::receiver
