// The configurator window against the simulated device, hosted (remote mode) as
// both builds open it: controls by name, the binding of the pages to the
// parameter store, the page tree, connecting, status and reading, disconnecting
// with and without "FB", the idle time-out, function keys and closing during a
// waiting operation, the grids' key filters and padding, the window's
// settings in a fresh settings root, writing and the code used after it,
// firmware transfers, settings files and the factory reset.
#include "configurator/Main.h"

#include "configurator/NumEdit.h"
#include "link/Language.h"
#include "link/LanguageFile.h"
#include "platform/Registry.h"
#include "tests/support/AccessibleText.h"
#include "tests/support/FakeConfiguratorUi.h"
#include "tests/support/FileTestUtil.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/ModalScript.h"
#include "tests/support/SimulatedDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::configurator {
namespace {

using testsupport::ReadAccessible;
using testsupport::TDeviceFault;
using testsupport::TFakeConfiguratorUi;
using testsupport::TFaultPlan;
using testsupport::TSimulatedDevice;
using testsupport::WriteFirmwareFile;

// The code the scripted prompt answers give in most tests below. Tests that need another code set
// device.AccessCode and the answers themselves.
constexpr const char* kDeviceCode = "123456";

// Per-window choices read by MakeForm. The defaults make a plug-in window hosted by the test, with
// an idle time-out of 600000 ms (ten minutes) that no test reaches unless it lowers the value.
struct TFormOptions {
    TConfiguratorProfile Profile = TConfiguratorProfile::Plugin();
    int IdleTimeoutMs = 600000;
    // How long the link waits for each answer, in milliseconds. Tests that expect silence lower it
    // so they end quickly.
    int PacketTimeoutMs = 3000;
    // Hosted: bytes go through the test's host callback to the simulated device, rather than
    // through a serial port the window opens itself.
    bool Hosted = true;
    // Qt's own message boxes, each running its event loop as the operator reads it.
    bool RealBoxes = false;
};

// A hosted window in front of the simulated device, in a settings root of its
// own.
class FormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UseLanguageFile(QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE));
    }

    // Replaces the language table and passes the registry file, so a language chosen in the window
    // is stored in this test's settings root. It must run before MakeForm, because the form keeps
    // the pointer MakeForm hands it and the old table is destroyed here.
    void UseLanguageFile(const QString& path)
    {
        TZLanguageSetup setup;
        setup.Path = path;
        setup.RegistryFile = RegistryFile();
        m_language = std::make_unique<TZLanguage>(setup);
        ASSERT_TRUE(m_language->LoadLanguage());
    }

    // The shipped language file with a second language whose every text begins with "EE ".
    QString TwoLanguageFile() const
    {
        // The shipped file read as windows-1252. On failure the failure is recorded and an empty
        // path is returned.
        auto file = link::ReadLanguageFileAt(QStringLiteral(TARVO_TEST_CONFIGURATOR_LANGUAGE_FILE), "windows-1252");
        EXPECT_TRUE(file.has_value());
        if (!file)
            return {};
        file->Names << QStringLiteral("Eesti");
        // Each entry gets a second text: "EE " before its first text. value(0) gives an empty
        // string for an entry with no texts, which then gets "EE " alone.
        for (link::TLanguageEntry& entry : file->Entries)
            entry.Texts << QStringLiteral("EE ") + entry.Texts.value(0);
        const QString path = m_dir.filePath(QStringLiteral("ZLanguage.lng"));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // out is closed when it leaves scope at the return, so the file is complete before the
        // caller loads it.
        out.write(link::WriteLanguageFile(*file, "windows-1252"));
        return path;
    }

    // The form is destroyed first. Members are destroyed in reverse order of declaration, so
    // m_qtUi and m_language, declared after form, would otherwise go before the form that points
    // at them.
    void TearDown() override { form.reset(); }

    // Inside the fixture's temporary directory, so every test starts with no stored settings.
    QString RegistryFile() const { return m_dir.filePath(QStringLiteral("registry.ini")); }

    void MakeForm(TFormOptions options = {})
    {
        TMainFormSetup setup;
        setup.Profile = options.Profile;
        // The Qt UI is created once and kept, so a form rebuilt in a loop uses the same instance.
        if (options.RealBoxes && !m_qtUi)
            m_qtUi = CreateQtConfiguratorUi();
        setup.Ui = options.RealBoxes ? m_qtUi.get() : &ui;
        setup.Language = m_language.get();
        setup.RegistryFile = RegistryFile();
        // The slow-device pause and the wait poll are shortened so waits inside the link and the
        // overlay's poll pass quickly.
        setup.LinkTimings.SlowDevicePause = 10;
        setup.IdleTimeoutMs = options.IdleTimeoutMs;
        setup.WaitPollMs = 20;
        // The scripted prompt records the code it is offered, runs whileAsked, then hands out the
        // next queued answer. With no answers left it returns false, as a cancelled prompt does.
        setup.AskCode = [this](QString& code, bool& remember) {
            asked << code;
            events << QStringLiteral("ask ") + code;
            if (whileAsked)
                whileAsked();
            if (answers.empty())
                return false;
            code = answers.front();
            answers.erase(answers.begin());
            remember = rememberAnswer;
            return true;
        };
        // Every question box records its text and is answered with `yes`.
        setup.Ask = [this](const QString&, const QString& text) {
            questions << text;
            return yes;
        };
        setup.ChooseFile = [this](TFileDialogKind) { return chosenFile; };
        form = std::make_unique<TMainFormFrm>(std::move(setup));
        // The packet time-out is set on the link after construction, straight from the options.
        form->Link().SetPacketTimeout(options.PacketTimeoutMs);
        if (options.Hosted)
            form->SetHostedMode(true);
        // Every block of bytes the window sends is counted in sentSizes. hostIntercept may keep a
        // block from the device; otherwise the simulated device receives it.
        form->SetHostSend([this](const QByteArray& bytes) {
            sentSizes.push_back(bytes.size());
            if (!hostIntercept || !hostIntercept(bytes))
                device.Receive(bytes);
        });
        // The device's replies go back into the window's link. The check on form drops replies
        // that arrive while no form exists, such as those after form.reset().
        device.SetReply([this](const QByteArray& bytes) {
            if (form)
                form->Link().HandleReceived(bytes);
        });
    }

    template <class T> T* Control(const char* name) const
    {
        // A missing control is recorded as a failure under its name, and nullptr is returned.
        T* control = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // A status panel's text (the panel holds a label the language table leaves
    // alone).
    QString PanelText(const char* name) const
    {
        // A status panel holds a label, and the text is read from that label rather than from the
        // panel.
        const auto* label = Control<QWidget>(name)->findChild<QLabel*>();
        return label ? label->text() : QStringLiteral("(no label)");
    }

    QStringList TreeKeys() const
    {
        QStringList keys;
        auto* tree = Control<QTreeWidget>("MainTreeView");
        // Keys are read from kTranslationRole rather than from the shown texts, so the checks hold
        // in any language.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            keys << tree->topLevelItem(i)->data(0, TZLanguage::kTranslationRole).toString();
        return keys;
    }

    int Count(const std::string& request) const
    {
        // The simulated device logs each request as a string such as "FB(1,1)"; this counts the
        // exact matches.
        return static_cast<int>(std::count(device.Requests.begin(), device.Requests.end(), request));
    }

    void ShowActive()
    {
        form->show();
        form->activateWindow();
        // Waits until the window is active, so that key clicks sent afterwards reach it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    TFakeConfiguratorUi ui;
    TSimulatedDevice device;
    std::unique_ptr<TMainFormFrm> form;
    QStringList asked;
    std::vector<QString> answers;
    std::function<void()> whileAsked; // runs while the access code prompt is up
    // A path where no serial port exists, used where opening the port must fail.
    const QString missingPort = QStringLiteral("/dev/tarvo-no-such-port");
    bool rememberAnswer = false;
    QStringList questions; // texts of the question boxes
    bool yes = false;      // their answer
    QString chosenFile;    // what every file dialog gives
    // The size of each block the window sent, used to count firmware packets.
    std::vector<qsizetype> sentSizes;
    // True: the host keeps the bytes from the device.
    std::function<bool(const QByteArray&)> hostIntercept;
    // Access code prompts ("ask " and the code offered) and, with real boxes closed by
    // CloseEveryBox, the boxes' texts, in order.
    QStringList events;

    // Closes each real box as it comes up, the one on top first, keeping its text in
    // `events`, while the returned timer lives.
    std::unique_ptr<QTimer> CloseEveryBox()
    {
        auto timer = std::make_unique<QTimer>();
        // A timer with a zero interval fires on every pass of any event loop, the boxes' own loops
        // included. Each box is therefore closed soon after it appears, and the box beneath it
        // becomes the active modal next.
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                events << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer->start(0);
        return timer;
    }

    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TZLanguage> m_language;
    std::unique_ptr<IConfiguratorUi> m_qtUi;
};

TEST_F(FormFixture, ControlsCarryTheirComponentNamesAndShippedTexts)
{
    MakeForm();
    // Each name must exist somewhere under the window, including hidden pages. findChild<QObject*>
    // also finds objects that are not widgets, such as the timer tmrTCPTimeout.
    for (const char* name : {"ButtonsPnl",
                             "ConnectDisconnectBtn",
                             "ReadBtn",
                             "WriteBtn",
                             "OpenBtn",
                             "SaveBtn",
                             "OpenLastBtn",
                             "StatusBtn",
                             "MainTreeView",
                             "MainPageControl",
                             "MainTbs",
                             "GPRSGSMReportingTbs",
                             "TextSMSreportingTbs",
                             "ComportTbs",
                             "FirmwareTbs",
                             "EmptyTbs",
                             "StatusDevPanel",
                             "StatusSNPanel",
                             "StatusVerPanel",
                             "ConnectedLab",
                             "ComportPortCmb",
                             "ChooseLanguageCmb",
                             "PacketTimeoutSpn",
                             "AccountNrEdt",
                             "HexChk",
                             "SimCardPinEdt",
                             "AccessCodeEdt",
                             "AccessCode2Edt",
                             "panelNrEdt",
                             "PanelTypesCmb",
                             "In1Cmb",
                             "PGMCmb",
                             "GPRSPingTimeSpn",
                             "DataPingTimeSpn",
                             "SMSPingTimeSpn",
                             "TestTimeSpn",
                             "ReturnToPrimaryAfterEdt",
                             "SMSmodeAfterSpn",
                             "ReportingPrimaryCmb",
                             "ReportingBackupCmb",
                             "ServerIPaddress1Edt",
                             "PortSpn",
                             "Tel1Edt",
                             "ServerIPAddress2Edt",
                             "PortSp1",
                             "Tel2Spn",
                             "SecondBackupTelEdt",
                             "APNedt",
                             "apnEd2",
                             "ProtocolCmb",
                             "EncryptionKeySpn",
                             "SendSMSTypeCmb",
                             "SMSlanguageCmb",
                             "AccountChk",
                             "SIMcardPINchk",
                             "TextSMSReportingChk",
                             "siaIpSettingsGrp",
                             "EncryptionKeyEdt",
                             "moduleIdEdt",
                             "cidZoneEdt",
                             "EventsSelectionGrd",
                             "PhoneNamesGrd",
                             "CMSPhonesGrd",
                             "PartitionsNamesGrd",
                             "UsersNamesGrd",
                             "ZonesNamesGrd",
                             "SpecialEventCodesGrd",
                             "AccountNameEdt",
                             "tmrTCPTimeout"})
        EXPECT_NE(form->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    // Every caption the language table set comes from the shipped file ("?key?"
    // when missing).
    for (const QLabel* label : form->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().startsWith(QLatin1Char('?'))) << label->objectName().toStdString();
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->text().startsWith(QLatin1Char('?'))) << button->objectName().toStdString();
    auto* tree = Control<QTreeWidget>("MainTreeView");
    // A new window has full access, so all five pages are in the tree.
    ASSERT_EQ(tree->topLevelItemCount(), 5);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        EXPECT_FALSE(tree->topLevelItem(i)->text(0).startsWith(QLatin1Char('?'))) << i;
}

// Assistive technology and outside automation find the window's controls by their
// component names, hidden ones too; an edit is read by its label's caption, a grid by
// the translation of its key, a control the language file has no key for by its name.
TEST_F(FormFixture, ControlsCarryTheirComponentNamesForAssistiveTechnology)
{
    MakeForm();
    const struct {
        const char* what;
        const char* control;
        QString name;
    } cases[] = {
        {"the window", "MainFormFrm", "Z71 Configurator"},
        {"an edit named by its label", "AccountNrEdt", "Account number"},
        {"a list named by its label", "PanelTypesCmb", "Panel type"},
        {"a grid by its key", "PhoneNamesGrd", "Text SMS phones"},
        {"a button by its caption", "ReadBtn", "Read"},
        {"a hidden edit by its key", "ComportNameEdt", "Port name"},
        {"the page tree by its key", "MainTreeView", "Pages"},
        {"a name grid by the caption above it", "UsersNamesGrd", "User names"},
        {"the firmware file by its label", "FirmwareFileNameLab", "Firmware file"},
        {"the firmware progress by its label", "FirmwareUpdateGauge", "Firmware progress"},
    };
    for (const auto& c : cases) {
        // The window is not its own child, so its own object name selects form directly.
        QWidget* control = c.control == form->objectName() ? form.get() : Control<QWidget>(c.control);
        EXPECT_EQ(ReadAccessible(control, QAccessible::Description), QString::fromLatin1(c.control)) << c.what;
        // Names differ by kind: an edit takes its label's caption, a grid the translation of its
        // key, and a button its caption.
        EXPECT_EQ(ReadAccessible(control, QAccessible::Name), c.name) << c.what;
    }
}

// The device's settings read through the window and collected from its controls
// give the packets the parameter store alone builds from the same packets:
// every control is bound.
// Edits of one control, as the technician makes them.
std::function<void(QWidget&)> TypeText(const char* name, const char* text)
{
    // Each helper returns the edit as a closure that a case table holds and applies later. The
    // control is looked up by name only when the closure runs, on the form it is given.
    return [=](QWidget& form) {
        auto* edit = form.findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(QString::fromLatin1(text));
    };
}

std::function<void(QWidget&)> Check(const char* name)
{
    return [=](QWidget& form) {
        auto* check = form.findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_NE(check, nullptr) << name;
        // Check toggles rather than sets, so applied to a ticked box it unticks it.
        check->setChecked(!check->isChecked());
    };
}

std::function<void(QWidget&)> SpinTo(const char* check, const char* name, int value)
{
    return [=](QWidget& form) {
        // When a check box is named, it is ticked before the spin is set.
        if (check)
            form.findChild<QCheckBox*>(QString::fromLatin1(check))->setChecked(true);
        auto* spin = form.findChild<QSpinBox*>(QString::fromLatin1(name));
        ASSERT_NE(spin, nullptr) << name;
        spin->setValue(value);
    };
}

std::function<void(QWidget&)> Choose(const char* name, int index)
{
    return [=](QWidget& form) {
        auto* combo = form.findChild<QComboBox*>(QString::fromLatin1(name));
        ASSERT_NE(combo, nullptr) << name;
        // An index past the end of the list fails at once instead of leaving the choice unchanged.
        ASSERT_LT(index, combo->count()) << name;
        combo->setCurrentIndex(index);
    };
}

std::function<void(QWidget&)> TypeCell(const char* name, int row, int column, const char* text)
{
    return [=](QWidget& form) {
        auto* grid = form.findChild<QTableWidget*>(QString::fromLatin1(name));
        ASSERT_NE(grid, nullptr) << name;
        ASSERT_LT(row, grid->rowCount()) << name;
        // A grid cell is set through its item, so the row must already exist.
        grid->item(row, column)->setText(QString::fromLatin1(text));
    };
}

std::function<void(QWidget&)> CheckCell(const char* name, int row, int column)
{
    return [=](QWidget& form) {
        auto* grid = form.findChild<QTableWidget*>(QString::fromLatin1(name));
        ASSERT_NE(grid, nullptr) << name;
        grid->item(row, column)->setCheckState(Qt::Checked);
    };
}

TEST_F(FormFixture, ControlsKeepEveryParameterOfARead)
{
    const struct {
        const char* what;
        TConfiguratorProfile profile;
        const char* device;
        const char* version;
    } cases[] = {
        {"Z71M on a new version", TConfiguratorProfile::Plugin(), "Dev: Z71M", "Ver: 1.27"},
        {"QX58 with its SIA-IP settings", TConfiguratorProfile::Plugin(), "Dev: QX58", "Ver: 1.21"},
        {"ZR71 with its panel number", TConfiguratorProfile::Plugin(), "Dev: ZR71", "Ver: 1.22"},
        {"the built-in copy with a WX4", TConfiguratorProfile::BuiltIn(), "Dev: WX4", "Ver: 1.27"},
    };
    for (const auto& c : cases) {
        // DefaultGroups gives each model its own settings. The case then appends to group 0 and
        // replaces groups 1 to 8, so every control holds a value other than its default.
        device.SetProfile(c.device, c.version);
        device.Groups = TSimulatedDevice::DefaultGroups(c.device, c.version);
        device.Groups[0].insert(
            device.Groups[0].end(),
            {{"010", "1A2B"},     {"011", "1234"},   {"012", "5678"},      {"013", "02"},
             {"014", "018"},      {"015", "007"},    {"016", "12"},        {"017", "3"},
             {"018", "10"},       {"019", "K3Y"},    {"020", "00000001"},  {"021", "00001000"},
             {"022", "018"},      {"023", "045"},    {"024", "02"},        {"025", "04"},
             {"026", "LT"},       {"027", "02"},     {"028", "4321"},      {"029", "0101"},
             {"030", "internet"}, {"031", "usr"},    {"032", "pwd"},       {"033", "8.8.8.8"},
             {"034", "1.1.1.1"},  {"035", "apn2"},   {"036", "u2"},        {"037", "p2"},
             {"040", "10.0.0.1"}, {"041", "8080"},   {"042", "+3706"},     {"050", "backup.example"},
             {"051", "9090"},     {"052", "555"},    {"060", "777"},       {"070", "A1"},
             {"071", "B2"},       {"072", "C0FFEE"}, {"073", "113001001"}, {"074", "00000011"},
             {"080", "+111"},     {"083", "444"},    {"090", "+222"},      {"094", "1011"},
             {"097", "0001"}});
        // The account name holds bytes outside ASCII, which must come back unchanged.
        device.Groups[1] = {{"100", "Caf\xE9 \x81"}};
        device.Groups[2] = {{"203", "003 Office"}};
        // The ids in a group need not be in order: 331 comes before 300 here.
        device.Groups[3] = {{"331", "031 Back door"}, {"300", "001 Anna"}};
        device.Groups[4] = {{"405", "006 Hall"}};
        device.Groups[5] = {{"500", "Fire"}, {"501", "01113001001"}, {"502", "00313001001"}, {"5A2", "0"}};
        device.Groups[6] = {{"600", "01 Panel A"}, {"601", "02 Panel B"}};
        device.Groups[7] = {{"700", "10 CID"}, {"701", "83 GPRS only"}};
        device.Groups[8] = {{"800", "EN English"}, {"801", "LT Lithuanian"}};
        // Only the requests of this case are kept.
        device.Requests.clear();
        // {c.profile} fills the first field of TFormOptions; the others keep their defaults.
        MakeForm({c.profile});
        answers = {QString::fromLatin1(kDeviceCode)};
        form->ConnectDisconnectBtnClick();
        ASSERT_TRUE(form->Connected()) << c.what;
        form->ReadBtnClick();
        ASSERT_TRUE(form->SettingsRead()) << c.what;

        // A store of the same profile and access level, fed the packets the link read, gives the
        // expected result. Loading those packets into the controls and collecting them back must
        // change no value.
        TParameterStore alone(c.profile);
        alone.SetFullAccess(form->FullAccess());
        for (const TPacket& packet : form->Link().ReadPackets())
            alone.ShowPacket(packet);
        form->StoreControls();
        const auto expected = alone.CollectWritePackets();
        const auto collected = form->Store().CollectWritePackets();
        // The packet count must match, then the parameter count of each packet, then each id and
        // value in order.
        ASSERT_EQ(collected.size(), expected.size()) << c.what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(collected[i].size(), expected[i].size()) << c.what << ", packet " << i + 1;
            for (std::size_t k = 0; k < expected[i].size(); ++k) {
                EXPECT_EQ(collected[i][k].Id, expected[i][k].Id) << c.what;
                EXPECT_EQ(collected[i][k].Value, expected[i][k].Value) << c.what << ", id " << expected[i][k].Id;
            }
        }
        EXPECT_EQ(PanelText("StatusDevPanel"), QString::fromLatin1(c.device)) << "a panel, not a label";
        // The form is reset before the next case changes the device, so no old form handles the
        // new replies.
        form.reset();
    }
}

// Every control edited reaches the parameter a write sends.
TEST_F(FormFixture, EditedControlsReachTheParametersTheyWrite)
{
    // Each case connects without a read, applies one edit and stores the controls, then reads the
    // one parameter that edit must set.
    const struct {
        const char* what;
        const char* device;
        std::function<void(QWidget&)> edit;
        const char* id;
        const char* sent;
    } cases[] = {
        {"account number", "Dev: Z71M", TypeText("AccountNrEdt", "BEEF"), "010", "BEEF"},
        {"SIM PIN", "Dev: Z71M", TypeText("SimCardPinEdt", "42"), "011", "0042"},
        {"first access code", "Dev: Z71M", TypeText("AccessCodeEdt", "9876"), "012", "9876"},
        {"second access code", "Dev: Z71M", TypeText("AccessCode2Edt", "1111"), "028", "1111"},
        {"GPRS ping", "Dev: Z71M", SpinTo("GPRSPingTimeChk", "GPRSPingTimeSpn", 250), "014", "025"},
        {"SMS ping", "Dev: Z71M", SpinTo("SMSPingTimeChk", "SMSPingTimeSpn", 9), "015", "009"},
        {"test period", "Dev: Z71M", SpinTo("TestTimeChk", "TestTimeSpn", 6), "016", "06"},
        {"SMS mode after", "Dev: Z71M", SpinTo(nullptr, "SMSmodeAfterSpn", 99), "017", "99"},
        {"encryption key", "Dev: Z71M", TypeText("EncryptionKeySpn", "K3Y"), "019", "K3Y"},
        {"primary channel", "Dev: Z71M", Choose("ReportingPrimaryCmb", 4), "020", "0000000001000000"},
        {"backup channel", "Dev: Z71M", Choose("ReportingBackupCmb", 1), "021", "0000000000000010"},
        {"return to primary", "Dev: Z71M", TypeText("ReturnToPrimaryAfterEdt", "120"), "022", "012"},
        {"DATA ping", "Dev: Z71M", SpinTo("DATAPingTimeChk", "DataPingTimeSpn", 45), "023", "045"},
        {"DATA ping ticked below its minimum", "Dev: Z71M", SpinTo("DATAPingTimeChk", "DataPingTimeSpn", 0), "023",
         "003"},
        {"SMS ping ticked at 1 minute", "Dev: Z71M", SpinTo("SMSPingTimeChk", "SMSPingTimeSpn", 1), "015", "003"},
        {"GPRS ping ticked at 0", "Dev: Z71M", SpinTo("GPRSPingTimeChk", "GPRSPingTimeSpn", 0), "014", "003"},
        {"In1 mode", "Dev: Z71M", Choose("In1Cmb", 1), "024", "02"},
        {"PGM mode", "Dev: Z71M", Choose("PGMCmb", 3), "025", "04"},
        {"send-SMS type", "Dev: Z71M", Choose("SendSMSTypeCmb", 1), "027", "02"},
        {"user rights", "Dev: Z71M", Check("SIMcardPINchk"), "029", "0010"},
        {"APN", "Dev: Z71M", TypeText("APNedt", "web"), "030", "web"},
        {"user", "Dev: Z71M", TypeText("UserEdt", "u"), "031", "u"},
        {"password", "Dev: Z71M", TypeText("PasswordEdt", "p"), "032", "p"},
        {"DNS 1", "Dev: Z71M", TypeText("DNS1Edt", "1.1.1.1"), "033", "1.1.1.1"},
        {"DNS 2", "Dev: Z71M", TypeText("DNS2Edt", "8.8.4.4"), "034", "8.8.4.4"},
        {"APN of SIM 2", "Dev: Z71M", TypeText("apnEd2", "web2"), "035", "web2"},
        {"user of SIM 2", "Dev: Z71M", TypeText("userEd2", "u2"), "036", "u2"},
        {"password of SIM 2", "Dev: Z71M", TypeText("passwordEd2", "p2"), "037", "p2"},
        {"primary server", "Dev: Z71M", TypeText("ServerIPaddress1Edt", "a.example"), "040", "a.example"},
        {"primary port", "Dev: Z71M", TypeText("PortSpn", "8081"), "041", "8081"},
        {"primary phone", "Dev: Z71M", TypeText("Tel1Edt", "+1"), "042", "+1"},
        {"backup server", "Dev: Z71M", TypeText("ServerIPAddress2Edt", "b.example"), "050", "b.example"},
        {"backup port", "Dev: Z71M", TypeText("PortSp1", "9091"), "051", "9091"},
        {"backup phone", "Dev: Z71M", TypeText("Tel2Spn", "22"), "052", "22"},
        {"second backup phone", "Dev: Z71M", TypeText("SecondBackupTelEdt", "33"), "060", "33"},
        {"programming phone", "Dev: Z71M", TypeCell("CMSPhonesGrd", 3, 1, "+44"), "083", "44"},
        {"text-SMS phone", "Dev: Z71M", TypeCell("PhoneNamesGrd", 2, 1, "+55"), "092", "55"},
        {"event selection", "Dev: Z71M", CheckCell("EventsSelectionGrd", 2, 3), "096", "0010"},
        {"account name", "Dev: Z71M", TypeText("AccountNameEdt", "Shop"), "100", "Shop"},
        {"partition", "Dev: Z71M", TypeCell("PartitionsNamesGrd", 1, 1, "Gate"), "201", "000 Gate"},
        {"user", "Dev: Z71M", TypeCell("UsersNamesGrd", 4, 1, "Bob"), "304", "000 Bob"},
        {"zone", "Dev: Z71M", TypeCell("ZonesNamesGrd", 5, 0, "006"), "405", "006 "},
        {"QX58 encryption key", "Dev: QX58", TypeText("EncryptionKeyEdt", "0123456789ABCDEF"), "019",
         "0123456789ABCDEF"},
        {"receiver number", "Dev: QX58", TypeText("receiverNumberEdt", "A1"), "070", "A1"},
        {"account prefix", "Dev: QX58", TypeText("accountPrefixEdt", "B2"), "071", "B2"},
        {"module id", "Dev: QX58", TypeText("moduleIdEdt", "C0FFEE"), "072", "C0FFEE"},
        {"CID ping zone", "Dev: QX58", TypeText("cidZoneEdt", "7"), "073", "100000007"},
        {"CID ping", "Dev: QX58", Check("cidPingChk"), "074", "00000010"},
        {"encryption on", "Dev: QX58", Check("encryptionEnabledChk"), "074", "00000001"},
        {"ZR71 panel number", "Dev: ZR71", TypeText("panelNrEdt", "12"), "070", "12"},
    };
    for (const auto& c : cases) {
        device.SetProfile(c.device, "Ver: 1.27");
        MakeForm();
        // Connected but never read: the controls start from what connecting gave them.
        form->ConnectDisconnectBtnClick();
        form->Store().SetParameter("020", "0"); // the reporting lists for the device
        form->LoadControls();
        c.edit(*form);
        form->StoreControls();
        // Worked values from the cases: GPRS ping 250 is stored as "025" and return-to-primary 120
        // as "012", a tenth of the shown value. The SIM PIN "42" becomes "0042", and a ticked ping
        // below its minimum becomes "003". Users row 4 is parameter 304, partitions row 1 is 201,
        // and a phone's "+" is dropped.
        EXPECT_EQ(form->Store().GetParameter(c.id), std::optional<std::string>(c.sent)) << c.what;
        form.reset();
    }
}

TEST_F(FormFixture, ShowsWhatTheDeviceSent)
{
    device.SetProfile("Dev: Z71", "Ver: 1.27");
    device.Groups[0].insert(device.Groups[0].end(), {{"014", "018"}, {"010", "1A2B"}});
    device.Groups[5] = {{"5A1", "01113001001"}, {"5A2", "00313001001"}};
    MakeForm();
    // "FFFF" is what the account number edit holds before any read.
    EXPECT_EQ(Control<QLineEdit>("AccountNrEdt")->text(), QStringLiteral("FFFF")) << "before any read";
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ConnectDisconnectBtnClick();
    form->ReadBtnClick();
    // Parameter 014 "018" shows as 180 in the spin, ten times the stored value, and ticks its
    // check box.
    EXPECT_EQ(Control<QSpinBox>("GPRSPingTimeSpn")->value(), 180);
    EXPECT_TRUE(Control<QCheckBox>("GPRSPingTimeChk")->isChecked());
    EXPECT_EQ(Control<QLineEdit>("AccountNrEdt")->text(), QStringLiteral("1A2B"));
    auto* codes = Control<QTableWidget>("SpecialEventCodesGrd");
    // Row 10 of the 11 rows holds the 5A parameters: column 1 shows 5A1 and column 2 shows 5A2.
    ASSERT_EQ(codes->rowCount(), 11);
    EXPECT_EQ(codes->item(10, 1)->text(), QStringLiteral("E 130 01 001"));
    // 5A2 "00313001001" has 0 as its second character, the flag the double-click test below clears
    // to make a code inactive.
    EXPECT_EQ(codes->item(10, 2)->foreground().color(), QColor(128, 128, 128)) << "an inactive code is grey";
}

TEST_F(FormFixture, ADoubleClickEditsASpecialEventCode)
{
    device.SetProfile("Dev: Z71", "Ver: 1.27");
    device.Groups[5] = {{"5A0", "Fire"}, {"5A1", "01113001001"}, {"5A2", "0"}};
    MakeForm();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ConnectDisconnectBtnClick();
    form->ReadBtnClick();
    auto* codes = Control<QTableWidget>("SpecialEventCodesGrd");
    ASSERT_EQ(codes->rowCount(), 11);

    bool shownActive = false;
    QString shownZone;
    // The editor opens on the stored code, active with zone 001; it is then made inactive and
    // accepted.
    testsupport::OnModal([&](QWidget* modal) {
        shownActive = modal->findChild<QCheckBox*>(QStringLiteral("ActiveChk"))->isChecked();
        shownZone = modal->findChild<QLineEdit*>(QStringLiteral("ZoneEdt"))->text();
        modal->findChild<QCheckBox*>(QStringLiteral("ActiveChk"))->setChecked(false);
        modal->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
    });
    // Emitting the signal directly runs the same handler a double-click would, without showing the
    // window.
    emit codes->cellDoubleClicked(10, 1);
    EXPECT_TRUE(shownActive);
    EXPECT_EQ(shownZone, QStringLiteral("001"));
    EXPECT_EQ(codes->item(10, 1)->foreground().color(), QColor(128, 128, 128)) << "inactive now";
    form->StoreControls();
    // Unticking Active changes the second character of "01113001001" from 1 to 0.
    EXPECT_EQ(form->Store().GetParameter("5A1"), "00113001001");

    emit codes->cellDoubleClicked(10, 2); // an empty cell opens nothing
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // 5A2 held "0" and is stored back as "00".
    EXPECT_EQ(form->Store().GetParameter("5A2"), "00");
}

TEST_F(FormFixture, PageTreeFollowsAccessAndTheTextSmsRight)
{
    device.SetProfile("Dev: Z71", "Ver: 1.27");
    MakeForm();
    EXPECT_EQ(TreeKeys().size(), 5) << "a new window has full access";
    auto* tree = Control<QTreeWidget>("MainTreeView");
    // In the full tree of five pages, index 3 is the settings page.
    tree->setCurrentItem(tree->topLevelItem(3));
    EXPECT_EQ(Control<QStackedWidget>("MainPageControl")->currentWidget()->objectName(), QStringLiteral("ComportTbs"));

    form->ConnectDisconnectBtnClick(); // the device's code is not the second code
    ASSERT_TRUE(form->Connected());
    EXPECT_FALSE(form->FullAccess());
    // Without full access, only three pages remain.
    EXPECT_EQ(TreeKeys(), (QStringList{"MainTvi", "SettingsTvi", "FirmwareTvi"}));
    EXPECT_EQ(tree->currentItem()->data(0, TZLanguage::kTranslationRole).toString(), QStringLiteral("SettingsTvi"))
        << "the page shown stays";
    // Ticking the text SMS box brings its page back, placed before Settings.
    Control<QCheckBox>("TextSMSReportingChk")->click();
    EXPECT_EQ(TreeKeys(), (QStringList{"MainTvi", "TextSMSreportingTvi", "SettingsTvi", "FirmwareTvi"}));
}

// The model, version and access rules as the connected device and the read give them.
// The window is never shown: each control's own flag is what the rules set, while no
// control of a window not shown can be seen.
TEST_F(FormFixture, ModelVersionAndAccessRulesFollowTheConnectedDevice)
{
    const struct {
        const char* what;
        TConfiguratorProfile profile;
        const char* device;
        const char* version;
        const char* accessCode2; // "1234" gives full access in list C
        int items;               // of each reporting list after the read
        std::vector<const char*> hidden, shown;
    } cases[] = {
        {"QX58", TConfiguratorProfile::Plugin(), "Dev: QX58", "Ver: 1.27", "1234", 3,
         {"EncryptionKeySpn", "SMSPingTimeChk", "NoLangGroupBox5", "panelNrEdt"},
         {"siaIpSettingsGrp", "AccessCode2Edt", "NoLangUserRightsPnl"}},
        {"ZR71 on 1.21 with full access", TConfiguratorProfile::Plugin(), "Dev: ZR71", "Ver: 1.21", "1234", 3,
         {"In1Cmb", "SMSPingTimeChk", "SMSlanguageCmb", "siaIpSettingsGrp"}, {"panelNrEdt", "AccessCodeEdt"}},
        {"ZR71 on 1.21 without full access", TConfiguratorProfile::Plugin(), "Dev: ZR71", "Ver: 1.21", "9999", 3,
         {"panelNrEdt", "AccessCodeEdt", "GPRSPingTimeChk", "CMSPhonesGrd"}, {}},
        {"WX4 on 1.26", TConfiguratorProfile::Plugin(), "Dev: WX4", "Ver: 1.26", "", 4,
         {"NoLangGroupBox5", "AccessCode2Edt", "NoLangSIM2Pnl"}, {"SMSPingTimeChk", "In1Cmb"}},
        {"WX4 on 1.27", TConfiguratorProfile::Plugin(), "Dev: WX4", "Ver: 1.27", "", 4, {}, {"NoLangGroupBox5"}},
        {"Z71M", TConfiguratorProfile::Plugin(), "Dev: Z71M", "Ver: 1.27", "1234", 7, {"siaIpSettingsGrp"},
         {"NoLangSIM2Pnl", "EncryptionKeySpn", "SimCardPinEdt"}},
        {"built-in copy with a QX58", TConfiguratorProfile::BuiltIn(), "Dev: QX58", "Ver: 1.27", "", 4,
         {"siaIpSettingsGrp", "NoLangGroupBox5"}, {"EncryptionKeySpn", "SMSPingTimeChk"}},
    };
    const QString code = QStringLiteral("123400"); // the second code "1234" and "00"
    // The device accepts this code, so connecting and reading both succeed in every case.
    device.AccessCode = code.toStdString();
    for (const auto& c : cases) {
        device.SetProfile(c.device, c.version);
        // These entries are appended anew in each case, so group 0 is rebuilt from DefaultGroups
        // at the end of every pass.
        device.Groups[0].insert(device.Groups[0].end(),
                                {{"020", "00000000"}, {"021", "00000000"}, {"028", c.accessCode2}});
        MakeForm({c.profile});
        answers = {code};
        form->ConnectDisconnectBtnClick();
        form->ReadBtnClick();
        ASSERT_TRUE(form->SettingsRead()) << c.what;
        EXPECT_EQ(Control<QComboBox>("ReportingPrimaryCmb")->count(), c.items) << c.what;
        EXPECT_EQ(Control<QComboBox>("ReportingBackupCmb")->count(), c.items) << c.what;
        // isHidden reads the control's own flag, which is set only where the rules hid the
        // control.
        for (const char* name : c.hidden)
            EXPECT_TRUE(Control<QWidget>(name)->isHidden()) << c.what << ": " << name;
        for (const char* name : c.shown) {
            EXPECT_FALSE(Control<QWidget>(name)->isHidden()) << c.what << ": " << name;
            EXPECT_FALSE(Control<QWidget>(name)->isVisible()) << c.what << ": " << name << ", window not shown";
        }
        form.reset();
        // Restores group 0 before the next case appends to it again.
        device.Groups = TSimulatedDevice::DefaultGroups(c.device, c.version);
    }
}

// The built-in copy builds its reporting lists for the device when it connects, before
// any read; a read's channel choices survive the next rebuild.
TEST_F(FormFixture, TheBuiltInCopyBuildsItsReportingListsWhenItConnects)
{
    device.SetProfile("Dev: Z71M", "Ver: 1.27");
    // "020" and "021" choose the primary and backup channels; after the read they select indexes 4
    // and 1 of the seven items.
    device.Groups[0].insert(device.Groups[0].end(), {{"020", "0000000001000000"}, {"021", "0000000000000010"}});
    MakeForm({TConfiguratorProfile::BuiltIn()});
    auto* primary = Control<QComboBox>("ReportingPrimaryCmb");
    // Four items before any device; the Z71M connection makes seven.
    EXPECT_EQ(primary->count(), 4) << "no device yet";
    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected());
    EXPECT_EQ(primary->count(), 7);
    EXPECT_FALSE(Control<QWidget>("NoLangSIM2Pnl")->isHidden());
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    EXPECT_EQ(primary->currentIndex(), 4);
    EXPECT_EQ(Control<QComboBox>("ReportingBackupCmb")->currentIndex(), 1);
    // Disconnecting rebuilds the lists, and the read's choices must survive that rebuild.
    form->ConnectDisconnectBtnClick(); // disconnecting rebuilds them again
    ASSERT_FALSE(form->Connected());
    EXPECT_EQ(primary->count(), 7);
    // The rebuild keeps the read's choice.
    EXPECT_EQ(primary->currentIndex(), 4);
    form->StoreControls();
    EXPECT_EQ(form->Store().GetParameter("020"), "0000000001000000");
}

// The protocol and the reporting choices switch the channel fields and the second backup
// phone; protocol 83 cuts the lists to GPRS, another gives DATA and SMS back, and a read
// made under 83 ends with the lists cut again. The Contact ID ping opens its fields.
TEST_F(FormFixture, ProtocolAndReportingChoicesSwitchTheirFields)
{
    device.SetProfile("Dev: Z71", "Ver: 1.27");
    // "018" "10" selects protocol index 0. "020" "00000100" and "021" "00000010" choose DATA
    // (index 2) as primary and GPRS (index 1) as backup.
    device.Groups[0].insert(device.Groups[0].end(), {{"018", "10"}, {"020", "00000100"}, {"021", "00000010"}});
    device.Groups[7] = {{"700", "10 CID"}, {"701", "83 GPRS only"}};
    MakeForm();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ConnectDisconnectBtnClick();
    form->ReadBtnClick();
    ASSERT_TRUE(form->SettingsRead());
    auto* primary = Control<QComboBox>("ReportingPrimaryCmb");
    auto* backup = Control<QComboBox>("ReportingBackupCmb");
    auto* protocol = Control<QComboBox>("ProtocolCmb");
    ASSERT_EQ(protocol->currentIndex(), 0);
    EXPECT_EQ(primary->currentIndex(), 2) << "DATA";
    EXPECT_EQ(backup->currentIndex(), 1) << "GPRS";
    // Only the fields of the chosen channels are editable: the primary phone for DATA and the
    // backup server for GPRS.
    EXPECT_TRUE(Control<QWidget>("Tel1Edt")->isEnabled());
    EXPECT_FALSE(Control<QWidget>("ServerIPaddress1Edt")->isEnabled());
    EXPECT_TRUE(Control<QWidget>("ServerIPAddress2Edt")->isEnabled());
    EXPECT_FALSE(Control<QWidget>("Tel2Spn")->isEnabled());
    EXPECT_FALSE(Control<QWidget>("SecondBackupTelEdt")->isEnabled());

    // Index 1 puts GPRS on both channels, which enables the second backup phone and the primary
    // server.
    Choose("ReportingPrimaryCmb", 1)(*form);
    EXPECT_TRUE(Control<QWidget>("SecondBackupTelEdt")->isEnabled()) << "GPRS on both channels";
    EXPECT_TRUE(Control<QWidget>("ServerIPaddress1Edt")->isEnabled());
    Choose("ReportingPrimaryCmb", 3)(*form);

    Choose("ProtocolCmb", 1)(*form); // 83
    // Under protocol 83 both lists shrink to two items, and a primary set to SMS (index 3) falls
    // back to index 0.
    EXPECT_EQ(primary->count(), 2);
    EXPECT_EQ(backup->count(), 2);
    EXPECT_EQ(primary->currentIndex(), 0) << "SMS is no channel under 83";
    EXPECT_EQ(backup->currentIndex(), 1);
    EXPECT_FALSE(Control<QWidget>("Tel1Edt")->isEnabled());
    EXPECT_FALSE(Control<QWidget>("SecondBackupTelEdt")->isEnabled());
    // The cut choice is stored as "00000000".
    form->StoreControls();
    EXPECT_EQ(form->Store().GetParameter("020"), "00000000");

    // Protocol index 0 gives four items back, with DATA and SMS last.
    Choose("ProtocolCmb", 0)(*form);
    EXPECT_EQ(primary->count(), 4);
    EXPECT_EQ(primary->itemText(2), QStringLiteral("DATA"));
    EXPECT_EQ(primary->itemText(3), QStringLiteral("SMS"));

    Choose("ProtocolCmb", 1)(*form);
    // A second "018" entry, "83", is appended; the read is expected to end under protocol index 1,
    // with the lists cut.
    device.Groups[0].push_back({"018", "83"});
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    ASSERT_EQ(protocol->currentIndex(), 1);
    EXPECT_EQ(primary->count(), 2) << "cut again at the end of the read";
    EXPECT_EQ(primary->currentIndex(), 0) << "the device's DATA is no channel under 83";
}

// A QX58's Contact ID ping code, group and zone are edited only while the ping is on.
TEST_F(FormFixture, TheContactIdPingOpensItsFields)
{
    device.SetProfile("Dev: QX58", "Ver: 1.27");
    // "074" "00000010" turns the ping on once the read is done.
    device.Groups[0].push_back({"074", "00000010"});
    MakeForm();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ConnectDisconnectBtnClick();
    form->ReadBtnClick();
    auto* ping = Control<QCheckBox>("cidPingChk");
    ASSERT_TRUE(ping->isChecked());
    for (const char* name : {"cidCodeEdt", "cidGroupEdt", "cidZoneEdt"})
        EXPECT_TRUE(Control<QWidget>(name)->isEnabled()) << name;
    // A click unticks the ping and disables all three fields.
    ping->click();
    for (const char* name : {"cidCodeEdt", "cidGroupEdt", "cidZoneEdt"})
        EXPECT_FALSE(Control<QWidget>(name)->isEnabled()) << name;
}

TEST_F(FormFixture, ConnectingAsksForTheStatusAndReadsWhenAsked)
{
    // Writes the remembered choices straight into this test's registry file before the window
    // reads them.
    platform::TRegistry registry(RegistryFile());
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Pluvane"), true));
    registry.WriteBool(QStringLiteral("ReadAfterConnect"), true);
    registry.WriteBool(QStringLiteral("Remember"), true);
    registry.WriteString(QStringLiteral("AccessCode"), QString::fromLatin1(kDeviceCode));
    ASSERT_TRUE(registry.CloseKey());
    device.SetProfile("Dev: Z71M", "Ver: 1.27");
    MakeForm();
    EXPECT_TRUE(Control<QCheckBox>("ReadAfterConnectChk")->isChecked());

    form->ConnectDisconnectBtnClick();
    EXPECT_TRUE(form->Connected());
    EXPECT_TRUE(form->SettingsRead());
    // WAKE comes first, then F0 for the status, then F2 for the read with the stored code.
    ASSERT_GE(device.Requests.size(), 3u);
    EXPECT_EQ(device.Requests[0], "WAKE");
    EXPECT_EQ(device.Requests[1], "F0(1,1)");
    EXPECT_EQ(device.Requests[2], "F2(1,1)") << "the remembered code, without asking";
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(PanelText("StatusVerPanel"), QStringLiteral("Ver: 1.27"));
    EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(Control<QPushButton>("WriteBtn")->isEnabled());
    EXPECT_TRUE(ui.Messages.isEmpty()) << ui.Messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(FormFixture, AReadWithoutARememberedCodeAsksForItAgainUntilCancelled)
{
    MakeForm();
    // No code is remembered, so the read asks for one, and the default code is what the prompt
    // offers.
    form->ConnectDisconnectBtnClick();
    answers = {QStringLiteral("999900")}; // wrong, then the prompt is cancelled
    form->ReadBtnClick();
    EXPECT_EQ(asked, (QStringList{"418257", "418257"})) << "the default code is offered";
    EXPECT_FALSE(form->SettingsRead());
    EXPECT_FALSE(Control<QPushButton>("WriteBtn")->isEnabled());
    // The link's error comes later through the event loop, hence the wait; the wrong-code text is
    // already first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.Messages.contains(QStringLiteral("Error receiving the settings")); }));
    EXPECT_EQ(ui.Messages.first(), QStringLiteral("Wrong access code"));
}

// The boxes of a failed read come one after the other, each once the one before is
// closed, with boxes that run their own event loop: the read's error, then what the link
// posted ("Error receiving the settings"), then an abort's notice, and only then the
// access code prompt again.
TEST_F(FormFixture, AFailedReadShowsItsBoxesInOrderBeforeAskingAgain)
{
    const QString wrong = QStringLiteral("Wrong access code");
    const QString receiving = QStringLiteral("Error receiving the settings");
    const QString aborted = QStringLiteral("The device aborted the operation");
    const QString code = QString::fromLatin1(kDeviceCode);
    const struct {
        const char* what;
        bool abort; // the device aborts the first read
        std::vector<QString> answers;
        QStringList events;
        bool connected;
    } cases[] = {
        {"a wrong code", false, {QStringLiteral("999900"), code}, {"ask 418257", wrong, receiving, "ask 418257"}, true},
        {"an abort", true, {code}, {"ask 418257", aborted, receiving, aborted}, false},
    };
    for (const auto& c : cases) {
        TFormOptions options;
        // Real Qt boxes, each running its own event loop, closed one by one by CloseEveryBox.
        options.RealBoxes = true;
        MakeForm(options);
        form->ConnectDisconnectBtnClick();
        ASSERT_TRUE(form->Connected()) << c.what;
        if (c.abort)
            device.InjectFault(TFaultPlan(TDeviceFault::Abort, "F2"));
        answers = c.answers;
        events.clear();
        {
            // The closer lives only for this block, so boxes that appear later are not closed
            // automatically.
            const auto closer = CloseEveryBox();
            form->ReadBtnClick();
            QCoreApplication::processEvents(); // nothing is left to show
        }
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(form->Connected(), c.connected) << c.what;
        EXPECT_EQ(form->SettingsRead(), c.connected) << c.what;
        form.reset();
    }
}

// A device that goes away in the middle of a read: the read ends at the link's time-out,
// or at once where the host says it cannot reach the device, with one box; the window is
// then disconnected, asks for no code again and sends nothing more, also when it closes.
TEST_F(FormFixture, ADeviceLostMidReadEndsTheConnectionWithOneBox)
{
    const struct {
        const char* what;
        bool hostUnreachable; // else the device leaves its second packet unsent
        const char* reason;
    } cases[] = {
        {"the device stops answering", false, "No response from the device"},
        {"the host cannot reach the device", true, "No connection to the object"},
    };
    for (const auto& c : cases) {
        TFormOptions options;
        // 300 ms, so the silent case times out quickly.
        options.PacketTimeoutMs = 300;
        MakeForm(options);
        ShowActive();
        form->ConnectDisconnectBtnClick();
        ASSERT_TRUE(form->Connected()) << c.what;
        int sends = 0;
        // The first send, F2, reaches the device. Every later send is kept from it and answered by
        // an empty delivery, the host's sign that the device cannot be reached.
        if (c.hostUnreachable)
            hostIntercept = [&](const QByteArray&) {
                if (++sends < 2)
                    return false; // "F2" reaches the device
                form->Link().HandleReceived({});
                return true;
            };
        else
            device.InjectFault(TFaultPlan(TDeviceFault::Silence, "FF"));
        // Two answers although one prompt is expected: a second prompt would take the second
        // answer and show up in `asked` rather than cancel.
        answers = {QString::fromLatin1(kDeviceCode), QString::fromLatin1(kDeviceCode)};
        asked.clear();
        device.Requests.clear();
        form->ReadBtnClick();

        EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("Error receiving the settings: ") +
                                           QString::fromLatin1(c.reason) +
                                           QStringLiteral("\nThe connection to the device was closed.")})
            << c.what;
        EXPECT_EQ(asked.size(), 1) << c.what << ": the code is asked for once, before the read";
        EXPECT_FALSE(form->Connected()) << c.what;
        EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("Disconnected")) << c.what;
        EXPECT_FALSE(form->SettingsRead()) << c.what;
        EXPECT_FALSE(Control<QPushButton>("ReadBtn")->isEnabled()) << c.what;
        // The idle timer stops together with the connection.
        EXPECT_FALSE(Control<QTimer>("tmrTCPTimeout")->isActive()) << c.what;
        ASSERT_GE(device.Requests.size(), 1u) << c.what;
        EXPECT_EQ(device.Requests.front(), "F2(1,1)") << c.what;

        // Closing must not try to restart a device that is gone.
        form->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); })) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(Count("FB(1,1)"), 0) << c.what << ": no restart for a device that is gone";
        EXPECT_EQ(ui.Messages.size(), 1) << c.what;
        form.reset();
        hostIntercept = nullptr;
        ui.Messages.clear();
    }
}

// The host says the device's connection is gone, in words (its own link went down) or by an
// empty delivery (the device's connection closed, or its object was removed): a window
// between operations says at once that it is disconnected; an operation under way ends at
// once with one box, also one waiting for the technician's access code, and asks for no
// code again; the device hears nothing more, not even "FB" when the window closes.
TEST_F(FormFixture, TheHostsDisconnectEndsTheConnectionAndAnOperationUnderWayAtOnce)
{
    const QString closed = QStringLiteral(": No connection to the object\nThe connection to the device was closed.");
    enum class TWhen { Idle, Read, Write, WriteCodePrompt, Status };
    const struct {
        const char* what;
        TWhen when;
        QStringList boxes;
        int asked; // access code prompts
    } cases[] = {
        {"between operations", TWhen::Idle, {}, 0},
        {"during a read", TWhen::Read, {"Error receiving the settings" + closed}, 1},
        {"during a write", TWhen::Write, {"Writing the settings failed" + closed}, 0},
        {"while a write asks for the code again", TWhen::WriteCodePrompt,
         {"No response from the device", "Writing the settings failed"}, 1},
        {"during a status request", TWhen::Status, {"No connection to the object"}, 0},
    };
    for (const bool emptyDelivery : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(emptyDelivery ? "by an empty delivery" : "in words");
            TFormOptions options;
            // Only the prompt case needs the write to time out, so it gets 300 ms. The others keep
            // 5000 ms so that no time-out comes before the host's word.
            options.PacketTimeoutMs = c.when == TWhen::WriteCodePrompt ? 300 : 5000;
            MakeForm(options);
            ShowActive();
            form->ConnectDisconnectBtnClick();
            ASSERT_TRUE(form->Connected());
            if (c.when == TWhen::Write || c.when == TWhen::WriteCodePrompt) {
                answers = {QString::fromLatin1(kDeviceCode)};
                form->ReadBtnClick();
                ASSERT_TRUE(form->SettingsRead());
            }
            asked.clear();
            ui.Messages.clear();
            device.Requests.clear();
            // The host can signal in two ways: an explicit call, or an empty delivery that
            // HandlePendingReceived handles at once.
            const auto hostSaysGone = [this, emptyDelivery] {
                if (!emptyDelivery) {
                    form->HostReportsDisconnected();
                    return;
                }
                form->Link().HandleReceived({});
                form->Link().HandlePendingReceived();
            };
            switch (c.when) {
            case TWhen::Idle: hostSaysGone(); break;
            case TWhen::Read:
                answers = {QString::fromLatin1(kDeviceCode)};
                device.InjectFault(TFaultPlan(TDeviceFault::Silence, "FF"));
                // The operation blocks in a wait of its own. The timer fires inside that wait, 50
                // ms in, while the silent device leaves the request unanswered.
                QTimer::singleShot(50, hostSaysGone);
                form->ReadBtnClick();
                break;
            case TWhen::Write:
                device.InjectFault(TFaultPlan(TDeviceFault::Silence, "F4"));
                QTimer::singleShot(50, hostSaysGone);
                form->WriteBtnClick();
                break;
            case TWhen::WriteCodePrompt:
                device.InjectFault(TFaultPlan(TDeviceFault::Silence, "F4"));
                answers = {QString::fromLatin1(kDeviceCode)};
                whileAsked = hostSaysGone; // the technician still reads the prompt when it comes
                form->WriteBtnClick();
                whileAsked = nullptr;
                break;
            case TWhen::Status:
                device.InjectFault(TFaultPlan(TDeviceFault::Silence, "F0"));
                QTimer::singleShot(50, hostSaysGone);
                form->StatusBtnClick();
                break;
            }
            EXPECT_EQ(ui.Messages, c.boxes);
            EXPECT_EQ(asked.size(), c.asked);
            EXPECT_FALSE(form->Connected());
            EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("Disconnected"));
            EXPECT_FALSE(Control<QPushButton>("ReadBtn")->isEnabled());
            EXPECT_FALSE(Control<QPushButton>("WriteBtn")->isEnabled());
            const std::size_t requests = device.Requests.size();
            EXPECT_LE(requests, 2u) << "nothing sent after the host's word";
            form->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
            QCoreApplication::processEvents();
            // Closing after the host's word sends nothing, not even FB.
            EXPECT_EQ(device.Requests.size(), requests) << "no \"FB\" on closing";
            EXPECT_EQ(ui.Messages, c.boxes) << "no box after";
            form.reset();
        }
    }
}

// Closing a remote connection restarts the device ("FB"); a restart the device refuses
// is reported only where the connection changed the device, as the code an untouched
// connection sends may never have been checked.
TEST_F(FormFixture, ClosingReportsAFailedRestartOnlyAfterAWrite)
{
    const struct {
        const char* what;
        bool read;
        bool write;
        QStringList boxes;
    } cases[] = {
        {"only connected", false, false, {}},
        {"connected and read", true, false, {}},
        {"written", true, true, {QStringLiteral("Cannot restart the object: Wrong access code")}},
    };
    for (const auto& c : cases) {
        device.AccessCode = "418257"; // the window's code before any read
        MakeForm();
        ShowActive();
        form->ConnectDisconnectBtnClick();
        ASSERT_TRUE(form->Connected()) << c.what;
        // The window's own code answers the prompt, and the device accepts it.
        answers = {QStringLiteral("418257")};
        if (c.read)
            form->ReadBtnClick();
        if (c.write)
            form->WriteBtnClick();
        ASSERT_EQ(form->SettingsRead(), c.read) << c.what;
        ASSERT_TRUE(ui.Messages.isEmpty()) << c.what << ": " << ui.Messages.join(QLatin1Char('|')).toStdString();
        // The device answers every retry of FB with the word WRONG, so the restart fails after
        // form->Link().Retries() attempts.
        TFaultPlan refused(TDeviceFault::Word, "FB", form->Link().Retries());
        refused.Word = "WRONG";
        device.InjectFault(refused);
        device.Requests.clear();

        form->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); })) << c.what;
        // Every retry is sent whether or not a box follows.
        EXPECT_EQ(Count("FB(1,1)"), form->Link().Retries()) << c.what << ": the restart is still asked for";
        EXPECT_EQ(ui.Messages, c.boxes) << c.what;
        form.reset();
        ui.Messages.clear();
    }
}

// Closing restarts the device with the code it accepted in this connection: a
// six-digit code a write left as it was, and not a code typed since and refused.
TEST_F(FormFixture, ClosingRestartsTheDeviceWithTheCodeItAccepted)
{
    const struct {
        const char* what;
        std::function<void()> after; // what follows a read and a write
    } cases[] = {
        {"closed after the write", [] {}},
        {"a wrong code tried since, its prompt cancelled",
         [this] {
             // A wrong code: the prompt gets "999999" and the read fails. No answer is left, so
             // the next prompt is cancelled.
             answers = {QStringLiteral("999999")};
             form->ReadBtnClick();
             ASSERT_EQ(form->CurrentAccessCode(), QStringLiteral("999999"));
             ui.Messages.clear();
         }},
    };
    for (const auto& c : cases) {
        device.Groups = TSimulatedDevice::DefaultGroups("Dev: Z71M", "Ver: 1.27");
        // "012" holds the device's six-digit code, which the write sends back unchanged.
        device.Groups[0].push_back({"012", "418257"});
        device.AccessCode = "418257";
        device.Written.clear();
        MakeForm();
        ShowActive();
        form->ConnectDisconnectBtnClick();
        answers = {QStringLiteral("418257")};
        form->ReadBtnClick();
        form->WriteBtnClick();
        // The write sends six packets.
        ASSERT_EQ(device.Written.size(), 6u) << c.what;
        c.after();
        device.Requests.clear();
        // Both counters are cleared, so only the restart sent on closing is counted.
        device.Restarts = 0;

        form->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); })) << c.what;
        EXPECT_EQ(Count("FB(1,1)"), 1) << c.what << ": accepted at the first try";
        EXPECT_EQ(device.Restarts, 1) << c.what;
        EXPECT_TRUE(ui.Messages.isEmpty()) << c.what << ": " << ui.Messages.join(QLatin1Char('|')).toStdString();
        form.reset();
        ui.Messages.clear();
    }
}

TEST_F(FormFixture, DisconnectingSendsFBUnlessTheDeviceAborted)
{
    device.AccessCode = "418257"; // the window's code before any read
    MakeForm();
    form->ConnectDisconnectBtnClick();
    // Connecting and then disconnecting ends the remote session with one FB.
    form->ConnectDisconnectBtnClick();
    EXPECT_FALSE(form->Connected());
    EXPECT_EQ(device.Restarts, 1) << "the remote connection ends with FB";
    EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("Disconnected"));

    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected());
    // The device aborts the read's F2.
    device.InjectFault(TFaultPlan(TDeviceFault::Abort, "F2"));
    answers = {QStringLiteral("418257")};
    ui.Messages.clear();
    form->ReadBtnClick();
    EXPECT_FALSE(form->Connected()) << "an abort ends the connection quietly";
    EXPECT_EQ(Count("FB(1,1)"), 1) << "no FB after the abort";
    EXPECT_EQ(asked.size(), 1) << "a disconnected window asks no more";
    EXPECT_FALSE(Control<QTimer>("tmrTCPTimeout")->isActive()) << "no idle time-out for an ended session";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.Messages.contains(QStringLiteral("The device aborted the operation")); }));
}

// An "ABORT" that comes while no operation runs ends the connection when it is handled,
// quietly and with its message, whether the host delivers it on the window's thread or
// the window's event loop takes it; the next operation is the technician's again.
TEST_F(FormFixture, AnAbortBetweenOperationsDisconnectsAsItComes)
{
    device.AccessCode = "418257"; // the window's code before any read
    // A one-packet ABORT, framed by the device's own framing so the link parses it as a real
    // reply.
    TPacket abort;
    abort.Count = 1;
    abort.Number = 1;
    abort.Command = "ABORT";
    MakeForm();
    for (const bool byTheHost : {true, false}) {
        const char* what = byTheHost ? "handled by the delivering host" : "handled by the event loop";
        form->ConnectDisconnectBtnClick();
        ASSERT_TRUE(form->Connected()) << what;
        const std::size_t requests = device.Requests.size();
        ui.Messages.clear();
        form->Link().HandleReceived(device.Frame(abort));
        // HandlePendingReceived handles the queued frame at once, as a host that delivers on the
        // window's thread does; the other pass leaves the frame to the event loop.
        if (byTheHost)
            form->Link().HandlePendingReceived();
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Connected(); })) << what;
        EXPECT_FALSE(form->Connected()) << what;
        EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("Disconnected")) << what;
        EXPECT_FALSE(Control<QPushButton>("ReadBtn")->isEnabled()) << what;
        EXPECT_FALSE(Control<QTimer>("tmrTCPTimeout")->isActive()) << what;
        EXPECT_EQ(device.Requests.size(), requests) << what << ": sent after the abort";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.Messages.isEmpty(); })) << what;
        EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("The device aborted the operation")}) << what;
    }

    // A new connection after both aborts; a status request must not meet an abort left over from
    // them.
    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected());
    ui.Messages.clear();
    form->StatusBtnClick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->Connected()) << "the abort was handled once";
    EXPECT_TRUE(ui.Messages.isEmpty()) << ui.Messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(FormFixture, AnIdleRemoteConnectionIsClosedWithFB)
{
    device.AccessCode = "418257"; // the window's code before any read
    // An idle time-out of 200 ms, so the connection closes itself while the test waits.
    MakeForm({TConfiguratorProfile::Plugin(), 200});
    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Connected(); }));
    EXPECT_EQ(device.Restarts, 1);
    EXPECT_TRUE(ui.Messages.contains(QStringLiteral("The connection was closed after a long time without use")));
    EXPECT_FALSE(Control<QTimer>("tmrTCPTimeout")->isActive());
}

TEST_F(FormFixture, FunctionKeysDoNothingDuringAWaitingOperation)
{
    MakeForm();
    ShowActive();
    QTest::keyClick(form.get(), Qt::Key_F6);
    EXPECT_TRUE(device.Requests.empty()) << "F6 before a read: Write is disabled";
    QTest::keyClick(form.get(), Qt::Key_F2);
    ASSERT_TRUE(form->Connected()) << "F2 connects";
    const std::size_t before = device.Requests.size();

    // The status answer is held back by this plan, and the timer set for 50 ms fires inside that
    // wait.
    device.InjectFault(TFaultPlan(TDeviceFault::Delay, "F0", 1, 300));
    QTimer::singleShot(50, form.get(), [&] {
        EXPECT_TRUE(form->Busy());
        // Each function key and the Read button are tried inside the wait.
        for (Qt::Key key : {Qt::Key_F2, Qt::Key_F7, Qt::Key_F8, Qt::Key_F6})
            QTest::keyClick(form.get(), key);
        Control<QPushButton>("ReadBtn")->click();
    });
    form->StatusBtnClick();
    // Only the status request was sent.
    EXPECT_EQ(device.Requests.size(), before + 1) << "only the status request";
    EXPECT_TRUE(form->Connected());
    EXPECT_TRUE(asked.isEmpty());

    answers = {QString::fromLatin1(kDeviceCode)};
    QTest::keyClick(form.get(), Qt::Key_F7);
    EXPECT_TRUE(form->SettingsRead()) << "F7 reads once nothing waits";
}

TEST_F(FormFixture, ClosingDuringAnOperationSendsFBAfterIt)
{
    device.AccessCode = "418257"; // the window's code before any read
    MakeForm();
    ShowActive();
    form->ConnectDisconnectBtnClick();
    device.Requests.clear();
    device.InjectFault(TFaultPlan(TDeviceFault::Delay, "F0", 1, 300));
    // close() is requested inside the status wait, and FB goes out only after that wait ends.
    QTimer::singleShot(50, form.get(), [&] { form->close(); });
    form->StatusBtnClick();
    EXPECT_EQ(device.Requests, (std::vector<std::string>{"F0(1,1)"})) << "nothing sent inside the wait";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
    EXPECT_EQ(device.Requests, (std::vector<std::string>{"F0(1,1)", "FB(1,1)"}));
    EXPECT_FALSE(form->Connected());
}

TEST_F(FormFixture, DirectModeTalksOverTheWindowsOwnSerialPort)
{
    // peer.PortName() is the port the window opens in direct mode, stored as MainComport.
    testsupport::TPtyDevicePeer peer(device);
    ASSERT_TRUE(SaveComPortSetting(RegistryFile(), peer.PortName(), QStringLiteral("MainComport")));
    TFormOptions options;
    options.Hosted = false;
    MakeForm(options);
    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected()) << ui.Messages.join(QLatin1Char('|')).toStdString();
    // Only F0: over the port, no WAKE is sent first.
    EXPECT_EQ(device.Requests, (std::vector<std::string>{"F0(1,1)"})) << "no wake-up over the port";
    EXPECT_EQ(PanelText("StatusVerPanel"), QStringLiteral("Ver: 1.27"));
    EXPECT_EQ(Control<QPushButton>("ConnectDisconnectBtn")->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(Control<QTimer>("tmrTCPTimeout")->isActive()) << "no idle time-out in direct mode";
    form->ConnectDisconnectBtnClick();
    EXPECT_FALSE(form->Connected());
    // Disconnecting in direct mode sends no FB.
    EXPECT_EQ(device.Restarts, 0) << "closing the port sends nothing";
    EXPECT_EQ(Control<QPushButton>("ConnectDisconnectBtn")->text(), QStringLiteral("Connect"));

    // A port that does not exist: connecting fails with a message.
    ASSERT_TRUE(SaveComPortSetting(RegistryFile(), missingPort, QStringLiteral("MainComport")));
    form->ConnectDisconnectBtnClick();
    EXPECT_FALSE(form->Connected());
    EXPECT_EQ(ui.Messages.value(0), QStringLiteral("Cannot open the serial port"));
}

TEST_F(FormFixture, AnotherLanguageTranslatesTheWindowAtOnceAndIsStored)
{
    // Must run before MakeForm, which hands the form this table.
    UseLanguageFile(TwoLanguageFile());
    MakeForm();
    form->ConnectDisconnectBtnClick();
    auto* smsType = Control<QComboBox>("SendSMSTypeCmb");
    smsType->setCurrentIndex(1);
    auto* languages = Control<QComboBox>("ChooseLanguageCmb");
    ASSERT_EQ(languages->count(), 2);
    // Index 1 is Eesti, whose texts begin with "EE ".
    languages->setCurrentIndex(1);
    EXPECT_EQ(Control<QPushButton>("ReadBtn")->text(), QStringLiteral("EE Read"));
    EXPECT_EQ(Control<QLabel>("ConnectedLab")->text(), QStringLiteral("EE Connected"));
    EXPECT_EQ(smsType->itemText(1), QStringLiteral("EE All events"));
    EXPECT_EQ(smsType->currentIndex(), 1) << "the choice stays";
    // The choice is stored under the language's name in the registry file.
    EXPECT_EQ(link::ReadLanguageChoice(RegistryFile()), QStringLiteral("Eesti"));
}

// A hosted window reaches its device only through its host: its settings page offers no
// serial port, while a window of its own connection mode does.
TEST_F(FormFixture, OnlyAWindowNotHostedOffersASerialPort)
{
    for (const bool hosted : {true, false}) {
        TFormOptions options;
        options.Hosted = hosted;
        MakeForm(options);
        auto* tree = Control<QTreeWidget>("MainTreeView");
        // The settings page is found by its key, because the number of pages depends on access.
        tree->setCurrentItem(tree->topLevelItem(int(TreeKeys().indexOf(QStringLiteral("SettingsTvi")))));
        auto* page = Control<QWidget>("ComportTbs");
        for (const char* name : {"ComportPortCmb", "ComportPortLab"})
            EXPECT_EQ(Control<QWidget>(name)->isVisibleTo(page), !hosted) << name << (hosted ? ", hosted" : "");
        EXPECT_TRUE(Control<QWidget>("ChooseLanguageCmb")->isVisibleTo(page)) << "the language is still chosen";
        form.reset();
    }
}

TEST_F(FormFixture, APortChosenInRemoteModeIsOnlyStored)
{
    MakeForm();
    form->ConnectDisconnectBtnClick();
    auto* ports = Control<QComboBox>("ComportPortCmb");
    ports->addItem(QStringLiteral("ttyTEST7"));
    ports->setCurrentIndex(ports->count() - 1);
    // textActivated is the signal a user's pick emits; setCurrentIndex alone does not emit it.
    emit ports->textActivated(QStringLiteral("ttyTEST7"));
    EXPECT_TRUE(form->Connected()) << "the connection is not dropped without its FB";
    EXPECT_EQ(device.Restarts, 0);
    EXPECT_EQ(LoadComPortSetting(RegistryFile(), QStringLiteral("MainComport")), QStringLiteral("ttyTEST7"));
}

// The line settings of a serial device as the terminal holds them, read through a
// descriptor of its own. A pseudo-terminal keeps speed, stop bits, odd parity and
// hardware flow control, but always reads as 8 data bits without parity: those two are
// taken from the window's port.
struct TLineSettings {
    // Output speed as termios stores it, such as B19200.
    speed_t Speed = 0;
    bool TwoStopBits = false;
    bool OddParity = false;
    bool Hardware = false;
    QSerialPort::DataBits DataBits = QSerialPort::Data8;
    QSerialPort::Parity Parity = QSerialPort::NoParity;
    // The defaulted comparison lets EXPECT_EQ compare whole settings, and the operator<< below
    // prints them when a check fails.
    bool operator==(const TLineSettings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TLineSettings& s)
{
    return out << "speed " << s.Speed << ", two stop bits " << s.TwoStopBits << ", odd " << s.OddParity
               << ", hardware " << s.Hardware << ", data bits " << s.DataBits << ", parity " << s.Parity;
}

std::optional<TLineSettings> ReadLineSettings(const QString& path, const QSerialPort& port)
{
    // O_NONBLOCK keeps the open from waiting on the line, O_NOCTTY keeps the terminal from
    // becoming this process's controlling terminal, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios t{};
    // The descriptor is closed before the result is checked, so it is released on both paths.
    const bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    if (!ok)
        return std::nullopt;
    // Speed, stop bits, odd parity and RTS/CTS flow control come from the terminal; data bits and
    // parity come from the window's port.
    return TLineSettings{::cfgetospeed(&t),        (t.c_cflag & CSTOPB) != 0, (t.c_cflag & PARODD) != 0,
                         (t.c_cflag & CRTSCTS) != 0, port.dataBits(),         port.parity()};
}

// The port chosen on the settings page takes the hidden lists' settings and the title:
// it is stored at once, a port open in direct mode is opened again with them, one
// closed stays closed until connected, and in remote mode the device's session stays.
TEST_F(FormFixture, AChosenPortTakesTheHiddenSettingsAndTitle)
{
    const struct {
        const char* what;
        bool hosted;
        bool connectFirst;
        const char *baudRate, *dataBits, *stopBits, *parity, *flowControl;
        TLineSettings line; // of the port once connected after the choice (direct mode)
    } cases[] = {
        {"direct mode, port open: opened again with the settings", false, true, "19200", "7", "2", "Odd", "Hardware",
         {B19200, true, true, true, QSerialPort::Data7, QSerialPort::OddParity}},
        {"direct mode, port closed: stays closed, opened later with the settings", false, false, "4800", "6", "1",
         "Even", "None", {B4800, false, false, false, QSerialPort::Data6, QSerialPort::EvenParity}},
        {"remote mode: only stored, the session stays", true, true, "9600", "8", "1", "None", "None", {}},
    };
    for (const auto& c : cases) {
        testsupport::TPtyDevicePeer peer(device);
        device.Requests.clear();
        device.Restarts = 0;
        // Every case starts with a stored port that does not exist, so only the later choice can
        // name the peer's port.
        ASSERT_TRUE(SaveComPortSetting(RegistryFile(), missingPort, QStringLiteral("MainComport")));
        TFormOptions options;
        options.Hosted = c.hosted;
        MakeForm(options);
        auto* modes = Control<QComboBox>("DeviceConnectionModesCmb");
        // Index 1 is the hosted mode and index 0 the direct one; the list is enabled only when the
        // window is not hosted.
        EXPECT_EQ(modes->currentIndex(), c.hosted ? 1 : 0) << c.what;
        EXPECT_EQ(modes->isEnabled(), !c.hosted) << c.what << ": the mode is chosen only when not hosted";
        if (c.connectFirst) {
            // Direct mode connects over the pseudo-terminal's port, stored before.
            if (!c.hosted) {
                ASSERT_TRUE(SaveComPortSetting(RegistryFile(), peer.PortName(), QStringLiteral("MainComport")));
            }
            form->ConnectDisconnectBtnClick();
            ASSERT_TRUE(form->Connected()) << c.what << ui.Messages.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(modes->isEnabled()) << c.what << ": no mode change while connected";
        }
        // The choice is made on the settings page, which is rebuilt as the port closes.
        auto* tree = Control<QTreeWidget>("MainTreeView");
        const auto settingsNode = [&] { return tree->topLevelItem(int(TreeKeys().indexOf(QStringLiteral("SettingsTvi")))); };
        tree->setCurrentItem(settingsNode());

        for (const auto& [name, text] :
             {std::pair{"ComportBaudRateCmb", c.baudRate}, {"ComportDataBitsCmb", c.dataBits},
              {"ComportStopBitsCmb", c.stopBits}, {"ComportParityCmb", c.parity},
              {"ComportFlowControlCmb", c.flowControl}}) {
            auto* list = Control<QComboBox>(name);
            // findText gives -1 for a text the list does not offer, which the ASSERT below
            // catches.
            list->setCurrentIndex(list->findText(QString::fromLatin1(text)));
            ASSERT_GE(list->currentIndex(), 0) << c.what << ": " << name << " offers " << text;
        }
        Control<QLineEdit>("ComportNameEdt")->setText(QStringLiteral("Bench"));
        auto* ports = Control<QComboBox>("ComportPortCmb");
        ports->addItem(peer.PortName());
        ports->setCurrentIndex(ports->count() - 1);
        emit ports->textActivated(peer.PortName());

        EXPECT_EQ(LoadComPortSetting(RegistryFile(), QStringLiteral("MainComport")), peer.PortName()) << c.what;
        EXPECT_EQ(Control<QComboBox>("ComportBaudRateCmb")->currentText(), QString::fromLatin1(c.baudRate))
            << c.what << ": the page shows the port's settings";
        EXPECT_EQ(Control<QLineEdit>("ComportNameEdt")->text(), QStringLiteral("Bench")) << c.what;
        EXPECT_EQ(form->Connected(), c.connectFirst) << c.what;
        EXPECT_EQ(device.Restarts, 0) << c.what << ": no FB";
        const QString direct = modes->itemText(0);
        // The direct mode's item begins with "Direct Bench " and ends with the port's file name.
        EXPECT_TRUE(direct.startsWith(QStringLiteral("Direct Bench "))) << c.what << ": " << direct.toStdString();
        EXPECT_TRUE(direct.endsWith(QFileInfo(peer.PortName()).fileName())) << c.what << ": " << direct.toStdString();
        if (!c.hosted) {
            if (!form->Connected())
                form->ConnectDisconnectBtnClick();
            ASSERT_TRUE(form->Connected()) << c.what << ui.Messages.join(QLatin1Char('|')).toStdString();
            // F0 on each opening: two for the case connected first (before and after the
            // reopening), one otherwise.
            EXPECT_EQ(device.Requests, (std::vector<std::string>(c.connectFirst ? 2 : 1, "F0(1,1)")))
                << c.what << ": the status is asked for on each opening";
            EXPECT_EQ(ReadLineSettings(peer.PortName(), form->MainComPort()), c.line) << c.what;

            // Showing the settings page again drops what was not applied.
            auto* baudRate = Control<QComboBox>("ComportBaudRateCmb");
            baudRate->setCurrentIndex(0);
            Control<QLineEdit>("ComportNameEdt")->setText(QStringLiteral("not applied"));
            // Leaving the page and coming back reloads it from the settings that were applied.
            tree->setCurrentItem(tree->topLevelItem(0));
            tree->setCurrentItem(settingsNode());
            EXPECT_EQ(baudRate->currentText(), QString::fromLatin1(c.baudRate)) << c.what;
            EXPECT_EQ(Control<QLineEdit>("ComportNameEdt")->text(), QStringLiteral("Bench")) << c.what;
        }
        // In every case these controls end hidden.
        for (const char* name : {"DeviceConnectionModesCmb", "ComportBaudRateCmb", "ComportDataBitsCmb",
                                 "ComportStopBitsCmb", "ComportParityCmb", "ComportFlowControlCmb", "ComportNameEdt",
                                 "ApplyBtn", "CancelBtn"})
            EXPECT_TRUE(Control<QWidget>(name)->isHidden()) << c.what << ": " << name;
        form.reset();
    }
}

TEST_F(FormFixture, TheWindowsChoicesAreSavedInAFreshSettingsRoot)
{
    ASSERT_FALSE(QFile::exists(RegistryFile()));
    MakeForm();
    // With no stored settings, the default code is the current one.
    EXPECT_EQ(form->CurrentAccessCode(), QStringLiteral("418257"));
    Control<QCheckBox>("SaveAccessCodeChk")->click();
    Control<QCheckBox>("ReadAfterConnectChk")->click();
    form->ConnectDisconnectBtnClick();
    answers = {QString::fromLatin1(kDeviceCode)};
    // The prompt's Remember is ticked, so the read stores its code.
    rememberAnswer = true;
    form->ReadBtnClick();
    form.reset();

    const TMainFormSettings settings = LoadMainFormSettings(RegistryFile());
    EXPECT_TRUE(settings.Remember);
    EXPECT_TRUE(settings.ReadAfterConnect);
    EXPECT_EQ(settings.AccessCode, QString::fromLatin1(kDeviceCode));
    // No read or write for the group or others: the file holds the access code.
    EXPECT_EQ(QFile(RegistryFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
              QFile::Permissions())
        << "the code stays the user's own";

    MakeForm();
    EXPECT_EQ(form->CurrentAccessCode(), QString::fromLatin1(kDeviceCode));
    Control<QCheckBox>("SaveAccessCodeChk")->click(); // no longer remembered
    form.reset();
    const TMainFormSettings forgotten = LoadMainFormSettings(RegistryFile());
    EXPECT_FALSE(forgotten.Remember);
    // Without Remember, the stored code falls back to the default.
    EXPECT_EQ(forgotten.AccessCode, QStringLiteral("418257")) << "a code not remembered is not taken";
}

TEST_F(FormFixture, GridsFilterKeysAndPadNumbers)
{
    MakeForm();
    // Shows the grid's page, opens the cell's editor, selects its text, types and commits with
    // Return.
    const auto type = [&](QTableWidget* grid, int row, int column, const QString& keys) {
        auto* stack = Control<QStackedWidget>("MainPageControl");
        QWidget* page = grid;
        // Climbs from the grid to the page that sits directly under the stack.
        while (page->parentWidget() != stack)
            page = page->parentWidget();
        stack->setCurrentWidget(page);
        grid->setCurrentCell(row, column);
        grid->editItem(grid->item(row, column));
        QLineEdit* editor = nullptr;
        for (QLineEdit* open : grid->viewport()->findChildren<QLineEdit*>())
            if (open->isVisible())
                editor = open; // an editor closed before may still wait for its deletion
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return;
        editor->selectAll();
        QTest::keyClicks(editor, keys);
        const QPointer<QLineEdit> open = editor;
        QTest::keyClick(editor,
                        Qt::Key_Return); // the grid commits the cell after the key
        EXPECT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }));
    };
    ShowActive();
    auto* users = Control<QTableWidget>("UsersNamesGrd");
    // "5x": the x is refused and the 5 is padded to three digits.
    type(users, 0, 0, QStringLiteral("5x"));
    EXPECT_EQ(users->item(0, 0)->text(), QStringLiteral("005")) << "digits only, padded";
    // Naming row 1 fills its number column with "000".
    type(users, 1, 1, QStringLiteral("Hall"));
    EXPECT_EQ(users->item(1, 0)->text(), QStringLiteral("000")) << "a named row gets a number";
    auto* partitions = Control<QTableWidget>("PartitionsNamesGrd");
    // Partition numbers have two digits: "7" becomes "07".
    type(partitions, 2, 0, QStringLiteral("7"));
    EXPECT_EQ(partitions->item(2, 0)->text(), QStringLiteral("07"));
    auto* phones = Control<QTableWidget>("PhoneNamesGrd");
    // "+37+0a6": the second plus and the letter are refused, which leaves "+3706".
    type(phones, 0, 1, QStringLiteral("+37+0a6"));
    EXPECT_EQ(phones->item(0, 1)->text(), QStringLiteral("+3706")) << "a plus only at the start";

    auto* name = Control<QLineEdit>("AccountNameEdt");
    // insert is checked the way pasted text is, unlike setText, so the whole text with its CR LF
    // is refused.
    name->insert(QStringLiteral("Shop\r\n099=1"));
    EXPECT_EQ(name->text(), QString()) << "a pasted line break is refused";
    Choose("ReportingPrimaryCmb", 2)(*form); // DATA: the phone edit takes keys
    auto* tel = Control<QLineEdit>("Tel1Edt");
    // "+12+3": the second plus is refused.
    QTest::keyClicks(tel, QStringLiteral("+12+3"));
    EXPECT_EQ(tel->text(), QStringLiteral("+123"));
}

TEST_F(FormFixture, WritingKeepsTheDevicesBytesAndRefusesALongPin)
{
    device.SetProfile("Dev: Z71", "Ver: 1.27");
    // The second code differs from the code used, so the read gives no full access.
    device.Groups[0].push_back({"028", "4321"});
    device.Groups[3] = {{"300", "001 Caf\xE9 \x81"}};
    MakeForm();
    form->ConnectDisconnectBtnClick();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    ASSERT_TRUE(form->SettingsRead());
    ASSERT_FALSE(form->FullAccess()) << "the first code of a list C device";
    Control<QLineEdit>("AccessCodeEdt")->setText(QStringLiteral("1234"));

    // Five digits: the write is refused before anything is sent.
    Control<QLineEdit>("SimCardPinEdt")->setText(QStringLiteral("12345"));
    form->WriteBtnClick();
    EXPECT_TRUE(device.Written.empty());
    EXPECT_EQ(ui.Messages.value(0), QStringLiteral("The SIM card PIN must have at most 4 digits."));

    Control<QLineEdit>("SimCardPinEdt")->setText(QStringLiteral("4321"));
    form->WriteBtnClick();
    // Six packets are written, and packet 4 carries the user names.
    ASSERT_EQ(device.Written.size(), 6u);
    const auto& users = device.Written[3].Parameters;
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users[0].Value, "001 Caf\xE9 \x81") << "an unedited name keeps its bytes";
    // The SIM PIN is sent as typed.
    EXPECT_EQ(device.Written[0].Parameters[1].Value, "4321");
    EXPECT_EQ(form->CurrentAccessCode(), QStringLiteral("123400")) << "the next command uses the written code";

    // A device with one access code: full access, and the next command uses that
    // code.
    form.reset();
    device.SetProfile("Dev: WX4", "Ver: 1.27");
    device.AccessCode = "123400";
    device.Written.clear();
    MakeForm();
    form->ConnectDisconnectBtnClick();
    answers = {QStringLiteral("123400")};
    form->ReadBtnClick();
    ASSERT_TRUE(form->FullAccess());
    // "5678" becomes "567800".
    Control<QLineEdit>("AccessCodeEdt")->setText(QStringLiteral("5678"));
    form->WriteBtnClick();
    EXPECT_EQ(device.Written.size(), 6u);
    EXPECT_EQ(form->CurrentAccessCode(), QStringLiteral("567800"));
}


// The entry checks before a write, on the window: a refused input gives its message,
// shows its page and focuses its edit, and nothing is sent; a valid set is written.
// (A SIM PIN too long is refused in WritingKeepsTheDevicesBytesAndRefusesALongPin.)
TEST_F(FormFixture, AWriteChecksTheEntriesFirst)
{
    const struct {
        const char* what;
        const char* device;
        std::function<void(QWidget&)> edit;
        const char* message; // empty: written
        const char* page;
        const char* focused;
    } cases[] = {
        {"a valid set", "Dev: QX58", [](QWidget&) {}, "", "", ""},
        {"access code of 3 digits with full access", "Dev: WX4", TypeText("AccessCodeEdt", "123"),
         "The access code must have 4 or 6 digits.", "MainTbs", "AccessCodeEdt"},
        {"module id of 2 digits", "Dev: QX58", TypeText("moduleIdEdt", "12"),
         "The module id must have more than 2 digits.", "GPRSGSMReportingTbs", "moduleIdEdt"},
        {"Contact ID ping without its event code", "Dev: QX58", TypeText("cidCodeEdt", ""),
         "Enter the ping event code.", "GPRSGSMReportingTbs", "cidCodeEdt"},
        {"Contact ID ping without its group", "Dev: QX58", TypeText("cidGroupEdt", ""), "Enter the ping group.",
         "GPRSGSMReportingTbs", "cidGroupEdt"},
        {"Contact ID ping without its zone", "Dev: QX58", TypeText("cidZoneEdt", ""), "Enter the ping zone.",
         "GPRSGSMReportingTbs", "cidZoneEdt"},
        {"the module id of a device outside list B is not checked", "Dev: WX4", TypeText("moduleIdEdt", ""), "", "",
         ""},
        {"a line break in a name", "Dev: QX58", TypeText("AccountNameEdt", "Shop\n099=1"),
         "A text holds a line break, which the device cannot take.", "", ""},
    };
    for (const auto& c : cases) {
        device.SetProfile(c.device, "Ver: 1.27");
        device.Written.clear();
        MakeForm();
        form->ConnectDisconnectBtnClick();
        answers = {QString::fromLatin1(kDeviceCode)};
        form->ReadBtnClick();
        ASSERT_TRUE(form->SettingsRead()) << c.what;
        ASSERT_TRUE(form->FullAccess()) << c.what;
        // Valid entries, then the one edit of the case.
        TypeText("AccessCodeEdt", "1234")(*form);
        TypeText("moduleIdEdt", "C0FFEE")(*form);
        // Check toggles, so it is applied only when the ping is off.
        if (!Control<QCheckBox>("cidPingChk")->isChecked())
            Check("cidPingChk")(*form);
        TypeText("cidCodeEdt", "130")(*form);
        TypeText("cidGroupEdt", "01")(*form);
        TypeText("cidZoneEdt", "001")(*form);
        c.edit(*form);
        ui.Messages.clear();
        const std::size_t requests = device.Requests.size();

        form->WriteBtnClick();
        // An empty message means the case expects a write.
        if (*c.message == '\0') {
            EXPECT_EQ(device.Written.size(), 6u) << c.what;
            EXPECT_TRUE(ui.Messages.isEmpty()) << c.what << ": " << ui.Messages.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_EQ(device.Requests.size(), requests) << c.what << ": nothing sent";
            EXPECT_EQ(ui.Messages, QStringList{QString::fromLatin1(c.message)}) << c.what;
            // The line break case names no page, so only its message is checked.
            if (*c.page != '\0') {
                EXPECT_EQ(Control<QStackedWidget>("MainPageControl")->currentWidget()->objectName(),
                          QString::fromLatin1(c.page))
                    << c.what;
                EXPECT_EQ(form->focusWidget(), Control<QWidget>(c.focused)) << c.what;
            }
        }
        form.reset();
    }
}

TEST_F(FormFixture, AFullReadAsksForEveryPacketAndShowsThemAll)
{
    device.SetProfile("Dev: Z71M", "Ver: 1.27");
    device.Groups[1] = {{"100", "Shop"}};
    device.Groups[4] = {{"402", "003 Hall"}};
    MakeForm();
    form->ConnectDisconnectBtnClick();
    device.Requests.clear();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    ASSERT_TRUE(form->SettingsRead());
    // F2 opens the read, then FF(9,n) asks for packets 1 to 9 of the 9.
    std::vector<std::string> expected{"F2(1,1)"};
    for (int n = 1; n <= 9; ++n) // the last closes the read
        expected.push_back("FF(9," + std::to_string(n) + ")");
    EXPECT_EQ(device.Requests, expected);
    EXPECT_EQ(form->Link().ReadPackets().size(), 9u);
    EXPECT_EQ(Control<QLineEdit>("AccountNameEdt")->text(), QStringLiteral("Shop"));
    EXPECT_EQ(Control<QTableWidget>("ZonesNamesGrd")->item(2, 1)->text(), QStringLiteral("Hall"));
    EXPECT_TRUE(ui.Messages.isEmpty()) << ui.Messages.join(QLatin1Char('|')).toStdString();
}

// A device's own settings, as the simulated device holds them from the start, show a
// choice in each list of the main page: the panel type from the device's list, input 1
// and the PGM output from the window's.
TEST_F(FormFixture, ADevicesOwnSettingsShowAChoiceInEveryMainList)
{
    for (const char* model : {"Dev: Z71M", "Dev: Z71K", "Dev: WX4"}) {
        device.SetProfile(model, "Ver: 1.27");
        device.Groups = TSimulatedDevice::DefaultGroups(model, "Ver: 1.27");
        MakeForm();
        form->ConnectDisconnectBtnClick();
        answers = {QString::fromLatin1(kDeviceCode)};
        form->ReadBtnClick();
        ASSERT_TRUE(form->SettingsRead()) << model;
        for (const char* list : {"PanelTypesCmb", "In1Cmb", "PGMCmb"}) {
            auto* combo = Control<QComboBox>(list);
            EXPECT_GE(combo->currentIndex(), 0) << model << ": " << list;
            EXPECT_FALSE(combo->currentText().isEmpty()) << model << ": " << list;
        }
        form.reset();
    }
}

TEST_F(FormFixture, AWriteWhoseThirdPacketTimesOutStartsAgainFromPacketOne)
{
    device.SetProfile("Dev: WX4", "Ver: 1.27");
    // A packet time-out of 300 ms, so the silent third packet fails quickly.
    MakeForm({TConfiguratorProfile::Plugin(), 600000, 300});
    form->ConnectDisconnectBtnClick();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    ASSERT_TRUE(form->SettingsRead());
    // Packets 1 and 2 are answered, packet 3 meets silence.
    device.InjectFault(TFaultPlan(TDeviceFault::Delay, "F4", 2, 0));
    device.InjectFault(TFaultPlan(TDeviceFault::Silence, "F4"));
    device.Requests.clear();
    device.Written.clear();
    Control<QLineEdit>("AccessCodeEdt")->setText(QStringLiteral("1234"));
    answers = {QString::fromLatin1(kDeviceCode)};
    form->WriteBtnClick();
    EXPECT_EQ(asked.size(), 2) << "the code is asked for once more, after the failed attempt";
    // Packets 1 to 3 of 6 are sent and the third goes unanswered; after the second prompt, all six
    // are sent again from packet 1.
    EXPECT_EQ(device.Requests, (std::vector<std::string>{"F4(6,1)", "F4(6,2)", "F4(6,3)", "F4(6,1)", "F4(6,2)",
                                                         "F4(6,3)", "F4(6,4)", "F4(6,5)", "F4(6,6)"}));
    EXPECT_EQ(ui.Messages, (QStringList{"No response from the device", "Writing the settings failed"}));
    // The new code "1234", padded to "123400", is current after the repeated write.
    EXPECT_EQ(form->CurrentAccessCode(), QStringLiteral("123400"));
}

// The code the next command uses after a write is the one the device now holds:
// a code the write changed as it was sent (the second code only where the device
// has one and the window had full access), else the code the device accepted.
TEST_F(FormFixture, TheNextCommandUsesTheCodeAWriteSent)
{
    const struct {
        const char* what;
        const char* device;
        const char* currentCode;
        const char* heldFirstCode; // parameter 012 as the device holds it; null: none
        const char* firstCode;     // typed into AccessCodeEdt; null: left as read
        const char* secondCode;    // typed into AccessCode2Edt; null: left as read
        bool fullAccess;
        const char* next;
    } cases[] = {
        {"list A: its one code", "Dev: WX4", "123456", nullptr, "5678", "77", true, "567800"},
        {"list C with full access: the second code, padded as sent", "Dev: Z71", "432100", nullptr, "5678", "77", true,
         "007700"},
        {"list C without full access: the first code, padded as sent", "Dev: Z71", "123456", nullptr, "9", "77",
         false, "000900"},
        {"list B: the second code", "Dev: QX58", "123456", nullptr, "5678", "88", true, "008800"},
        // The box shows four of its digits, and the write sends them back unchanged.
        {"a six-digit code the write left: the device keeps it", "Dev: Z71M", "418257", "418257", nullptr, nullptr,
         false, "418257"},
        {"list A: its code written as it was read", "Dev: WX4", "123400", "1234", nullptr, nullptr, true, "123400"},
    };
    for (const auto& c : cases) {
        device.SetProfile(c.device, "Ver: 1.27");
        device.Groups = TSimulatedDevice::DefaultGroups(c.device, "Ver: 1.27");
        // Every case holds a second code and a module id.
        device.Groups[0].push_back({"028", "4321"});
        device.Groups[0].push_back({"072", "C0FFEE"});
        if (c.heldFirstCode)
            device.Groups[0].push_back({"012", c.heldFirstCode});
        device.AccessCode = c.currentCode;
        MakeForm();
        form->ConnectDisconnectBtnClick();
        answers = {QString::fromLatin1(c.currentCode)};
        form->ReadBtnClick();
        ASSERT_TRUE(form->SettingsRead()) << c.what;
        EXPECT_EQ(form->FullAccess(), c.fullAccess) << c.what;
        if (c.firstCode)
            Control<QLineEdit>("AccessCodeEdt")->setText(QString::fromLatin1(c.firstCode));
        if (c.secondCode)
            Control<QLineEdit>("AccessCode2Edt")->setText(QString::fromLatin1(c.secondCode));
        form->WriteBtnClick();
        EXPECT_TRUE(ui.Messages.isEmpty()) << c.what << ": " << ui.Messages.join(QLatin1Char('|')).toStdString();
        // Worked example: the second code "77" is padded to four digits and given "00", making
        // "007700"; the first code "9" becomes "000900".
        EXPECT_EQ(form->CurrentAccessCode(), QString::fromLatin1(c.next)) << c.what;
        form.reset();
        ui.Messages.clear();
    }
}

TEST_F(FormFixture, AFirmwareTransferSendsEveryPacketAndReportsWholePercents)
{
    const struct {
        const char* what;
        int packets;
        std::vector<int> progress;
    } cases[] = {
        {"one packet", 1, {0, 100}},
        {"three packets", 3, {0, 33, 66, 100}},
    };
    // Progress is the whole percent of packets sent, rounded down: with three packets, 1/3 gives
    // 33 and 2/3 gives 66.
    for (const auto& c : cases) {
        device.SetProfile("Dev: Z71M", "Ver: 1.27");
        device.ExpectedFirmwarePackets = c.packets;
        device.Firmware.clear();
        device.AccessCode = "418257"; // the window's code before any read
        MakeForm();
        std::vector<int> progress;
        // Every progress value the window reports is recorded.
        form->SetFirmwareProgress([&](int percent) { progress.push_back(percent); });
        form->ConnectDisconnectBtnClick();
        const QString path = WriteFirmwareFile(FilePath(QStringLiteral("Z71M_130.prg")), c.packets);
        // false lets a refused file show a box; the accepted path comes back.
        EXPECT_EQ(form->OpenFirmwareFile(path, false), path) << c.what;
        auto* start = Control<QPushButton>("StartBtn");
        EXPECT_TRUE(start->isEnabled()) << c.what;
        EXPECT_EQ(Control<QLineEdit>("FirmwareFileNameLab")->text(), path) << c.what;
        sentSizes.clear();
        ShowActive();
        // F9 starts the transfer.
        QTest::keyClick(form.get(), Qt::Key_F9);

        EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("The firmware was written")}) << c.what;
        EXPECT_EQ(progress, c.progress) << c.what;
        EXPECT_EQ(device.FirmwareVersion, "0130") << c.what << ": the version the file names";
        TFirmware firmware;
        // The file is parsed again here, so each packet the device received can be compared with
        // the file's packet.
        ASSERT_TRUE(firmware.LoadFromFile(QFile::encodeName(path).toStdString()));
        ASSERT_EQ(device.Firmware.size(), static_cast<std::size_t>(c.packets)) << c.what;
        for (int i = 0; i < c.packets; ++i)
            EXPECT_EQ(device.Firmware[static_cast<std::size_t>(i)], firmware.GetPacket(i).value()) << c.what << i;
        // Firmware packets are the only sends of kFirmwarePacketSize + 1 bytes.
        EXPECT_EQ(std::count(sentSizes.begin(), sentSizes.end(), qsizetype(kFirmwarePacketSize + 1)), c.packets)
            << c.what << ": each packet with the link's 0x00";
        auto* gauge = Control<QProgressBar>("FirmwareUpdateGauge");
        EXPECT_EQ(gauge->maximum(), c.packets);
        EXPECT_EQ(gauge->value(), c.packets);

        // Back to what the connection allows: remote, nothing read.
        EXPECT_TRUE(Control<QPushButton>("ConnectDisconnectBtn")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>("ReadBtn")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>("OpenBtn")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>("SaveBtn")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>("BrowseFirmFileBtn")->isEnabled());
        EXPECT_TRUE(Control<QWidget>("ComportTbs")->isEnabled());
        EXPECT_TRUE(start->isEnabled()) << "the firmware stays loaded";
        EXPECT_FALSE(Control<QPushButton>("WriteBtn")->isEnabled()) << "no settings were read";
        EXPECT_FALSE(Control<QPushButton>("RestoreBtn")->isEnabled()) << "no factory reset over a remote link";
        EXPECT_FALSE(Control<QPushButton>("OpenLastBtn")->isEnabled()) << "no settings file was opened";
        form.reset();
        ui.Messages.clear();
    }
}

TEST_F(FormFixture, AFirmwareFileMustBeNamedAfterTheModel)
{
    device.SetProfile("Dev: Z71M", "Ver: 1.27");
    MakeForm();
    const QString early = WriteFirmwareFile(FilePath(QStringLiteral("Z71K_100.prg")), 1);
    EXPECT_EQ(form->OpenFirmwareFile(early, false), early) << "no device has answered: every name passes";
    form->ConnectDisconnectBtnClick();
    device.Requests.clear();
    // Started once the Z71M has answered, the early file is refused before anything is sent.
    form->StartBtnClick();
    EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("The file is not a firmware file for this device")})
        << "the name is checked against the model at the start";
    EXPECT_TRUE(device.Requests.empty());

    const struct {
        const char* what;
        const char* name;
        bool accepted;
    } cases[] = {
        {"the model at the start", "Z71M_130.prg", true},
        {"another model", "Z71K_130.prg", false},
        {"the model in lower case", "z71m_130.prg", false},
        {"a longer model name", "Z71MX.prg", true},
    };
    // A name is taken when it begins with the model, case-sensitively: Z71MX fits Z71M, while z71m
    // does not.
    for (const auto& c : cases) {
        ui.Messages.clear();
        const QString path = WriteFirmwareFile(FilePath(QString::fromLatin1(c.name)), 1);
        EXPECT_EQ(form->OpenFirmwareFile(path, false).isEmpty(), !c.accepted) << c.what;
        EXPECT_EQ(ui.Messages.isEmpty(), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(Control<QLineEdit>("FirmwareFileNameLab")->text(), path) << c.what;
        }
    }
    // true refuses the file silently, with no box.
    EXPECT_TRUE(form->OpenFirmwareFile(FilePath(QStringLiteral("Z71K_1.prg")), true).isEmpty());
    EXPECT_TRUE(ui.Messages.isEmpty()) << "silent: no box";

    // Bigger than any transfer: refused unread, the box names its size and the limit.
    const QString big = FilePath(QStringLiteral("Z71M_big.prg"));
    testsupport::WriteBytes(big, {});
    // A file of 1 << 32 bytes with no data written.
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t{1} << 32), 0);
    EXPECT_TRUE(form->OpenFirmwareFile(big, false).isEmpty());
    ASSERT_EQ(ui.Messages.size(), 1);
    EXPECT_TRUE(ui.Messages[0].startsWith(QStringLiteral("The file is not a firmware file for this device\n")))
        << ui.Messages[0].toStdString();
    EXPECT_TRUE(ui.Messages[0].contains(QStringLiteral("4294967296 bytes, more than the %1 bytes")
                                            .arg(kMaxFirmwareFileSize)))
        << ui.Messages[0].toStdString();
    EXPECT_FALSE(Control<QPushButton>("StartBtn")->isEnabled());

    // A file fits when its name begins with the model after "Dev: ": Z71M_1 begins with Z71, while
    // Z71 does not begin with Z71M.
    EXPECT_TRUE(FirmwareFileFitsModel(QStringLiteral("Dev: Z71"), QStringLiteral("Z71M_1.prg")));
    EXPECT_FALSE(FirmwareFileFitsModel(QStringLiteral("Dev: Z71M"), QStringLiteral("Z71.prg")));
}

TEST_F(FormFixture, ADeviceWithTheVersionAlreadyGetsNoPacket)
{
    device.SetProfile("Dev: Z71M", "Ver: 1.27");
    // The device answers FA with VERNROK: it already has this version, so no packet follows.
    device.FirmwareAnswer = "VERNROK";
    device.AccessCode = "418257"; // the window's code before any read
    device.ExpectedFirmwarePackets = 3;
    MakeForm();
    std::vector<int> progress;
    form->SetFirmwareProgress([&](int percent) { progress.push_back(percent); });
    form->ConnectDisconnectBtnClick();
    ASSERT_FALSE(form->OpenFirmwareFile(WriteFirmwareFile(FilePath(QStringLiteral("Z71M.prg")), 3), false).isEmpty());
    device.Requests.clear();
    form->StartBtnClick();
    EXPECT_EQ(device.Requests, (std::vector<std::string>{"FA(1,1)"}));
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("The device has this firmware version already")});
    EXPECT_TRUE(Control<QPushButton>("StartBtn")->isEnabled());
}

TEST_F(FormFixture, ASavedSettingsFileLoadsBackIntoTheControls)
{
    device.SetProfile("Dev: WX4", "Ver: 1.27");
    device.Groups[0].insert(device.Groups[0].end(),
                            {{"010", "1A2B"}, {"014", "018"}, {"030", "internet"}, {"040", "10.0.0.1"}});
    device.Groups[1] = {{"100", "Shop"}};
    device.Groups[3] = {{"300", "001 Anna"}};
    device.Groups[5] = {{"500", "Fire"}, {"501", "01113001001"}};
    device.Groups[6] = {{"600", "01 Panel A"}, {"601", "02 Panel B"}};
    device.Groups[7] = {{"700", "10 CID"}, {"701", "83 GPRS only"}};
    MakeForm();
    ShowActive();
    EXPECT_FALSE(Control<QPushButton>("OpenLastBtn")->isEnabled());
    // F4 opens the last settings file, and none has been opened yet.
    QTest::keyClick(form.get(), Qt::Key_F4);
    EXPECT_TRUE(ui.Messages.isEmpty()) << "F4 does nothing before a file was opened";
    form->ConnectDisconnectBtnClick();
    answers = {QString::fromLatin1(kDeviceCode)};
    form->ReadBtnClick();
    ASSERT_TRUE(form->SettingsRead());
    Control<QLineEdit>("APNedt")->setText(QStringLiteral("edited.apn"));
    Control<QLineEdit>("AccountNameEdt")->setText(QStringLiteral("Shop 2"));
    form->StoreControls();
    const auto expected = form->Store().CollectWritePackets();

    // F5 saves to the file ChooseFile returns.
    chosenFile = FilePath(QStringLiteral("shop.zst"));
    QTest::keyClick(form.get(), Qt::Key_F5);
    ASSERT_TRUE(QFile::exists(chosenFile));
    // The first access code is left out of the file.
    EXPECT_FALSE(QFile(chosenFile).readAll().contains("012")) << "no access code in the file";
    form.reset();

    // A fresh window in front of the same device, nothing read: the file fills it.
    MakeForm();
    ShowActive();
    form->ConnectDisconnectBtnClick();
    // F3 opens a settings file, again chosenFile.
    QTest::keyClick(form.get(), Qt::Key_F3);
    EXPECT_TRUE(ui.Messages.isEmpty()) << ui.Messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->LastSettingsFile(), chosenFile);
    EXPECT_TRUE(Control<QPushButton>("OpenLastBtn")->isEnabled());
    EXPECT_EQ(Control<QLineEdit>("APNedt")->text(), QStringLiteral("edited.apn"));
    // The protocols come from the file: two items.
    EXPECT_EQ(Control<QComboBox>("ProtocolCmb")->count(), 2) << "the protocols of the file";
    form->StoreControls();
    auto loaded = form->Store().CollectWritePackets();
    ASSERT_EQ(loaded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(loaded[i].size(), expected[i].size()) << "packet " << i + 1;
        for (std::size_t k = 0; k < expected[i].size(); ++k) {
            if (expected[i][k].Id == "012")
                continue; // the first access code stays the window's
            EXPECT_EQ(loaded[i][k].Id, expected[i][k].Id);
            EXPECT_EQ(loaded[i][k].Value, expected[i][k].Value) << "id " << expected[i][k].Id;
        }
    }

    Control<QLineEdit>("APNedt")->setText(QStringLiteral("changed"));
    QTest::keyClick(form.get(), Qt::Key_F4);
    EXPECT_EQ(Control<QLineEdit>("APNedt")->text(), QStringLiteral("edited.apn")) << "F4 opens the last file again";

    const struct {
        const char* what;
        QByteArray content; // none: no file
        const char* why;    // what the box says after the text, if anything
    } bad[] = {
        {"a missing file", QByteArray(), "cannot open"},
        {"an empty file", QByteArray(""), nullptr},
        {"only empty lines", QByteArray("\r\n\r\n"), nullptr},
        {"a value with a lone CR, which no save could write again", QByteArray("0101\r\n100a\rb\r\n"),
         "bad.zst line 2: a value holds CR or NUL"},
    };
    // Each bad file fails with the same first line in its box; some add the reason after it, and
    // the last file opened stays the good one.
    for (const auto& b : bad) {
        ui.Messages.clear();
        chosenFile = FilePath(QStringLiteral("bad.zst"));
        QFile::remove(chosenFile);
        if (!b.content.isNull())
            testsupport::WriteBytes(chosenFile, b.content);
        form->OpenBtnClick();
        ASSERT_EQ(ui.Messages.size(), 1) << b.what;
        const QStringList box = ui.Messages[0].split(QLatin1Char('\n'));
        EXPECT_EQ(box[0], QStringLiteral("Cannot load the settings file")) << b.what;
        if (b.why) {
            EXPECT_TRUE(ui.Messages[0].contains(QLatin1String(b.why))) << b.what << ": " << ui.Messages[0].toStdString();
        } else {
            EXPECT_EQ(box.size(), 1) << b.what;
        }
        EXPECT_NE(form->LastSettingsFile(), chosenFile) << b.what;
    }
    ui.Messages.clear();
    // A folder that does not exist: saving fails.
    chosenFile = FilePath(QStringLiteral("no-such-folder/x.zst"));
    form->SaveBtnClick();
    EXPECT_EQ(ui.Messages, QStringList{QStringLiteral("Cannot save the settings file")});
}

TEST_F(FormFixture, AFactoryResetIsAskedForAndOfferedOverTheWindowsOwnPortOnly)
{
    testsupport::TPtyDevicePeer peer(device);
    ASSERT_TRUE(SaveComPortSetting(RegistryFile(), peer.PortName(), QStringLiteral("MainComport")));
    device.AccessCode = "418257"; // the window's code before any read
    device.Groups[1] = {{"100", "Old name"}};
    TFormOptions options;
    options.Hosted = false;
    MakeForm(options);
    // The reset is offered only while connected over the window's own port.
    auto* restore = Control<QPushButton>("RestoreBtn");
    EXPECT_FALSE(restore->isEnabled()) << "not connected";
    form->ConnectDisconnectBtnClick();
    ASSERT_TRUE(form->Connected());
    EXPECT_TRUE(restore->isEnabled());
    device.Requests.clear();

    yes = false;
    // The question comes first; answered No, nothing is sent.
    form->RestoreBtnClick();
    EXPECT_EQ(questions, QStringList{QStringLiteral("Reset the device to its factory settings and read them?")});
    EXPECT_TRUE(device.Requests.empty()) << "No sends nothing";

    yes = true;
    ShowActive();
    // F11 asks for the reset. Answered Yes, it sends F5 with the current code and reads the
    // defaults without an F2.
    QTest::keyClick(form.get(), Qt::Key_F11);
    ASSERT_FALSE(device.Requests.empty());
    EXPECT_EQ(device.Requests.front(), "F5(1,1)");
    EXPECT_EQ(Count("F2(1,1)"), 0);
    EXPECT_TRUE(asked.isEmpty()) << "the current code, without asking";
    EXPECT_TRUE(form->SettingsRead());
    EXPECT_NE(Control<QLineEdit>("AccountNameEdt")->text(), QStringLiteral("Old name")) << "the device's defaults";

    // The device's code changes, so the window's code is refused.
    device.AccessCode = "000000";
    device.Requests.clear();
    ui.Messages.clear();
    form->RestoreBtnClick();
    EXPECT_EQ(Count("F5(1,1)"), 1) << "a failed reset is not repeated";
    EXPECT_EQ(ui.Messages.value(0), QStringLiteral("Wrong access code"));
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
} // namespace tarvo::configurator
