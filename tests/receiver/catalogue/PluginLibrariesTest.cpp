/*
 * Tests the loading of configurator plug-ins named in a catalogue, and the traffic between a
 * loaded plug-in and its device. FindPluginFile turns a catalogue Dll name into a shared-library
 * path inside one plug-in folder and refuses any name that would lead out of it. TPluginLibraries
 * loads each library a catalogue names and binds its two entry points; each failure goes to an
 * error callback as a text made from English. PluginConversationTest wires a loaded library into a
 * conversation rig so that bytes pass through PluginSendCallback and RouteDeviceData; PluginFolder
 * picks the folder from the command line or from the executable's place. The test plug-ins are
 * real built libraries, copied into a folder of their own for each test.
 */
#include "receiver/catalogue/PluginLibraries.h"

#include "receiver/ObjectGridModel.h"
#include "tests/receiver/ConversationFakes.h"
#include "tests/receiver/ReceiverTestTexts.h"
#include "tests/receiver/catalogue/CatalogueFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace tarvo::receiver {
namespace {

using namespace testsupport;
using tarvo::testsupport::WriteBytes;

// The two texts take %s, which the library loader fills with the catalogue name, as the expected
// errors "Cannot load the library Absent.dll" show; any other key comes back bracketed.
QString English(const QString& key)
{
    if (key == "CantLoadDll")
        return QStringLiteral("Cannot load the library %s");
    if (key == "CantLoadDllFunc")
        return QStringLiteral("The library %s has no function %s");
    return BracketText(key);
}

// The test plug-ins (tests/receiver/plugins/TestPlugin.c) as built.
const char* const kGood = TARVO_TEST_PLUGIN_GOOD;
// Each of these two builds lacks one of the plug-in's entry points; their paths come from the
// build.
const char* const kNoRxIpData = TARVO_TEST_PLUGIN_NO_RX_IP_DATA;
const char* const kNoShowDllFormModal = TARVO_TEST_PLUGIN_NO_SHOW_DLL_FORM_MODAL;

// Every test gets a plug-in folder of its own inside one folder kept for the whole run:
// a library is never unloaded, and a file deleted while the process runs could hand its
// inode to a later copy, which the loader would then take for the library it already has.
QString NewPluginFolder()
{
    // Static, so the scratch folder is removed only when the process ends, never between tests.
    static QTemporaryDir scratch;
    static int count = 0;
    // The count makes a new run folder for every call, so no two folders, and no two library
    // files, ever share a path.
    const QString folder = scratch.filePath(QStringLiteral("run%1/plugins").arg(++count));
    // mkpath also creates the run folder above the plugins folder.
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

class PluginLibrariesTest : public ::testing::Test {
protected:
    // Each test object takes a new folder, so libraries installed by one test are never seen by
    // another.
    PluginLibrariesTest()
        : folder(NewPluginFolder())
    {
    }

    // Copies a built test library into the folder under the given name, which may include a
    // sub-folder.
    void Install(const char* built, const QString& name) const
    {
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(built), QDir(folder).filePath(name))) << name.toStdString();
    }

    // Every error the libraries report is added to errors, so a test can compare the boxes in
    // order.
    std::unique_ptr<TPluginLibraries> Libraries(const TLicenseManager& catalogue)
    {
        return std::make_unique<TPluginLibraries>(catalogue, folder, English,
                                                  [this](const QString& text) { errors.push_back(text); });
    }

    // One plug-in section per name, numbered from 1: Catalogue({"Vorlek.dll", "Absent.dll"}) makes
    // Z1 of type 1 using Vorlek.dll and Z2 of type 2 using Absent.dll; an empty name gives an
    // empty Dll line.
    static TLicenseManager Catalogue(const QStringList& dlls)
    {
        QStringList lines;
        int type = 0;
        for (const QString& dll : dlls) {
            ++type;
            lines << "[x]" << QStringLiteral("MVT_ID=%1").arg(type) << QStringLiteral("Name=Z%1").arg(type)
                  << "UseConfig=2" << "Dll=" + dll;
        }
        TLicenseManager catalogue;
        catalogue.SetCatalogueLines(lines);
        return catalogue;
    }

    QString folder;
    QStringList errors;
};

// A name ending in .dll, in any case, is looked for as lib plus the name as written, lib plus the
// name in lower case, the name as written, then the name in lower case, each with .so; the first
// one present wins.
TEST_F(PluginLibrariesTest, FindsTheFileACatalogueNameMeans)
{
    const struct {
        const char* what;
        QStringList installed;
        QString dll;
        QString found; // empty: none
    } cases[] = {
        {"the shipped library for the maker's name", {"libvorlek.so"}, "Vorlek.dll", "libvorlek.so"},
        {"lib and the name as written first", {"libvorlek.so", "libVorlek.so"}, "Vorlek.dll", "libVorlek.so"},
        {"lib forms before plain ones", {"Vorlek.so", "libvorlek.so"}, "Vorlek.dll", "libvorlek.so"},
        {"plain name as written", {"vorlek.so", "Vorlek.so"}, "Vorlek.dll", "Vorlek.so"},
        {"plain name in lower case", {"vorlek.so"}, "Vorlek.dll", "vorlek.so"},
        {".DLL in any case", {"libvorlek.so"}, "VORLEK.DlL", "libvorlek.so"},
        {"a name without .dll is taken as written", {"libother.so"}, "libother.so", "libother.so"},
        {"a .dll file itself is never loaded", {"Vorlek.dll"}, "Vorlek.dll", ""},
        {"nothing installed", {}, "Vorlek.dll", ""},
    };
    for (const auto& c : cases) {
        // A fresh folder per case, so files copied for an earlier case cannot change which file is
        // found.
        const QString caseFolder = NewPluginFolder();
        for (const QString& name : c.installed)
            ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(kGood), QDir(caseFolder).filePath(name))) << c.what;
        const TPluginFile file = FindPluginFile(caseFolder, c.dll);
        if (c.found.isEmpty()) {
            EXPECT_TRUE(file.Path.isEmpty()) << c.what;
            EXPECT_TRUE(file.Error.contains("no plug-in file")) << c.what << ": " << file.Error.toStdString();
        } else {
            // The path found is the canonical one, with links and dot parts resolved.
            EXPECT_EQ(file.Path, QFileInfo(QDir(caseFolder).filePath(c.found)).canonicalFilePath()) << c.what;
        }
    }
    // A folder that does not exist gives its own error.
    EXPECT_TRUE(FindPluginFile(folder + "/absent", "Vorlek.dll").Error.contains("does not exist"));
}

TEST_F(PluginLibrariesTest, CatalogueNamesOutsideTheFolderAreRefused)
{
    // The library is there to be found by every name below, outside the folder or through
    // a link.
    const QString parent = QFileInfo(folder).absolutePath();
    // The library is also put beside the plug-in folder, so every refused name below would find a
    // file if the check let it.
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(kGood), parent + "/libvorlek.so"));
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(kGood), parent + "/vorlek.dll"));
    ASSERT_TRUE(QDir(folder).mkdir("sub"));
    Install(kGood, "sub/libvorlek.so");
    // liblinked.so is a link that leads out of the folder, and libfolder.so below is a folder, not
    // a file.
    ASSERT_TRUE(QFile::link(parent + "/libvorlek.so", folder + "/liblinked.so"));
    ASSERT_TRUE(QDir(folder).mkdir("libfolder.so"));
    const QStringList refused = {
        "../vorlek.dll", "..\\vorlek.dll", "sub/vorlek.dll", "sub\\vorlek.dll", parent + "/libvorlek.so",
        "..",            "vorlek..dll",    "linked.dll",     "folder.dll",      QStringLiteral("vorlek.dll") + QChar(u'\0') + "x",
    };
    for (const QString& dll : refused) {
        const TPluginFile file = FindPluginFile(folder, dll);
        EXPECT_TRUE(file.Path.isEmpty()) << dll.toStdString();
        EXPECT_TRUE(file.Error.contains("refused")) << dll.toStdString() << ": " << file.Error.toStdString();
    }

    // The same names from a catalogue file: one "CantLoadDll" box each, nothing loaded.
    QString text;
    for (const QString& dll : refused)
        text += QStringLiteral("[x]\nName=%1\nDll=%1\n").arg(dll);
    // The catalogue file is written two levels above the plug-in folder, outside it.
    const QString path = QFileInfo(parent).absolutePath() + "/devices.cfg";
    WriteCatalogue(path, text);
    TLicenseManager catalogue;
    ASSERT_TRUE(catalogue.LoadFromFile(path));
    // The reader keeps every one of these names as written; the refusal only comes when the
    // libraries are loaded.
    ASSERT_EQ(catalogue.PluginFileNames(), refused);
    const auto libraries = Libraries(catalogue);
    libraries->LoadPluginLibraries();
    EXPECT_EQ(libraries->Count(), 0);
    ASSERT_EQ(errors.size(), refused.size());
    // The box names the library as the catalogue wrote it, not a resolved path.
    for (qsizetype i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i], "Cannot load the library " + refused[i]);
}

TEST_F(PluginLibrariesTest, BindsBothEntriesOrNamesTheOneMissing)
{
    Install(kGood, "libgood.so");
    Install(kNoRxIpData, "NoRx.so");
    Install(kNoShowDllFormModal, "libnoshow.so");
    // A file with the right name that is not a shared library, so it is found but cannot be
    // loaded.
    WriteBytes(QDir(folder).filePath("libjunk.so"), "not a library");

    const struct {
        const char* what;
        QString dll;
        QString error; // empty: loaded
    } cases[] = {
        {"both entries", "Good.dll", ""},
        {"no RxIpData", "NoRx.dll", "The library NoRx.dll has no function RxIpData"},
        {"no ShowDllFormModal", "NoShow.DLL", "The library NoShow.DLL has no function ShowDllFormModal"},
        {"no file", "Absent.dll", "Cannot load the library Absent.dll"},
        {"a file that is no library", "Junk.dll", "Cannot load the library Junk.dll"},
    };
    for (const auto& c : cases) {
        errors.clear();
        const TLicenseManager catalogue = Catalogue({c.dll});
        const auto libraries = Libraries(catalogue);
        // LoadPluginLibrary reports success, at most one error goes to the callback, and device Z1
        // finds the library only when both entries were bound.
        EXPECT_EQ(libraries->LoadPluginLibrary(c.dll), c.error.isEmpty()) << c.what;
        EXPECT_EQ(errors, c.error.isEmpty() ? QStringList() : QStringList{c.error}) << c.what;
        EXPECT_EQ(libraries->FindPluginLibrary("Z1") != nullptr, c.error.isEmpty()) << c.what;
    }
}

// Vorlek.dll and VORLEK.DLL both resolve to libvorlek.so, so it is loaded once; Absent.dll fails
// each time it is named, giving two boxes; an empty Dll is skipped without a box.
TEST_F(PluginLibrariesTest, EachLibraryLoadsOnceAFailedOneIsTriedAgain)
{
    Install(kGood, "libvorlek.so");
    const TLicenseManager catalogue = Catalogue({"Vorlek.dll", "Absent.dll", "VORLEK.DLL", "", "Absent.dll"});
    const auto libraries = Libraries(catalogue);
    libraries->LoadPluginLibraries();

    EXPECT_EQ(libraries->Count(), 1);
    ASSERT_NE(libraries->FindPluginLibrary("Z1"), nullptr);
    EXPECT_EQ(libraries->FindPluginLibrary("Z3"), libraries->FindPluginLibrary("Z1")) << "shared by both devices";
    // The shared library keeps the name of the first catalogue entry that loaded it.
    EXPECT_EQ(libraries->FindPluginLibrary("Z1")->FileName(), "Vorlek.dll");
    EXPECT_EQ(libraries->FindPluginLibrary("Z2"), nullptr);
    EXPECT_EQ(libraries->FindPluginLibrary("Z4"), nullptr) << "no Dll";
    EXPECT_EQ(libraries->FindPluginLibrary("Z9"), nullptr) << "no such device";
    EXPECT_EQ(errors, QStringList({"Cannot load the library Absent.dll", "Cannot load the library Absent.dll"}));
}

// A plug-in conversation over a loaded library: the object 00A1 is a device of type 26,
// named by the catalogue, whose plug-in is the test library.
class PluginConversationTest : public PluginLibrariesTest, protected TConversationRig {
protected:
    // GridContext keeps a reference to the catalogue member; the lines are set in the body, before
    // the grid first merges an object and asks for a device name.
    PluginConversationTest()
        : TConversationRig(GridContext(catalogue), English)
    {
        catalogue.SetCatalogueLines({"[Z71]", "MVT_ID=0x1A", "Name=Z71M", "UseConfig=2", "Dll=Vorlek.dll"});
        // Object 161 is 00A1 in hexadecimal and gets type 26 (0x1A), the type of [Z71]; 162 (00A2)
        // keeps no device type.
        codec::TMyObject a = Object("161", codec::kStateGPRS);
        a.DeviceType = 26;
        grid.MergeObject(a);
        grid.MergeObject(Object("162", codec::kStateGPRS));
        grid.RefreshGrid();
        // The configurator opens for the selected row, so 00A1 is the one the plug-in talks to.
        host.SelectedRow = grid.RowOfObjectID("161");
    }

    // The main window's wiring: device names from the catalogue (read once the catalogue
    // is filled), the plug-ins' bytes to the conversation.
    static TObjectCellContext GridContext(const TLicenseManager& catalogue)
    {
        TObjectCellContext context = DefaultCellContext(Texts());
        context.DeviceName = [&catalogue](std::uint8_t type) { return catalogue.GetDeviceName(type); };
        return context;
    }
    void Wire(TPluginLibraries& libraries)
    {
        // What the plug-in sends goes to the conversations; the window value set here comes back
        // in the test plug-in's reply.
        libraries.Host().Send = [this](const TByteArray& bytes) { conversations.PluginSendCallback(bytes); };
        libraries.Host().MainWindow = 4660;
        // The conversations find the plug-in by the selected device's name.
        host.Plugins.insert("Z71M", libraries.FindPluginLibrary("Z71M"));
    }

    static QString ZSnd(const char* object, const QByteArray& bytes)
    {
        // The object id followed by the bytes in hexadecimal: ZSnd("00A1", "AB") gives
        // "ZSnd=00A14142".
        return QStringLiteral("ZSnd=%1%2").arg(QString::fromLatin1(object), QString::fromLatin1(bytes.toHex()));
    }

    TLicenseManager catalogue; // filled in the constructor, before the grid first asks it
};

TEST_F(PluginConversationTest, PluginTalksToItsDeviceThroughTheHost)
{
    // The shipped name Vorlek.dll is found as libvorlek.so in the test's folder.
    Install(kGood, "libvorlek.so");
    const auto libraries = Libraries(catalogue);
    libraries->LoadPluginLibraries();
    ASSERT_EQ(errors, QStringList());
    Wire(*libraries);

    conversations.OpenPluginConfigurator();
    // The plug-in's poll is dropped; its other text names the window it was given.
    EXPECT_EQ(Take(), QStringList({"password asked", "SetConf=00A1", ZSnd("00A1", "WINDOW=4660"), "SetGPRS=00A1"}));

    // Only bytes for 00A1, the object whose configurator is open, reach the plug-in and are echoed
    // back.
    conversations.RouteDeviceData("00A1", Bytes("\x01\x02"));
    conversations.RouteDeviceData("00A2", Bytes("\x03"));
    EXPECT_EQ(Take(), QStringList({ZSnd("00A1", "ECHO:\x01\x02")})) << "bytes for another object are dropped";
}

// PluginSendCallback is called directly with the user data a host gives a plug-in; a fake plug-in
// stands in for the loaded library.
TEST_F(PluginConversationTest, PluginSendCallbackCases)
{
    TFakePlugin fake(log, "plug-in");
    host.Plugins.insert("Z71M", &fake);
    // A host whose Send goes to the conversations, with window value 0.
    TPluginHost pluginHost{[this](const TByteArray& bytes) { conversations.PluginSendCallback(bytes); }, 0};
    conversations.OpenPluginConfigurator();
    Take();

    // A NUL in the middle shows the count, not a terminator, fixes the length.
    static const std::uint8_t kWithNul[] = {0x01, 0x00, 0x02};
    const auto text = [](const char* t) { return reinterpret_cast<const std::uint8_t*>(t); };
    const struct {
        const char* what;
        void* userData;
        const std::uint8_t* data;
        std::uint32_t count;
        QStringList sent;
    } cases[] = {
        {"the plug-in's poll", &pluginHost, text("COMMAND=IS_CONNECTED"), 20, {}},
        {"exactly COMMAND", &pluginHost, text("COMMAND"), 7, {}},
        {"COMMA is device bytes", &pluginHost, text("COMMA"), 5, {ZSnd("00A1", "COMMA")}},
        {"the count, not the text, says how many", &pluginHost, text("COMMAND"), 5, {ZSnd("00A1", "COMMA")}},
        {"lower-case command is device bytes", &pluginHost, text("command=x"), 9, {ZSnd("00A1", "command=x")}},
        {"a NUL inside goes out", &pluginHost, kWithNul, 3, {ZSnd("00A1", QByteArray("\x01\x00\x02", 3))}},
        {"no bytes", &pluginHost, nullptr, 0, {ZSnd("00A1", {})}},
        {"a count without a buffer", &pluginHost, nullptr, 4, {}},
        {"no user data", nullptr, text("COMMA"), 5, {}},
    };
    // Take() returns what reached the device since the last call, so each case is checked on its
    // own.
    for (const auto& c : cases) {
        PluginSendCallback(c.userData, c.data, c.count);
        EXPECT_EQ(Take(), c.sent) << c.what;
    }

    // The host's failure stays on the host's side of the interface.
    TPluginHost throwing{[](const TByteArray&) { throw std::runtime_error("link gone"); }, 0};
    // The exception thrown by Send is caught inside the callback and never reaches the plug-in's
    // code.
    EXPECT_NO_THROW(PluginSendCallback(&throwing, text("COMMA"), 5));
}

// --plugin-dir sets the folder, with its value either as the next argument or after =; otherwise
// it is ../lib/tarvo/plugins from the executable's folder. The first argument is the program's own
// name and is never read as an option.
TEST(PluginFolderTest, OptionOrBesideTheExecutable)
{
    const struct {
        const char* what;
        QStringList arguments;
        QString folder;
    } cases[] = {
        {"installed layout", {"tarvo"}, "/opt/tarvo/lib/tarvo/plugins"},
        {"option and value", {"tarvo", "--data-dir", "/d", "--plugin-dir", "/p"}, "/p"},
        {"option with =", {"tarvo", "--plugin-dir=/p q"}, "/p q"},
        {"option without a value", {"tarvo", "--plugin-dir"}, "/opt/tarvo/lib/tarvo/plugins"},
        {"the program's own name is no option", {"--plugin-dir=/x"}, "/opt/tarvo/lib/tarvo/plugins"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginFolder(c.arguments, "/opt/tarvo/bin"), c.folder) << c.what;
}

} // namespace
} // namespace tarvo::receiver
