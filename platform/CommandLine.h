// The command line every Tarvo program reads the same way: the folder options, help and
// version, and a mistake (an unknown option or word) that ends the program with the usage
// and status 2, so a typo never starts a second receiver in place of what was meant.
// The window programs read it before their application object exists, which needs a
// display: help, the version and a mistake are answered over ssh too.
#pragma once

#include <QCommandLineParser>

#include <optional>

namespace tarvo::platform {

// Adds --help, --version, --data-dir and --config-dir.
void AddCommonOptions(QCommandLineParser& parser);

// The status a program ends with after a mistake on its command line, or where it cannot
// run as it was started (a window program without a display).
inline constexpr int kUsageStatus = 2;

// Writes "<program>: <message>", then the usage, to standard error; returns kUsageStatus.
int UsageError(const QCommandLineParser& parser, const char* program, const QString& message);

// Parses `arguments`. Help and version are printed and give status 0 to end with; a mistake
// gives the status to end with (UsageError); otherwise no value and the program goes on.
// Without an application object, the application name and version are set beforehand.
// The usage names the program as `program`, the name a user types, however it was started.
std::optional<int> ParseCommandLine(QCommandLineParser& parser, const QStringList& arguments, const char* program);

// A window program's command line before its QApplication exists: argv without the options
// that Qt's windowing takes out for itself (-platform NAME, -style NAME, -reverse, ...), as
// QCoreApplication::arguments() holds it once the application object is made.
QStringList WindowProgramArguments(int argc, const char* const* argv);

// "--<option> <absolute path>" for each of the folder `options` given on the command line,
// so another start (the desktop session's) finds the same folders from anywhere.
QStringList GivenFolderArguments(const QCommandLineParser& parser, const QStringList& options);

// The port (1-65535) given as "--<option>" in `*port`, which stays as it is when the option
// is not given. False with the reason when the value is no port.
bool PortOption(const QCommandLineParser& parser, const QString& option, quint16* port, QString* error = nullptr);

} // namespace tarvo::platform
