/*
 * Manages the desktop-session autostart entry as a file whose presence is the on/off state.
 * AutostartFile derives the path from the config folder and the entry's FileName, and both
 * AutostartEnabled and SetAutostart go through it. SetAutostart either removes that file, or
 * creates its folder, builds the Exec value from arguments escaped one by one by
 * DesktopExecArgument, and writes the whole entry with WriteFileAtomically.
 */
#include "platform/Autostart.h"

#include "platform/AtomicFile.h"
#include "platform/FileModes.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tarvo::platform {

QString AutostartFile(const TAutostartEntry& entry)
{
    return XdgDir("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/autostart/") + entry.FileName +
           QStringLiteral(".desktop");
}

bool AutostartEnabled(const TAutostartEntry& entry)
{
    return QFileInfo::exists(AutostartFile(entry));
}

QString DesktopExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted too, as "", so that it still counts as a word of the Exec line.
    const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                         [](QChar c) { return reserved.contains(c); });
    QString text;
    if (quote) {
        text += QLatin1Char('"');
        for (const QChar c : argument) {
            // Inside the quotes only these four characters get a backslash; e.g. a\b becomes
            // "a\\b" here and "a\\\\b" once the string-value doubling below has run.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                text += QLatin1Char('\\');
            text += c;
        }
        text += QLatin1Char('"');
    } else {
        text = argument;
    }
    // The string-value escape comes on top of the quoting: every backslash doubled.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // These replacements come after the backslash doubling, so the backslash that "\n" brings is
    // not doubled again. "%" is not reserved, so 50% stays unquoted and becomes 50%%.
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // A line break inside a value would end the key.
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

bool SetAutostart(bool on, const QString& executable, const QStringList& arguments, QString* error,
                  const TAutostartEntry& autostart)
{
    const QString path = AutostartFile(autostart);
    if (!on) {
        // An entry that is already absent counts as off.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    QString reason;
    if (!CreateFolders(QFileInfo(path).path(), kPrivateFolderMode, &reason)) {
        if (error)
            *error = QStringLiteral("cannot create the folder of %1: %2").arg(path, reason);
        return false;
    }
    QStringList exec{DesktopExecArgument(QFileInfo(executable).absoluteFilePath())};
    for (const QString& argument : arguments)
        exec << DesktopExecArgument(argument);
    // Both placeholders are filled in one arg() call, so a "%" inside the Exec text or the title
    // is never taken as a placeholder.
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=%2\n"
                                            "Comment=Alarm receiver\n"
                                            "Exec=%1\n"
                                            "Icon=tarvo\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(exec.join(QLatin1Char(' ')), autostart.Title)
                                 .toUtf8();
    if (!WriteFileAtomically(path, entry, kPrivateFileMode, &reason)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace tarvo::platform
