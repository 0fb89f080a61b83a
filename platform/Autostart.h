// Start with the desktop session: an XDG autostart entry ("tarvo.desktop" for the
// receiver) in $XDG_CONFIG_HOME/autostart (~/.config/autostart) that exists exactly while
// the option is on and starts the program by its full path.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvo::platform {

// Which program's entry: each program has its own ("tarvo.desktop", "tarvo-panel.desktop").
struct TAutostartEntry {
    QString FileName = QStringLiteral("tarvo"); // without ".desktop"
    QString Title = QStringLiteral("Tarvo");    // the entry's Name
};

// The autostart entry's path.
QString AutostartFile(const TAutostartEntry& entry = {});

// Whether the entry exists (the option is on).
bool AutostartEnabled(const TAutostartEntry& entry = {});

// Writes the entry for `executable` with `arguments` (atomically, mode 0600) or removes it.
// False with the reason when that fails.
bool SetAutostart(bool on, const QString& executable, const QStringList& arguments = {}, QString* error = nullptr,
                  const TAutostartEntry& entry = {});

// One argument of an Exec key as the Desktop Entry rules want it: quoted when it holds a
// reserved character, with the characters that need it escaped inside the quotes, the
// string-value escape of backslashes applied on top, and "%" written "%%".
QString DesktopExecArgument(const QString& argument);

} // namespace tarvo::platform
