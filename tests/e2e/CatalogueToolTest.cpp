// tarvo-catalogue as an installer runs it: a catalogue written from its INI text reads in
// the receiver as written and decodes to the text again; the catalogue the build ships
// decodes to its source and loads as an empty catalogue; a refused input writes nothing
// and names its line; the key is the receiver's own setting.
#include "receiver/catalogue/LicenseManagerDM.h"

#include "link/Settings.h"
#include "platform/Registry.h"
#include "tests/support/FileTestUtil.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using testsupport::FileBytes;
using testsupport::WriteBytes;

struct TRun {
    // One run of the tool: Status starts at -1 and is -1 whenever the run did not end normally, so
    // a crash can never pass for the 0, 1 or 2 the tests expect.
    int Status = -1;
    QString Said; // standard error
};

class CatalogueToolTest : public ::testing::Test {
protected:
    // Every path, and the settings folder the tool is pointed at, lie inside this temporary
    // folder, so a test cannot go on without it.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    TRun Run(const QStringList& arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tool reads the key of the settings folder: never the test machine's own.
        env.insert("TARVO_CONFIG_DIR", dir.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARVO_CATALOGUE_BINARY), arguments);
        // EXPECT rather than ASSERT, so a run that outlasts 30 seconds still returns a TRun and is
        // reported as a failure.
        EXPECT_TRUE(p.waitForFinished(30000));
        // The exit code counts only for a normal exit. Standard error is decoded with the local
        // 8-bit encoding for the comparisons below.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // The name need not exist yet, and its folder need not either, as with "absent/devices.cfg".
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

TEST_F(CatalogueToolTest, WritesACatalogueTheReceiverReadsAndDecodesItAgain)
{
    const QByteArray text = "; our devices\n"
                            "[Z71]\n"
                            "MVT_ID=0x47\n"
                            "Name=Z71\n"
                            "UseConfig=1\n"
                            "MenuName=Configure the Z71\n"
                            "[Z72]\n"
                            "MVT_ID=72\n"
                            "Name=Z72\n"
                            "UseConfig=2\n"
                            "Dll=Vorlek.dll\n"
                            "MenuName=Configure the Z72\n"
                            "Licence=none\n";
    WriteBytes(Path("devices.ini"), text);
    const TRun encode = Run({"encode", Path("devices.ini"), Path("devices.cfg")});
    ASSERT_EQ(encode.Status, 0) << encode.Said.toStdString();
    EXPECT_EQ(encode.Said, "tarvo-catalogue: " + Path("devices.ini") +
                               ":13: warning: the receiver reads no key \"Licence\" (it reads MVT_ID, Name, UseConfig, "
                               "MenuName and Dll)\n");
    // The written catalogue is readable by everyone and writable only by its owner.
    EXPECT_EQ(testsupport::ModeOf(Path("devices.cfg")), 0644u);

    receiver::TLicenseManager reader;
    QString error;
    ASSERT_TRUE(reader.LoadFromFile(Path("devices.cfg"), &error)) << error.toStdString();
    // Both 0x47 and 72 find their devices, so MVT_ID is read in hex and in decimal alike.
    EXPECT_EQ(reader.GetDeviceName(0x47), "Z71");
    EXPECT_EQ(reader.GetDeviceName(72), "Z72");
    EXPECT_EQ(reader.GetConfiguratorCaption("Z71"), "Configure the Z71");
    EXPECT_EQ(reader.GetConfiguratorCaption("Z72"), "Configure the Z72");
    EXPECT_EQ(reader.PluginFileName("Z72"), "Vorlek.dll");

    const TRun decode = Run({"decode", Path("devices.cfg"), Path("again.ini")});
    ASSERT_EQ(decode.Status, 0) << decode.Said.toStdString();
    EXPECT_TRUE(decode.Said.isEmpty()) << decode.Said.toStdString();
    EXPECT_EQ(FileBytes(Path("again.ini")), text);
}

TEST_F(CatalogueToolTest, TheShippedCatalogueIsItsSourceAndListsNoDevice)
{
    receiver::TLicenseManager reader;
    // Lines set before loading must not survive the load, since the shipped file alone leaves zero
    // sections.
    reader.SetCatalogueLines({"[A]", "MVT_ID=5", "Name=Five"});
    QString error;
    ASSERT_TRUE(reader.LoadFromFile(QStringLiteral(TARVO_SHIPPED_CATALOGUE), &error)) << error.toStdString();
    EXPECT_EQ(reader.SectionCount(), 0);

    const TRun decode = Run({"decode", QStringLiteral(TARVO_SHIPPED_CATALOGUE), Path("shipped.ini")});
    ASSERT_EQ(decode.Status, 0) << decode.Said.toStdString();
    EXPECT_EQ(FileBytes(Path("shipped.ini")), FileBytes(QStringLiteral(TARVO_CATALOGUE_SOURCE)));
}

TEST_F(CatalogueToolTest, ARefusedInputWritesNothingAndSaysWhy)
{
    WriteBytes(Path("bad.ini"), "[Z71]\nMVT_ID=0x47\nName=Z71\nUseConfig=2\n");
    // 64 bytes are eight whole blocks, so this input passes the block check and fails only at
    // finding a section.
    WriteBytes(Path("junk.cfg"), testsupport::RandomBytes(64));
    // Seven bytes are no multiple of 8.
    WriteBytes(Path("ragged.cfg"), "1234567");
    // Valid text: its case fails only because the output folder is missing.
    WriteBytes(Path("good.ini"), "[Z71]\nMVT_ID=0x47\nName=Z71\n");
    const QByteArray kept = "what was there before";

    const struct {
        const char* what;
        QStringList arguments;
        QString said;
    } cases[] = {
        {"a mistake in the text", {"encode", Path("bad.ini"), Path("out")},
         Path("bad.ini") + ":4: UseConfig=2 in [Z71], but no Dll names its plug-in"},
        {"no such input", {"encode", Path("absent.ini"), Path("out")}, Path("absent.ini") + ": cannot be read: "},
        {"no catalogue", {"decode", Path("junk.cfg"), Path("out")},
         Path("junk.cfg") + ": no device section found (wrong key or not enciphered)"},
        {"not whole blocks", {"decode", Path("ragged.cfg"), Path("out")},
         Path("ragged.cfg") + ": 7 bytes, not a whole number of 8-byte blocks, so not enciphered"},
        {"a folder that is not there", {"encode", Path("good.ini"), Path("absent/devices.cfg")},
         Path("absent/devices.cfg") + ": cannot be written: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "out" is rewritten before each case, so a write by an earlier case cannot hide a write
        // by this one.
        WriteBytes(Path("out"), kept);
        const TRun run = Run(c.arguments);
        // Status 1 marks a refused input, apart from the 2 of a command-line mistake.
        EXPECT_EQ(run.Status, 1);
        // A containment check, because the "cannot be read" and "cannot be written" messages go on
        // with a reason the test does not pin down.
        EXPECT_TRUE(run.Said.contains("tarvo-catalogue: " + c.said)) << run.Said.toStdString();
        EXPECT_EQ(FileBytes(Path("out")), kept);
    }
    // The failed encode did not create the folder it was asked to write into.
    EXPECT_FALSE(QFileInfo::exists(Path("absent")));
}

TEST_F(CatalogueToolTest, MistakesOnTheCommandLineEndWithTheUsage)
{
    // No arguments, a missing output, an unknown command, and an option with no command.
    for (const QStringList& arguments : {QStringList(), QStringList({"encode", "in"}),
                                         QStringList({"convert", "in", "out"}), QStringList({"--key", "x"})}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const TRun run = Run(arguments);
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(run.Said.contains("Usage:")) << run.Said.toStdString();
    }
}

// The key is the receiver's: its setting in the settings folder, else the known one.
TEST_F(CatalogueToolTest, UsesTheKeyTheReceiverReadsWith)
{
    const QString registryFile = Path("config/registry.ini");
    // The same folder that TARVO_CONFIG_DIR names for the tool in Run.
    ASSERT_TRUE(QDir().mkpath(Path("config")));
    {
        // The registry is opened and closed within its own block, so the key value is written
        // before the tool runs.
        platform::TRegistry registry(registryFile);
        ASSERT_TRUE(registry.OpenKey(QString::fromLatin1(link::kRootKey), true));
        registry.WriteString(QString::fromLatin1(receiver::kCatalogueKeyValue), "Abcdefgh");
        ASSERT_TRUE(registry.CloseKey());
    }
    WriteBytes(Path("devices.ini"), "[Z71]\nMVT_ID=0x47\nName=Z71\n");
    ASSERT_EQ(Run({"encode", Path("devices.ini"), Path("devices.cfg")}).Status, 0);

    receiver::TLicenseManager known;
    // A manager built without a key cannot read the file, which shows the tool enciphered with the
    // setting and not with the known key.
    EXPECT_FALSE(known.LoadFromFile(Path("devices.cfg")));
    receiver::TLicenseManager rekeyed(receiver::ReadCatalogueKey(registryFile));
    ASSERT_TRUE(rekeyed.LoadFromFile(Path("devices.cfg")));
    EXPECT_EQ(rekeyed.GetDeviceName(0x47), "Z71");

    // --config-dir stands before the environment.
    const TRun decode = Run({"--config-dir", Path("elsewhere"), "decode", Path("devices.cfg"), Path("out.ini")});
    // The folder "elsewhere" holds no key setting, so the tool falls back on the known key and
    // cannot decode the file.
    EXPECT_EQ(decode.Status, 1);
    // The key's text must never appear in a failure message.
    EXPECT_FALSE(decode.Said.contains("Abcdefgh")) << "never a key in an error";
}

} // namespace
} // namespace tarvo
