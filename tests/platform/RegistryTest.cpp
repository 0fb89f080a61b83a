/*
 * Tests TRegistry, which keeps a registry in a text file. Each key is a backslash path stored as a
 * section, and each value is a line whose data carries a kind prefix such as dword: or sz:. Names
 * match regardless of case and keep their first spelling. OpenKey works on a snapshot; changes
 * stay with the object until CloseKey, DeleteKey or destruction commits them into the file as it
 * then is, so concurrent writers lose nothing. Damaged lines are skipped, logged once per content,
 * reported through KeyMayBeDamaged and copied aside before a commit. Unreadable or sectionless
 * files are never written over.
 */
#include "platform/Registry.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <limits>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

// Written with a leading backslash; OpenKey also finds it without one and in any case, and
// CurrentKey reports this spelling.
const QString kPortKey = "\\Software\\Ostrel\\External COM port";

using testsupport::FileBytes;
using testsupport::FileSizeLimit;
using testsupport::ModeOf;
using testsupport::RandomBytes;
using testsupport::TLogCapture;

// Each test gets its root file in a folder that does not exist yet.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString RootFile() const { return m_dir.filePath("config/CurrentUser.reg"); }

    void WriteRootFile(const QByteArray& bytes) const
    {
        QFile file(RootFile());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("config")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
};

// Names keep the spelling and order of their first write, and both ends of the qint32 range
// survive the file.
TEST_F(Registry, TypedValuesRoundTripThroughTheFile)
{
    {
        TRegistry reg(RootFile());
        ASSERT_TRUE(reg.OpenKey(kPortKey, true)) << reg.LastError().toStdString();
        reg.WriteInteger("Baud rate", 9600);
        reg.WriteInteger("Lowest", std::numeric_limits<qint32>::min());
        reg.WriteInteger("Highest", std::numeric_limits<qint32>::max());
        reg.WriteBool("Enabled", true);
        reg.WriteBool("Echo", false);
        reg.WriteString("Hearbit interval", "30 s");
        reg.WriteString("Init string", "ATZ");
        // 'BAUD RATE' matches 'Baud rate', so the value becomes 19200 while the listing keeps the
        // first spelling.
        reg.WriteInteger("BAUD RATE", 19200); // the same value, first spelling stays
        ASSERT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
    }

    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey("software\\OSTREL\\external com PORT", false)) << reg.LastError().toStdString();
    EXPECT_EQ(reg.CurrentKey(), kPortKey);
    EXPECT_EQ(reg.ValueNames(),
              (QStringList{"Baud rate", "Lowest", "Highest", "Enabled", "Echo", "Hearbit interval", "Init string"}));
    EXPECT_EQ(reg.ReadInteger("baud RATE"), 19200);
    EXPECT_EQ(reg.ReadInteger("Lowest"), std::numeric_limits<qint32>::min());
    EXPECT_EQ(reg.ReadInteger("Highest"), std::numeric_limits<qint32>::max());
    EXPECT_EQ(reg.ReadBool("enabled"), true);
    EXPECT_EQ(reg.ReadBool("Echo"), false);
    EXPECT_EQ(reg.ReadString("HEARBIT INTERVAL"), "30 s");
    EXPECT_TRUE(reg.ValueExists("init STRING"));
    EXPECT_FALSE(reg.ValueExists("Parity"));
    EXPECT_EQ(reg.ReadString("Parity"), std::nullopt);
}

TEST_F(Registry, ValueOfAnotherKindReadsAsNoValue)
{
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey(kPortKey, true));
    reg.WriteInteger("Number", 2);
    reg.WriteString("Text", "1");
    EXPECT_EQ(reg.ReadString("Number"), std::nullopt);
    EXPECT_EQ(reg.ReadInteger("Text"), std::nullopt);
    EXPECT_EQ(reg.ReadBool("Text"), std::nullopt);
    // ReadBool reads a dword value, where 2 is true, but not a text, even one that reads '1'.
    EXPECT_EQ(reg.ReadBool("Number"), true);
    EXPECT_TRUE(reg.ValueExists("Text"));

    reg.WriteString("Number", "now text"); // a write changes the kind
    EXPECT_EQ(reg.ReadInteger("Number"), std::nullopt);
    EXPECT_EQ(reg.ReadString("Number"), "now text");
}

TEST_F(Registry, KeysAndTheirParents)
{
    TRegistry reg(RootFile());
    // OpenKey without create fails on a missing key and leaves no key open, and none of these
    // reads creates the root file.
    EXPECT_FALSE(reg.OpenKey(kPortKey, false));
    EXPECT_EQ(reg.CurrentKey(), QString());
    EXPECT_FALSE(reg.KeyExists("\\Software"));
    EXPECT_FALSE(QFile::exists(RootFile()));

    ASSERT_TRUE(reg.OpenKey("Software\\Ostrel\\Panels\\Panel 1", true));
    ASSERT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();

    TRegistry other(RootFile());
    for (const char* key :
         {"\\Software", "software\\ostrel", "\\Software\\Ostrel\\Panels\\", "SOFTWARE\\Ostrel\\Panels\\Panel 1"})
        EXPECT_TRUE(other.KeyExists(key)) << key;
    // 'Panel' is only a prefix of 'Panels', not a key.
    EXPECT_FALSE(other.KeyExists("\\Software\\Ostrel\\Panel"));
    // The root key exists once the file does.
    EXPECT_TRUE(other.KeyExists("\\")); // the root

    // An empty key is kept; a new subkey takes its parents' spelling.
    ASSERT_TRUE(other.OpenKey("\\Software\\Ostrel\\Panels\\Panel 1", false));
    EXPECT_TRUE(other.ValueNames().isEmpty());
    // The new key takes the stored spelling of every existing parent; only the new last part keeps
    // the caller's spelling.
    ASSERT_TRUE(other.OpenKey("\\SOFTWARE\\OSTREL\\Panels\\Panel 2", true));
    EXPECT_EQ(other.CurrentKey(), "\\Software\\Ostrel\\Panels\\Panel 2");
    ASSERT_TRUE(other.OpenKey("\\Software\\Ostrel", false));
    // SubKeyNames lists direct children only.
    EXPECT_EQ(other.SubKeyNames(), QStringList{"Panels"});
    ASSERT_TRUE(other.OpenKey("\\Software\\Ostrel\\Panels", false));
    EXPECT_EQ(other.SubKeyNames(), (QStringList{"Panel 1", "Panel 2"}));
    ASSERT_TRUE(other.OpenKey("\\", false));
    EXPECT_EQ(other.SubKeyNames(), QStringList{"Software"});
}

TEST_F(Registry, DeleteValueAndDeleteKey)
{
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Panels\\Panel 1\\Window", true));
    reg.WriteInteger("Left", 10);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Panels2", true));
    reg.WriteInteger("Keep", 1);
    ASSERT_TRUE(reg.OpenKey(kPortKey, true));
    reg.WriteInteger("Baud rate", 9600);
    reg.WriteInteger("Parity", 0);
    ASSERT_TRUE(reg.CloseKey());

    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    // Deleting matches names regardless of case and reports whether anything was there to delete.
    EXPECT_TRUE(reg.DeleteValue("PARITY"));
    EXPECT_FALSE(reg.DeleteValue("Parity"));
    EXPECT_FALSE(reg.ValueExists("Parity"));
    ASSERT_TRUE(reg.CloseKey());

    // Deleting a key is committed at once, subkeys and values with it; a sibling whose
    // name starts the same stays.
    EXPECT_TRUE(reg.DeleteKey("software\\ostrel\\panels"));
    TRegistry other(RootFile());
    EXPECT_FALSE(other.KeyExists("\\Software\\Ostrel\\Panels"));
    EXPECT_FALSE(other.KeyExists("\\Software\\Ostrel\\Panels\\Panel 1\\Window"));
    EXPECT_TRUE(other.KeyExists("\\Software\\Ostrel\\Panels2"));
    ASSERT_TRUE(other.OpenKey(kPortKey, false));
    EXPECT_EQ(other.ValueNames(), QStringList{"Baud rate"});

    // The key is already gone, so deleting it again fails, and the root cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\Software\\Ostrel\\Panels"));
    EXPECT_FALSE(reg.DeleteKey("\\"));

    // Deleting the open key closes it; its earlier writes were committed first.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Panels2", false));
    reg.WriteInteger("Pending", 1);
    EXPECT_TRUE(reg.DeleteKey("\\Software\\Ostrel\\Panels2"));
    EXPECT_EQ(reg.CurrentKey(), QString());
    EXPECT_FALSE(other.KeyExists("\\Software\\Ostrel\\Panels2"));
}

TEST_F(Registry, AnyNameAndTextSurvivesTheFile)
{
    // These names and values collide with the line format or its escapes: '=', ';' and '[' at the
    // start, backslashes, escape-like text, line breaks, NUL and other control characters,
    // non-ASCII text, lone surrogates, and text that looks like a kind prefix. Each one is written
    // both as a name and, with '|' added, as its value.
    const QString texts[] = {
        "",
        "  blanks around  ",
        "a=b",
        "=",
        ";not a comment",
        "[Not a section]",
        "]",
        "back\\slash",
        "trailing backslash\\",
        "\\n is no line break",
        "\\x41",
        "line 1\nline 2",
        "cr\r",
        "\r\n",
        QString::fromUtf8("nul\0inside", 10),
        QString(QChar(0)),
        "tab\tbell\a esc\x1b del\x7f",
        QString::fromUtf8("K\xC3\xA4ltetechnik \xE2\x98\x8E \xF0\x9F\x98\x80"),
        QString(QChar(0x85)) + QChar(0xA0) + QChar(0xFEFF),
        QString(QChar(0xD800)) + "lone surrogates" + QChar(0xDC00),
        "dword:5",
        "Name=sz:value",
    };
    {
        TRegistry reg(RootFile());
        ASSERT_TRUE(reg.OpenKey(kPortKey, true));
        for (const QString& text : texts)
            reg.WriteString(text, text + "|");
        ASSERT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
    }
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    const QStringList names = reg.ValueNames();
    // Every name comes back in write order, each reading back its own value.
    ASSERT_EQ(names.size(), std::ssize(texts));
    for (qsizetype i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], texts[i]) << texts[i].toStdString();
        EXPECT_EQ(reg.ReadString(texts[i]), texts[i] + "|") << texts[i].toStdString();
    }
    // One line per value: no line break got into the file unescaped.
    QFile file(RootFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QByteArray header = "[Software\\Ostrel\\External COM port]\n";
    ASSERT_TRUE(bytes.endsWith('\n'));
    ASSERT_TRUE(bytes.contains(header));
    // Counting line ends after the header: one per value means each value took exactly one line
    // and nothing followed.
    EXPECT_EQ(bytes.mid(bytes.indexOf(header) + header.size()).count('\n'), std::ssize(texts));
}

TEST_F(Registry, FilesArePrivate)
{
    // With umask cleared, the modes checked below come from TRegistry alone. The destructor
    // commits inside the block, before the mask is restored.
    const mode_t old = ::umask(0);
    {
        TRegistry reg(RootFile());
        EXPECT_TRUE(reg.OpenKey(kPortKey, true));
        reg.WriteString("Password", "secret");
    }
    ::umask(old);
    EXPECT_EQ(ModeOf(RootFile()), 0600u);
    // The commit also leaves a .lock file beside the root file, and it is private too.
    EXPECT_EQ(ModeOf(RootFile() + ".lock"), 0600u);
}

TEST_F(Registry, MalformedLinesAreSkipped)
{
    // Apart from the three good values, every line here must be skipped. They are a value before
    // any header, bad or unknown kinds, a number past 32 bits, broken escapes, invalid UTF-8, NUL
    // bytes, and headers lacking ']' or not UTF-8, along with the lines under them. The repeated
    // section adds its Parity to the same key.
    static const char kFile[] = "Orphan=dword:1\n"
                                "[Software\\Ostrel\\External COM port]\n"
                                "Baud rate=dword:9600\n"
                                "no equals sign\n"
                                "Unknown kind=binary:00ff\n"
                                "Too big=dword:4294967296\n"
                                "Not a number=dword:12x\n"
                                "Empty number=dword:\n"
                                "Bad escape=sz:a\\qb\n"
                                "Cut escape=sz:a\\x4\n"
                                "Bad \xFF UTF-8=sz:x\n"
                                "; a comment\n"
                                "Hearbit interval=sz:30\r\n"
                                "\n"
                                "[Broken\n"
                                "Lost=dword:1\n"
                                "[\xC3(]\n"
                                "Lost too=dword:1\n"
                                "[Software\\Ostrel\\External COM port]\n"
                                "Parity=sz:none\n"
                                "\0\0\0\n"
                                "Nul\0=sz:x\n";
    // sizeof minus one keeps the embedded NULs and drops only the literal's terminator.
    WriteRootFile(QByteArray(kFile, sizeof kFile - 1));
    {
        TRegistry reg(RootFile());
        ASSERT_TRUE(reg.OpenKey(kPortKey, false)) << reg.LastError().toStdString();
        EXPECT_EQ(reg.ValueNames(), (QStringList{"Baud rate", "Hearbit interval", "Parity"}));
        EXPECT_EQ(reg.ReadInteger("Baud rate"), 9600);
        EXPECT_EQ(reg.ReadString("Hearbit interval"), "30");
        EXPECT_EQ(reg.ReadString("Parity"), "none");
        // Neither broken header became a subkey.
        EXPECT_EQ(reg.SubKeyNames(), QStringList());
        // Written into a damaged file and committed by the destructor. The reread below finds the
        // good values and the new one, and no other key under the root.
        reg.WriteInteger("Stop bits", 1);
    }
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    EXPECT_EQ(reg.ReadInteger("Baud rate"), 9600);
    EXPECT_EQ(reg.ReadInteger("Stop bits"), 1);
    ASSERT_TRUE(reg.OpenKey("\\", false));
    EXPECT_EQ(reg.SubKeyNames(), QStringList{"Software"});
}

TEST_F(Registry, ReadsSeeTheSnapshotAndOwnWrites)
{
    TRegistry first(RootFile());
    TRegistry second(RootFile());
    ASSERT_TRUE(first.OpenKey(kPortKey, true));
    first.WriteInteger("Baud rate", 9600);
    first.WriteString("Parity", "even");
    ASSERT_TRUE(first.CloseKey());

    ASSERT_TRUE(first.OpenKey(kPortKey, false));
    ASSERT_TRUE(second.OpenKey(kPortKey, false));
    // second commits while first still holds the snapshot it opened before.
    second.WriteInteger("Stop bits", 2);
    second.WriteInteger("Baud rate", 4800);
    ASSERT_TRUE(second.CloseKey());

    // `first` still reads what it opened, plus its own changes.
    EXPECT_EQ(first.ReadInteger("Baud rate"), 9600);
    EXPECT_FALSE(first.ValueExists("Stop bits"));
    first.WriteInteger("Data bits", 8);
    EXPECT_TRUE(first.DeleteValue("Parity"));
    EXPECT_EQ(first.ReadInteger("Data bits"), 8);
    EXPECT_FALSE(first.ValueExists("Parity"));
    ASSERT_TRUE(first.CloseKey());

    // Committing merges into the file as it is now: nobody's values are lost.
    ASSERT_TRUE(second.OpenKey(kPortKey, false));
    // Each commit applied only what its own object changed: second's 4800 survived first's later
    // commit, which added Data bits and removed Parity.
    EXPECT_EQ(second.ReadInteger("Baud rate"), 4800);
    EXPECT_EQ(second.ReadInteger("Stop bits"), 2);
    EXPECT_EQ(second.ReadInteger("Data bits"), 8);
    EXPECT_FALSE(second.ValueExists("Parity"));
}

// A first object commits 9600 as it is destroyed; a second, opened afterwards, queues a changed
// rate and a 4096-character text.
TEST_F(Registry, FailedCommitLosesTheWritesAndKeepsTheFile)
{
    {
        TRegistry reg(RootFile());
        ASSERT_TRUE(reg.OpenKey(kPortKey, true));
        reg.WriteInteger("Baud rate", 9600);
    }
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    reg.WriteInteger("Baud rate", 1200);
    reg.WriteString("Init string", QString(4096, 'A'));
    {
        // A file size limit makes writing the new file fail.
        const FileSizeLimit limit(512);
        // The large pending value pushes the new file past the limit, so the commit fails and the
        // old file stays as it was.
        EXPECT_FALSE(reg.CloseKey());
    }
    EXPECT_TRUE(reg.LastError().contains(RootFile())) << reg.LastError().toStdString();

    // The writes are gone, not retried later.
    EXPECT_TRUE(reg.CloseKey());
    // A fresh reader sees only the value committed before the failure.
    TRegistry other(RootFile());
    ASSERT_TRUE(other.OpenKey(kPortKey, false));
    EXPECT_EQ(other.ValueNames(), QStringList{"Baud rate"});
    EXPECT_EQ(other.ReadInteger("Baud rate"), 9600);
}

TEST_F(Registry, UnreadableRootFileIsNotReplaced)
{
    // A folder at the root file's path makes the file unreadable.
    ASSERT_TRUE(QDir().mkpath(RootFile()));
    TRegistry reg(RootFile());
    EXPECT_FALSE(reg.OpenKey(kPortKey, true));
    EXPECT_TRUE(reg.LastError().contains(RootFile())) << reg.LastError().toStdString();
    // Even the root key is reported missing when the file cannot be read.
    EXPECT_FALSE(reg.KeyExists("\\"));
    EXPECT_TRUE(QFileInfo(RootFile()).isDir());
}

// A damaged line is logged with the file, its line number and why, never with its text;
// the file is read a dozen times at every start, so each content is logged once.
TEST_F(Registry, DamagedLinesAreLoggedOncePerContentWithTheirLineNumbers)
{
    struct TCase {
        const char* what;
        QByteArray bytes;
        QStringList logged; // %1: the file
    };
    // Each case hides the text s3cr3t in a damaged line. The messages must name the file, the line
    // number and the reason, plus the section when one is open, and must never carry that text.
    const TCase cases[] = {
        {"a text with a bad escape",
         "[Software\\Ostrel\\MessageReceiving]\nGPRSRecoveryCount=dword:5\nPassword=sz:s3cr3t\\q\n",
         {"%1 line 3 in [Software\\Ostrel\\MessageReceiving]: a text with a bad escape, skipped"}},
        {"a section header that is not UTF-8, with its lines",
         "[Software\\Ostrel\\Identifiers]\nLineNr=sz:1\n\n[Software\\Ostrel\\External \xFFTCP]\nIP=sz:s3cr3t\n; a "
         "comment\nPort=dword:7000\n",
         {"%1 line 4: a section header that is not valid UTF-8, skipped with the 2 lines under it"}},
        {"'[' turned into '{'",
         "[Software\\Ostrel\\Identifiers]\nLineNr=sz:1\n{Software\\Ostrel\\MessageReceiving]\nPassword=sz:s3cr3t\n",
         {"%1 line 3: a section header without its opening '[', skipped with the line under it"}},
        {"lines before any header; a byte order mark and CR LF line ends",
         "\xEF\xBB\xBFs3cr3t\r\n[Software]\r\nX=dword:1\r\nY=dword:1x\r\nZ=binary:s3cr3t\r\n[Software\r\n",
         {"%1 line 1: a line outside any section, skipped",
          "%1 line 4 in [Software]: a number that is not a decimal 32-bit integer, skipped",
          "%1 line 5 in [Software]: a value of an unknown kind, skipped",
          "%1 line 6: a section header without its closing ']', skipped"}},
        {"a value name with a bad escape; a line of invalid UTF-8",
         "[]\nBad\\qname=sz:x\nPass\xC3(=sz:s3cr3t\n",
         {"%1 line 2 in []: a value name with a bad escape, skipped", "%1 line 3 in []: not valid UTF-8, skipped"}},
        {"random bytes: the first ten lines and a count",
         RandomBytes(4096),
         {"%1 line 1: a line outside any section, skipped", "%1: 16 more damaged lines skipped"}},
    };
    WriteRootFile({});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case, so each case counts only its own messages.
        TLogCapture log("tarvo.registry");
        WriteRootFile(c.bytes);
        // Three separate objects read the same content; each message must still appear once, so
        // the logged-once memory spans objects.
        for (int read = 0; read < 3; ++read) {
            TRegistry reg(RootFile());
            reg.OpenKey("\\Software\\Ostrel\\MessageReceiving", false);
            reg.OpenKey("\\Software\\Ostrel\\External TCP", false);
            reg.KeyExists("\\Software");
        }
        const QStringList messages = log.Take();
        for (const QString& expected : c.logged)
            EXPECT_EQ(messages.count(expected.arg(RootFile())), 1)
                << expected.toStdString() << "\n"
                << messages.join('\n').toStdString();
        for (const QString& message : messages) {
            EXPECT_TRUE(message.startsWith(RootFile())) << message.toStdString();
            EXPECT_FALSE(message.contains("s3cr3t")) << message.toStdString();
        }
        // The random bytes' lines are not known in advance, so only the total is checked: ten
        // damaged lines and one count of the rest.
        if (std::string_view(c.what).starts_with("random"))
            EXPECT_EQ(messages.size(), 11);
        else
            EXPECT_EQ(messages.size(), c.logged.size());
    }

    // Another content is logged again, even when it was logged before; a clean file is not.
    TLogCapture log("tarvo.registry");
    // Each call builds and drops a registry, reading the file once.
    const auto readOnce = [&] { TRegistry(RootFile()).KeyExists("\\Software"); };
    WriteRootFile("[Software]\nX=dword:1\n");
    readOnce();
    EXPECT_TRUE(log.Take().isEmpty());
    WriteRootFile(cases[0].bytes);
    readOnce();
    readOnce();
    // Two reads of the same content log its damage once.
    EXPECT_EQ(log.Take(), QStringList{cases[0].logged[0].arg(RootFile())});
}

TEST_F(Registry, AFolderInPlaceOfTheFileIsLoggedOnce)
{
    ASSERT_TRUE(QDir().mkpath(RootFile()));
    TLogCapture log("tarvo.registry");
    TRegistry reg(RootFile());
    // Every open fails, but the message is logged only once.
    for (int read = 0; read < 3; ++read)
        EXPECT_FALSE(reg.OpenKey(kPortKey, true));
    EXPECT_EQ(log.Messages(), QStringList{QString("cannot read %1: Is a directory; its values are not used and "
                                                  "nothing is written over it")
                                              .arg(RootFile())});
    // A key in a file that cannot be read is reported as possibly damaged.
    EXPECT_TRUE(reg.KeyMayBeDamaged(kPortKey));
}

// Files in the root file's folder named after it with a .damaged- suffix, sorted by name.
QStringList SideCopies(const QString& rootFile)
{
    const QFileInfo root(rootFile);
    QStringList copies;
    for (const QString& name : QDir(root.path()).entryList({root.fileName() + ".damaged-*"}, QDir::Files, QDir::Name))
        copies << root.path() + "/" + name;
    return copies;
}

// The first commit that replaces a damaged file copies it aside first, byte for byte;
// a file written clean is not copied again, one damaged again is, beside the first copy.
TEST_F(Registry, ACommitCopiesADamagedFileAsideFirst)
{
    // The invalid byte in Parity's text is the only damage; Baud rate is read as usual.
    const QByteArray damaged = "[Software\\Ostrel\\External COM port]\nBaud rate=dword:9600\nParity=sz:\xFF\n";
    WriteRootFile(damaged);
    TLogCapture log("tarvo.registry");
    const auto writeOnce = [&](qint32 value) {
        TRegistry reg(RootFile());
        EXPECT_TRUE(reg.OpenKey(kPortKey, false));
        reg.WriteInteger("Stop bits", value);
        EXPECT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
    };
    writeOnce(1);
    QStringList copies = SideCopies(RootFile());
    ASSERT_EQ(copies.size(), 1);
    // The copy's name ends in .damaged- followed by eight digits, a dash and six digits.
    EXPECT_TRUE(QFileInfo(copies[0]).fileName().contains(QRegularExpression("\\.damaged-\\d{8}-\\d{6}$")))
        << copies[0].toStdString();
    EXPECT_EQ(FileBytes(copies[0]), damaged);
    EXPECT_EQ(ModeOf(copies[0]), 0600u);
    EXPECT_TRUE(log.Messages().contains(
        QString("%1 has damaged lines: copied to %2 before it is written again").arg(RootFile(), copies[0])))
        << log.Messages().join('\n').toStdString();

    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    EXPECT_EQ(reg.ReadInteger("Baud rate"), 9600);
    EXPECT_EQ(reg.ReadInteger("Stop bits"), 1);
    // The file written by the first commit has no damage, so this commit makes no copy.
    writeOnce(2);
    EXPECT_EQ(SideCopies(RootFile()).size(), 1) << "the file was written clean";

    // The earlier damage plus an empty number, a content that has not been copied before.
    const QByteArray again = damaged + "Again=dword:\n";
    WriteRootFile(again);
    writeOnce(3);
    copies = SideCopies(RootFile());
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(FileBytes(copies[0]), damaged) << "an earlier copy is never replaced";
    EXPECT_EQ(FileBytes(copies[1]), again);
}

// The bytes of a literal, NULs included.
template <std::size_t N>
QByteArray Raw(const char (&text)[N])
{
    // N - 1 drops only the literal's terminating NUL, keeping any NULs inside it.
    return QByteArray(text, N - 1);
}

// A line the reader cannot take whole is damage, whatever broke it: its value is not
// read, not even in part; the line is logged with why, its key is told damaged, and the
// file is copied aside before a commit writes it without the line.
TEST_F(Registry, ALineNotTakenWholeIsDamage)
{
    struct TCase {
        const char* what;
        QByteArray line; // the third line of the file, after a header and a clean value
        QString reason;
    };
    // Over 2 MiB with its prefix, far past the 1 MiB line limit tested further down.
    const QByteArray huge = "Password=sz:" + QByteArray(2 * 1024 * 1024, '9');
    // Each case pairs one kind of damage with the reason the log must give. A line cut short by
    // the end of the file is damage even when the text before the cut would parse.
    const TCase cases[] = {
        {"a line far longer than any setting", huge + '\n',
         QString("a line of %1 bytes, far longer than any setting").arg(huge.size())},
        {"such a line cut short by the end of the file", huge,
         QString("a line of %1 bytes, far longer than any setting").arg(huge.size())},
        {"a text cut short by the end of the file", "Password=sz:9075", "a line cut short by the end of the file"},
        {"a number cut short by the end of the file", "Port=dword:87", "a line cut short by the end of the file"},
        {"a CR line end cut short before its LF", "Port=dword:8766\r", "a line cut short by the end of the file"},
        {"a kind prefix cut short", "Password=s\n", "a value of an unknown kind"},
        {"the prefix of another kind", "Password=str:907518\n", "a value of an unknown kind"},
        {"a number that is not decimal", "Port=dword:0x2000\n", "a number that is not a decimal 32-bit integer"},
        {"a number out of range", "Port=dword:2147483648\n", "a number that is not a decimal 32-bit integer"},
        {"a text with a bad escape", "Password=sz:90\\z7518\n", "a text with a bad escape"},
        {"a NUL in a text", Raw("Password=sz:90\0" "7518\n"), "a line with control characters"},
        {"a NUL in a name", Raw("Pass\0word=sz:907518\n"), "a line with control characters"},
        {"a raw tab", "Password=sz:90\t7518\n", "a line with control characters"},
        {"a raw CR inside the line", "Password=sz:90\r7518\n", "a line with control characters"},
        {"DEL", "Password=sz:90\x7F" "7518\n", "a line with control characters"},
        {"a C1 control character", "Password=sz:90\xC2\x85" "7518\n", "a line with control characters"},
        {"bytes that are not UTF-8", "Password=sz:90\xFF" "7518\n", "not valid UTF-8"},
    };
    const QString key = "\\Software\\Ostrel\\MessageReceiving";
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, so its side copy is the only one beside it.
        const QString file = m_dir.filePath(QString("case%1.reg").arg(++n));
        const QByteArray bytes = "[Software\\Ostrel\\MessageReceiving]\nGPRSRecoveryCount=dword:5\n" + c.line;
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes), bytes.size());
        }
        TLogCapture log("tarvo.registry");
        TRegistry reg(file);
        ASSERT_TRUE(reg.OpenKey(key, false)) << reg.LastError().toStdString();
        EXPECT_EQ(reg.ValueNames(), QStringList{"GPRSRecoveryCount"});
        EXPECT_TRUE(reg.KeyMayBeDamaged(key));
        EXPECT_EQ(log.Take(), QStringList{QString("%1 line 3 in [Software\\Ostrel\\MessageReceiving]: %2, skipped")
                                               .arg(file, c.reason)});

        // Writing another key forces a commit, which must copy the file aside first.
        ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Sounds", true));
        reg.WriteInteger("COMRepeatSoundInterval", 4);
        ASSERT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
        const QStringList copies = SideCopies(file);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(FileBytes(copies[0]), bytes);
        ASSERT_TRUE(reg.OpenKey(key, false));
        EXPECT_EQ(reg.ValueNames(), QStringList{"GPRSRecoveryCount"}) << "nothing of the line is written back";
        EXPECT_TRUE(reg.KeyMayBeDamaged(key)) << "remembered after the file was written clean";
    }
}

// Lines far longer than any setting (over 1 MiB) are not read: a value line is skipped as
// damage, a section header with the lines under it; the lines around them are read, and a
// line of exactly 1 MiB is still taken.
TEST_F(Registry, LinesFarLongerThanAnySettingAreSkippedWhileReading)
{
    constexpr qsizetype kMiB = 1024 * 1024;
    // Pads the start with 'A' up to `length` bytes before the LF, so `length` counts the line
    // without its line end.
    const auto line = [](const QByteArray& start, qsizetype length) { return start.leftJustified(length, 'A') + '\n'; };
    const QByteArray longest = line("ReceiverNr=sz:", kMiB);
    const QByteArray tooLong = line("LineNr=sz:", kMiB + 1);
    // A header of kMiB + 10 bytes whose last byte is turned into ']', so it is well formed and
    // only too long.
    const QByteArray header = line("[Software\\Ostrel\\", kMiB + 10).replace(kMiB + 9, 1, "]");
    const QByteArray bytes = "[Software\\Ostrel\\Identifiers]\n" + longest + tooLong + "ObjectNr=sz:31\n" + header +
                             "Hidden=dword:1\n[Software\\Ostrel\\Sounds]\nCOMRepeatSoundInterval=dword:4\n";
    WriteRootFile(bytes);
    TLogCapture log("tarvo.registry");
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Identifiers", false));
    EXPECT_EQ(reg.ValueNames(), (QStringList{"ReceiverNr", "ObjectNr"}));
    // The 14 bytes of 'ReceiverNr=sz:' are not part of the value, hence kMiB - 14.
    EXPECT_EQ(reg.ReadString("ReceiverNr")->size(), kMiB - 14);
    EXPECT_EQ(reg.ReadString("ObjectNr"), "31");
    // The skipped LineNr line marks Identifiers as possibly damaged.
    EXPECT_TRUE(reg.KeyMayBeDamaged("\\Software\\Ostrel\\Identifiers"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Sounds", false));
    EXPECT_EQ(reg.ReadInteger("COMRepeatSoundInterval"), 4);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel", false));
    EXPECT_EQ(reg.SubKeyNames(), (QStringList{"Identifiers", "Sounds"})) << "nothing of the long header";
    EXPECT_EQ(log.Take(),
              (QStringList{QString("%1 line 3 in [Software\\Ostrel\\Identifiers]: a line of %2 bytes, far longer than "
                                   "any setting, skipped")
                               .arg(RootFile())
                               .arg(kMiB + 1),
                           QString("%1 line 5: a section header of %2 bytes, far longer than any key's name, skipped "
                                   "with the line under it")
                               .arg(RootFile())
                               .arg(kMiB + 10)}));
}

// A file in which no section was found is not a settings file (random bytes, another
// program's file): like one that cannot be read, it is never written over. It is copied
// aside once, as damaged files are.
TEST_F(Registry, AFileWithoutAnySectionIsNeverWrittenOver)
{
    // Random bytes in which no section header is found.
    const QByteArray junk = RandomBytes(4096);
    WriteRootFile(junk);
    TLogCapture log("tarvo.registry");
    // On each of two attempts the commit is refused with the same error, yet the copy and its
    // message are made only once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TRegistry reg(RootFile());
        // OpenKey with create still succeeds; only the commit is refused.
        ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel", true));
        reg.WriteString("Language", "English");
        EXPECT_FALSE(reg.CloseKey());
        EXPECT_EQ(reg.LastError(), RootFile() + " is not a settings file (no section found in it); nothing is "
                                                "written over it");
        EXPECT_TRUE(reg.KeyMayBeDamaged("\\Software\\Ostrel"));
    }
    EXPECT_EQ(FileBytes(RootFile()), junk);
    const QStringList copies = SideCopies(RootFile());
    ASSERT_EQ(copies.size(), 1) << "one copy of one content";
    EXPECT_EQ(FileBytes(copies[0]), junk);
    EXPECT_EQ(log.Messages().filter("is not a settings file: copied to " + copies[0]).size(), 1)
        << log.Messages().join('\n').toStdString();

    // Blank lines and comments are no damage: such a file is written like a missing one.
    WriteRootFile("; nothing stored yet\n\n");
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel", true));
    reg.WriteString("Language", "English");
    EXPECT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
}

// A header whose '[' was damaged hides its key's values; they are never read into the key
// above, where they would take the place of that key's own (a forwarding target's port
// becoming the serial port's, say).
TEST_F(Registry, ValuesUnderAHeaderWithoutItsOpeningBracketAreNotTakenByTheKeyAbove)
{
    // The second header starts with '{', so its Started and Port must not be read into External
    // COM port, whose Started stays 0.
    WriteRootFile("[Software\\Ostrel\\External COM port]\nStarted=dword:0\n"
                  "{Software\\Ostrel\\External TCP]\nStarted=dword:1\nPort=dword:7000\n"
                  "[Software\\Ostrel\\Sounds]\nCOMRepeatSoundInterval=dword:4\n");
    TRegistry reg(RootFile());
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\External COM port", false));
    EXPECT_EQ(reg.ReadInteger("Started"), 0);
    EXPECT_FALSE(reg.ValueExists("Port"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Ostrel\\External TCP"));
    EXPECT_TRUE(reg.KeyMayBeDamaged("\\Software\\Ostrel\\External TCP"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Ostrel\\Sounds", false));
    EXPECT_EQ(reg.ReadInteger("COMRepeatSoundInterval"), 4);
}

// Which keys may have lost values to damage: those with a damaged line in their section,
// and those without a section of their own in a damaged file (theirs may be the broken
// header). Remembered once the file was written again without the damage.
TEST_F(Registry, KeysThatDamageMayHaveTouched)
{
    struct TCase {
        const char* what;
        QByteArray bytes;
        QStringList damaged; // the keys expected to be told damaged, of A, B and C
    };
    // A key counts as possibly damaged when its own section holds a damaged line, or when it has
    // no section in a file with damage anywhere. In the third case B has a section after the
    // broken header, so only C, which has none, is reported.
    const TCase cases[] = {
        {"a clean file", "[A]\nX=dword:1\n", {}},
        {"a damaged line in A", "[A]\nX=dword:x\n[B]\nX=dword:1\n", {"A", "C"}},
        {"a broken header after A", "[A]\nX=dword:1\n[\xFF]\nX=dword:1\n[B]\n", {"C"}},
        {"'[' of B's header turned into '{'", "[A]\nX=dword:1\n{B]\nX=dword:1\n", {"B", "C"}},
    };
    const TLogCapture log("tarvo.registry");
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = m_dir.filePath(QString("case%1.reg").arg(++n));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        // The second pass reads, with a new object, the file the first pass committed without the
        // damage and with C added; the answers must not change.
        for (bool rewritten : {false, true}) {
            TRegistry reg(file);
            // Any access reads the file.
            reg.KeyExists("A");
            for (const QString key : {"A", "B", "C"})
                EXPECT_EQ(reg.KeyMayBeDamaged(key), c.damaged.contains(key)) << key.toStdString() << rewritten;
            // Opening C with create and closing it commits, rewriting the file for the second
            // pass.
            ASSERT_TRUE(reg.OpenKey("C", true));
            ASSERT_TRUE(reg.CloseKey()) << reg.LastError().toStdString();
        }
    }
}

// Writers that each open, write one value and close, `rounds` times; every value must
// be in the file afterwards.
bool WriteRounds(const QString& rootFile, const QString& writer, int rounds)
{
    // Each round opens, writes one value named after the writer and the round, and commits; the
    // first failure returns false.
    TRegistry reg(rootFile);
    for (int i = 0; i < rounds; ++i) {
        if (!reg.OpenKey(kPortKey, true))
            return false;
        reg.WriteInteger(QString("%1 value %2").arg(writer).arg(i), i);
        if (!reg.CloseKey())
            return false;
    }
    return true;
}

void ExpectAllValues(const QString& rootFile, const QStringList& writers, int rounds)
{
    TRegistry reg(rootFile);
    ASSERT_TRUE(reg.OpenKey(kPortKey, false));
    // The total must match exactly: no value lost and none extra.
    EXPECT_EQ(reg.ValueNames().size(), writers.size() * rounds);
    for (const QString& writer : writers) {
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(reg.ReadInteger(QString("%1 value %2").arg(writer).arg(i)), i) << writer.toStdString() << i;
    }
}

TEST_F(Registry, ObjectsInThreadsLoseNoValues)
{
    // 2 × 60 = 120 values, each committed on its own, from two objects on the same file.
    constexpr int kRounds = 60;
    bool ok[2] = {false, false};
    std::thread a([&] { ok[0] = WriteRounds(RootFile(), "Thread A", kRounds); });
    std::thread b([&] { ok[1] = WriteRounds(RootFile(), "Thread B", kRounds); });
    a.join();
    b.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    ExpectAllValues(RootFile(), {"Thread A", "Thread B"}, kRounds);
}

TEST_F(Registry, ProcessesLoseNoValues)
{
    constexpr int kRounds = 100;
    const QStringList writers{"Process A", "Process B"};
    // Each child starts only when both exist, so their rounds overlap.
    int start[2];
    // Nobody writes into this pipe; both children block reading it until the parent closes the
    // last write end.
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (const QString& writer : writers) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child first closes its own copy of the write end, or its read would never see end of
        // file.
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            // A read of 0 bytes is end of file, the start signal, and anything else counts as
            // failure. _exit ends the child without running the test program's exit handlers.
            const bool started = ::read(start[0], &go, 1) == 0;
            ::_exit(started && WriteRounds(RootFile(), writer, kRounds) ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]); // end of file wakes both children
    // Each child must have exited normally with status 0, meaning all its rounds committed.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    ExpectAllValues(RootFile(), writers, kRounds);
}

} // namespace
} // namespace tarvo::platform
