// Unit SettingsImportExport: every receiver setting of the main window's copy written into
// an INI file, and such a file read back and sent to the engine as the options dialog
// would. Window thread only.
//
// Export writes the copy's groups, in a fixed section order, into the file (sections of
// the file it does not know are kept), atomically and readable by the owner only: the
// file holds the receiver's data password. Import reads and checks the whole file into a
// scratch copy first; only a file that passes every check replaces the copy and is pushed,
// so a refused or unreadable file changes nothing. Both return an error text naming the
// file, empty on success; neither ever logs a password the file holds.
#pragma once

#include "receiver/LinkTypes.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo::receiver {

// `window`: the main window's own values of the general settings (its grid refresh and
// memo check boxes).
QString ExportSettingsFile(const QString& fileName, const TGuiSettings& copy, const TWindowGeneralSettings& window);

// What applying `imported` would switch off that is on `now`, each as the operator knows
// it ("the GSM modem", "the external TCP output", ...).
QStringList SwitchedOffByImport(const TGuiSettings& now, const TGuiSettings& imported);

// Asked, before anything changes, whether a file that switches off the named inputs and
// outputs is to be applied; false cancels the import.
using TConfirmSwitchOff = std::function<bool(const QStringList& switchedOff)>;

// On success the window end's copy and `window` hold the file's values and the push lines
// have been sent: the modem, the device listeners, the identifiers, "SetSettings", the
// options password, the forwarding outputs and the sounds, in this order. A file with
// none of the settings sections is refused. A file that switches anything off is applied
// only when `confirm` (if given) agrees; a cancelled import changes nothing and returns
// no error.
QString ImportSettingsFile(const QString& fileName, TWindowLink& link, TWindowGeneralSettings& window,
                           const TConfirmSwitchOff& confirm = {});

} // namespace tarvo::receiver
