// tarvo-catalogue: writes the device catalogue "devices.cfg" from a plain INI text, and
// that text from a catalogue, with the receiver's own cipher and key. An installer adds
// its kinds of device this way; the build writes the catalogue the product ships with.
#include "receiver/catalogue/CatalogueFile.h"
#include "receiver/catalogue/LicenseManagerDM.h"

#include "link/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/CommandLine.h"
#include "platform/FileModes.h"
#include "platform/Paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

using namespace tarvo;

// The name in front of every line Say writes, and the application name main sets.
constexpr const char* kProgram = "tarvo-catalogue";
// Neither file holds a secret: the catalogue is the same for every installation.
constexpr mode_t kFileMode = 0644;

// Every diagnostic goes through here as one line on standard error, so standard output is never
// written.
void Say(const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, qPrintable(text));
}

// "<file>:<line>: " before a note of a line, "<file>: " before one of the whole text.
QString Where(const QString& file, int line)
{
    // With a line above zero the prefix names the line, for example "in.ini:12: ". With zero or
    // less it names only the file, for example "in.ini: ".
    return line > 0 ? QStringLiteral("%1:%2: ").arg(file).arg(line) : file + QStringLiteral(": ");
}

// Returns false after saying why, naming the path and Qt's error text. The caller uses `bytes`
// only when this returns true.
bool ReadInput(const QString& path, QByteArray* bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Say(QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    // readAll gives no failure of its own, so a read error is only noticed by asking the device
    // after it.
    if (file.error() != QFileDevice::NoError) {
        Say(QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// Hands the whole buffer, with mode 0644, to WriteFileAtomically. On failure it says the path and
// the reason that function gave, and returns false.
bool WriteOutput(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (!platform::WriteFileAtomically(path, bytes, kFileMode, &error)) {
        Say(QStringLiteral("%1: cannot be written: %2").arg(path, error));
        return false;
    }
    return true;
}

// Returns the exit status. The text is read, checked and ciphered with `key` by EncodeCatalogue,
// and every note is printed. OUT is written only when there are no errors; warnings alone do not
// stop it.
int Encode(const QString& in, const QString& out, const QByteArray& key)
{
    QByteArray text;
    if (!ReadInput(in, &text))
        return 1;
    const receiver::TCatalogueEncoding encoding = receiver::EncodeCatalogue(text, key);
    // Warnings and mistakes together in line order, as an editor goes through them.
    QList<std::pair<int, QString>> notes;
    // Warnings get "warning: " after the place, and errors get nothing there. Each note keeps its
    // line number so the two lists can be merged by line.
    for (const receiver::TCatalogueNote& note : encoding.Warnings)
        notes.push_back({note.Line, Where(in, note.Line) + QStringLiteral("warning: ") + note.Text});
    for (const receiver::TCatalogueNote& note : encoding.Errors)
        notes.push_back({note.Line, Where(in, note.Line) + note.Text});
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& note : notes)
        Say(note.second);
    // One error is enough to leave OUT untouched, even though every note has already been printed.
    if (!encoding.Errors.isEmpty()) {
        Say(QStringLiteral("%1 not written").arg(out));
        return 1;
    }
    return WriteOutput(out, encoding.File) ? 0 : 1;
}

// Returns the exit status. The catalogue is read with the same key the receiver would use. On
// failure the reader's own message is printed, and OUT is not written.
int Decode(const QString& in, const QString& out, const QByteArray& key)
{
    const receiver::TLicenseManager reader(key);
    QString error;
    const auto text = reader.ReadCatalogueText(in, &error);
    if (!text) {
        Say(error);
        Say(QStringLiteral("%1 not written").arg(out));
        return 1;
    }
    // The decoded text is passed through CatalogueTextForPeople before it is written, so OUT is
    // that form, not the raw decoded bytes.
    return WriteOutput(out, receiver::CatalogueTextForPeople(*text)) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A core application, not a GUI one, so the tool needs no display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(link::GetProgramVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the device catalogue devices.cfg from a plain INI text, or the text from a catalogue.\n"
        "\n"
        "encode IN OUT  checks the INI text IN (UTF-8) as the receiver will read it and writes the\n"
        "               catalogue OUT; a text with a mistake writes nothing and names its line.\n"
        "decode IN OUT  writes the INI text of the catalogue IN to OUT.\n"
        "\n"
        "The receiver reads devices.cfg from its data folder, else from its installed resources\n"
        "(share/tarvo). The key is the receiver's: the CatalogueKey setting in the settings\n"
        "folder's registry.ini when one is stored, else the key the catalogue comes with.\n"
        "Environment: TARVO_CONFIG_DIR stands for --config-dir."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("config-dir"),
                      QStringLiteral("The settings folder whose catalogue key is used ($XDG_CONFIG_HOME/Ostrel)."),
                      QStringLiteral("DIR")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("encode or decode"),
                                 QStringLiteral("encode|decode"));
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("The file read."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The file written: replaced whole, or not at all."));
    // When the parser returns a status, the program ends with it at once and no command runs.
    if (const auto status = platform::ParseCommandLine(parser, app.arguments(), kProgram))
        return *status;
    const QStringList words = parser.positionalArguments();
    // Exactly three positional words are required, neither more nor fewer.
    if (words.size() != 3)
        return platform::UsageError(parser, kProgram, QStringLiteral("give encode or decode, IN and OUT"));
    const QString& command = words[0];
    if (command != QLatin1String("encode") && command != QLatin1String("decode"))
        return platform::UsageError(parser, kProgram,
                                    QStringLiteral("unknown command \"%1\": give encode or decode").arg(command));

    // The paths come from the program's own arguments, so --config-dir picks the settings folder
    // whose key is used.
    const platform::Paths paths = platform::Paths::Resolve(app.arguments(), platform::TProgramKind::User,
                                                           QCoreApplication::applicationDirPath());
    // The key is read once, from the current user's settings file, and is the same for both
    // commands.
    const QByteArray key = receiver::ReadCatalogueKey(paths.RegistryFile(platform::TRegistryRoot::CurrentUser));
    return command == QLatin1String("encode") ? Encode(words[1], words[2], key) : Decode(words[1], words[2], key);
}
