// The plug-in library's log "config.log" (WriteConfigLog) in the folder of the library's
// own file (PluginFolder), written only while the current user's Boolean value "logRelay"
// under "\Software\TarvoControl" is true. Lines hold what happened and lengths, never the
// bytes of a device or an access code. Any thread: ConfigLogLock serialises the writes;
// every failure is swallowed, so logging never fails an export.
#pragma once

#include "platform/Paths.h"

#include <QString>

namespace tarvo::plugin {

// The host's folders as the host sees them: its "--config-dir"/"--data-dir" when it is a
// Qt program that was given them, else the environment or the XDG folders.
platform::Paths HostPaths();

// The folder of the library's own file, without a trailing separator; empty when it
// cannot be found.
QString PluginFolder();

// Appends "[ <short date> <long time> ] <message>" and CR LF to PluginFolder()/config.log
// when "logRelay" is set; nothing otherwise. Control characters of the message are written
// escaped ("\x0D"), so one line of the log is always one message.
void WriteConfigLog(const QString& message);

} // namespace tarvo::plugin
