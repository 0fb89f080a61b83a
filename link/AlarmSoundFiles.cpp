/*
 * Builds the ordered list of Sounds folders, finds a named sound in the first folder that holds
 * it, and words the message for a sound no folder holds; both lookup and message take the list
 * that SoundFolders gives.
 */
#include "link/AlarmSoundFiles.h"

#include "link/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace tarvo::link {

QStringList SoundFolders(const QString& dataDir, const QString& resourceDir)
{
    QStringList folders{dataDir + QStringLiteral("/Sounds")};
    if (!resourceDir.isEmpty())
        folders << resourceDir + QStringLiteral("/Sounds");
    return folders;
}

QString FindSoundFile(const QStringList& folders, const QString& name)
{
    // A name that SoundFileNameOf would change is refused outright, before any folder is searched.
    if (SoundFileNameOf(name) != name)
        return {};
    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString SoundMissingText(const QString& name, const QStringList& folders)
{
    QStringList places;
    for (const QString& folder : folders)
        places << QDir::toNativeSeparators(folder);
    // With folders a and b this gives " (looked for in a, then b)", in the platform's separators;
    // with no folders it adds nothing.
    const QString where = places.isEmpty() ? QString() : QStringLiteral(" (looked for in ") +
                                                             places.join(QStringLiteral(", then ")) + QLatin1Char(')');
    return QStringLiteral("the alarm sound %1 cannot be played: the file is missing%2; the beep sounds instead")
        .arg(name.isEmpty() ? QStringLiteral("(no file set)") : name, where);
}

} // namespace tarvo::link
