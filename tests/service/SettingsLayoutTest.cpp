// The settings of a service started without a settings folder of its own, as earlier
// versions kept them, move once to the name that always means the machine's settings.
#include "platform/Registry.h"
#include "service/TarvoSrv.h"

#include "tests/support/FileTestUtil.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using platform::TRegistry;

// The two settings keys the tests use. The listener port under kListeners is expected to end up in
// the machine file, and the values under kModem in the account's file.
const QString kListeners = QStringLiteral("\\Software\\Ostrel\\TCPConnection");
const QString kModem = QStringLiteral("\\Software\\Ostrel\\Modem");

// Each test starts from a settings file at the earlier name holding port 9100 under the listener
// key, plus one string and one integer modem value. The machine and account files do not exist
// yet.
class SettingsLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRegistry r(earlier);
        r.OpenKey(kListeners, true);
        r.WriteInteger("Port", 9100);
        r.OpenKey(kModem, true);
        r.WriteString("ComPort", "/dev/ttyUSB3");
        r.WriteInteger("Bits", 3);
        ASSERT_TRUE(r.CloseKey());
    }

    // Yields nullopt when the key cannot be opened. OpenKey is called with false, so the read
    // never creates the key it looks for.
    static std::optional<qint32> Integer(const QString& file, const QString& key, const char* name)
    {
        TRegistry r(file);
        return r.OpenKey(key, false) ? r.ReadInteger(name) : std::nullopt;
    }

    QTemporaryDir dir;
    // Declared after `dir` and so initialized after it, which lets filePath use the temporary
    // folder.
    QString earlier = dir.filePath("config/registry.ini");
    QString machine = dir.filePath("config/machine-registry.ini");
    QString user = dir.filePath("home/Ostrel/registry.ini");
};

TEST_F(SettingsLayoutTest, EarlierMachineSettingsMoveOnceAndTheirModemValuesFollowTheAccount)
{
    // The first move removes the earlier file, copies the listener port to the machine file and
    // puts the modem values in the account's file.
    service::MoveEarlierMachineSettings(earlier, machine, user);
    EXPECT_FALSE(QFile::exists(earlier));
    EXPECT_EQ(Integer(machine, kListeners, "Port"), 9100);
    TRegistry account(user);
    ASSERT_TRUE(account.OpenKey(kModem, false));
    EXPECT_EQ(account.ReadString("ComPort"), "/dev/ttyUSB3");
    EXPECT_EQ(account.ReadInteger("Bits"), 3) << "values keep their kind";

    // A file under the earlier name made afterwards is the account's own: left alone.
    testsupport::WriteBytes(earlier, "[Software\\Ostrel\\Modem]\r\nBits=dword:2\r\n");
    // Now that the machine file exists, the new file at the earlier name and the machine port must
    // both survive this call.
    service::MoveEarlierMachineSettings(earlier, machine, user);
    EXPECT_TRUE(QFile::exists(earlier));
    EXPECT_EQ(Integer(machine, kListeners, "Port"), 9100);
}

TEST_F(SettingsLayoutTest, NothingMovesWhereTheMachineSettingsExistOrNoEarlierNameApplies)
{
    // Machine settings written beforehand stop the move: the earlier file stays, port 9200 is not
    // replaced and no account file is made.
    TRegistry r(machine);
    r.OpenKey(kListeners, true);
    r.WriteInteger("Port", 9200);
    ASSERT_TRUE(r.CloseKey());
    service::MoveEarlierMachineSettings(earlier, machine, user);
    EXPECT_TRUE(QFile::exists(earlier));
    EXPECT_EQ(Integer(machine, kListeners, "Port"), 9200);
    EXPECT_FALSE(QFile::exists(user));

    // Removed so that only the empty earlier name, and not an existing machine file, is what
    // prevents the machine file from being created.
    ASSERT_TRUE(QFile::remove(machine));
    service::MoveEarlierMachineSettings(QString(), machine, user);
    EXPECT_FALSE(QFile::exists(machine)) << "a settings folder of one's own had both names always";
}

TEST_F(SettingsLayoutTest, AnAccountWithModemValuesOfItsOwnKeepsThem)
{
    // The account already has Bits 1 under the modem key. After the move it keeps 1 instead of the
    // earlier file's 3, while the listener port still reaches the machine file.
    TRegistry own(user);
    own.OpenKey(kModem, true);
    own.WriteInteger("Bits", 1);
    ASSERT_TRUE(own.CloseKey());
    service::MoveEarlierMachineSettings(earlier, machine, user);
    EXPECT_EQ(Integer(user, kModem, "Bits"), 1);
    EXPECT_EQ(Integer(machine, kListeners, "Port"), 9100);
}

} // namespace
} // namespace tarvo
