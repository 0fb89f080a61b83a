// Where the alarm sounds are. Each is named by a plain file name (Sounds settings) and
// looked up in Sounds/ of the data folder first, then of the installed resources, so that
// an operator's own file of a name stands in for the shipped one. The engine and the
// windows look alike and say alike when a sound cannot be found.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvo::link {

// The Sounds/ folders of `dataDir` and of `resourceDir` (when given), in lookup order.
QStringList SoundFolders(const QString& dataDir, const QString& resourceDir);

// The path of `name` in the first of `folders` that holds it as a file; empty when none
// does or `name` is no plain file name (a path would leave the folders).
QString FindSoundFile(const QStringList& folders, const QString& name);

// Why `name` cannot be played when no folder holds it, for the log and the windows.
QString SoundMissingText(const QString& name, const QStringList& folders);

} // namespace tarvo::link
