// The serial port setup dialog as the operator drives it: rows are the link's ordinals,
// any device path is taken, a name that would break a link line is refused, Cancel keeps
// the settings.
#include "receiver/options/SerialPortSetup.h"

#include "tests/receiver/options/DialogTexts.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/ModalScript.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

using testsupport::OnModal;
using testsupport::TFakeUiServices;

// Stands in for a scan of the machine's serial devices. Its two paths become the two rows of
// PortCmb, and row 1, "/dev/ttyUSB0", is the row the second test picks.
const TPortLister kPorts = [] { return QStringList{"/dev/serial/by-id/usb-modem", "/dev/ttyUSB0"}; };

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void. A missing combo is therefore reported by its object name, and nullptr is handed
// back to the caller.
QComboBox* Combo(QWidget* modal, const char* name)
{
    auto* combo = modal->findChild<QComboBox*>(name);
    EXPECT_NE(combo, nullptr) << name;
    return combo;
}

// A failed ASSERT_NE here returns from Click alone, not from the modal script that called it. The
// script then goes on with its next step.
void Click(QWidget* modal, const char* name)
{
    auto* button = modal->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Selecting all of the combo's edit text first makes the typed keys replace the shown port instead
// of being appended to it. keyClicks sends real key events to the line edit.
void TypePort(QWidget* modal, const QString& name)
{
    QLineEdit* edit = Combo(modal, "PortCmb")->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, name);
}

// Walks every ordinal combo against its link name list, changes each one and checks that OK writes
// back exactly the chosen row numbers.
TEST(TSerialPortSetupFrm, EveryFieldStoresTheLinksOrdinalOnOk)
{
    TFakeUiServices ui;
    TSerialSettings settings; // COM1, 9600, none, one, eight, none
    bool seen = false;
    OnModal([&](QWidget* modal) {
        seen = true;
        EXPECT_EQ(modal->objectName(), "SerialPortSetupFrm");
        QComboBox* port = Combo(modal, "PortCmb");
        // The stored port is shown as text even though it is not one of the listed rows.
        EXPECT_EQ(port->currentText(), "COM1");
        ASSERT_EQ(port->count(), 2);
        EXPECT_EQ(port->itemText(0), "/dev/serial/by-id/usb-modem");
        // The rows are the link's names, in ordinal order, with the stored ordinal current.
        const struct {
            const char* combo;
            const QStringList& names;
            int shown;
            int chosen;
        } fields[] = {
            {"BaudRateCmb", link::BaudRateNames(), 7, 15},
            {"DataBitsCmb", link::DataBitsNames(), 3, 0},
            {"StopBitsCmb", link::StopBitsNames(), 0, 2},
            {"ParityCmb", link::ParityNames(), 0, 4},
            {"FlowControlCmb", link::FlowControlNames(), 2, 0},
        };
        for (const auto& field : fields) {
            QComboBox* combo = Combo(modal, field.combo);
            QStringList rows;
            for (int row = 0; row < combo->count(); ++row)
                rows << combo->itemText(row);
            EXPECT_EQ(rows, field.names) << field.combo;
            // A combo's row index is the stored ordinal itself. For example, choosing row 15 on
            // BaudRateCmb must leave BaudRate at 15 after OK.
            EXPECT_EQ(combo->currentIndex(), field.shown) << field.combo;
            combo->setCurrentIndex(field.chosen);
        }
        // Picking row 1 and then typing over it makes the typed path the one that counts. This
        // shows a path outside the lister's list is accepted.
        port->setCurrentIndex(1);
        TypePort(modal, "/dev/pts/3");
        Click(modal, "OkBtn");
    });
    // True means OK was taken. An empty ui.Calls means no message box was raised on the way.
    EXPECT_TRUE(ShowSerialPortSetup(nullptr, settings, ui, nullptr, kPorts));
    EXPECT_TRUE(seen);
    TSerialSettings expected;
    expected.Port = "/dev/pts/3";
    expected.BaudRate = 15;
    expected.DataBits = 0;
    expected.StopBits = 2;
    expected.Parity = 4;
    expected.FlowControl = 0;
    // Comparing the whole struct against defaults plus the six changes also proves that no other
    // member moved.
    EXPECT_EQ(settings, expected);
    EXPECT_TRUE(ui.Calls.empty());
}

// Checks that a stored ordinal with no row on the link survives a dialog that never touches its
// combo.
TEST(TSerialPortSetupFrm, APickedPortIsStoredAndAnOrdinalWithoutARowIsKept)
{
    TFakeUiServices ui;
    TSerialSettings settings;
    settings.BaudRate = 42; // no name on the link for it
    OnModal([&](QWidget* modal) {
        // No row matches 42, so the combo has no current row. The test then requires OK to keep 42
        // rather than store -1.
        EXPECT_EQ(Combo(modal, "BaudRateCmb")->currentIndex(), -1);
        Combo(modal, "PortCmb")->setCurrentIndex(1);
        Click(modal, "OkBtn");
    });
    EXPECT_TRUE(ShowSerialPortSetup(nullptr, settings, ui, nullptr, kPorts));
    EXPECT_EQ(settings.Port, "/dev/ttyUSB0");
    EXPECT_EQ(settings.BaudRate, 42);
}

// Checks that a refused port name keeps the dialog open with an error box, and that Cancel keeps
// the settings unchanged.
TEST(TSerialPortSetupFrm, ARefusedNameKeepsTheDialogOpenAndCancelKeepsTheSettings)
{
    TFakeUiServices ui;
    TSerialSettings settings;
    settings.Port = "/dev/ttyS1";
    const TSerialSettings before = settings;
    bool stayedOpen = false;
    OnModal([&](QWidget* modal) {
        // The ";" in the name is what gets it refused. The parity change made next must also be
        // dropped, since the dialog ends with Cancel.
        TypePort(modal, "/dev/ttyS0;9600");
        Combo(modal, "ParityCmb")->setCurrentIndex(2);
        Click(modal, "OkBtn");
        // Read right after OK. A refused name must leave the modal visible so the operator can
        // correct it.
        stayedOpen = modal->isVisible();
        Click(modal, "CancelBtn");
    });
    EXPECT_FALSE(ShowSerialPortSetup(nullptr, settings, ui, nullptr, kPorts));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(settings, before);
    const auto boxes = ui.CallsOf(TFakeUiServices::TCallKind::Message);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Box, TBoxKind::Error);
    EXPECT_TRUE(boxes[0].Text.contains("/dev/ttyS0;9600")) << qPrintable(boxes[0].Text);
}

// Loads the shipped language and reads every caption of the dialog, in widget order.
// ExpectNoMissingKey then checks that none of them is a missing translation.
TEST(TSerialPortSetupFrm, TheShippedLanguageNamesEveryCaption)
{
    TLanguage language;
    testsupport::LoadShippedLanguage(language);
    TFakeUiServices ui;
    TSerialSettings settings;
    QStringList texts;
    OnModal([&](QWidget* modal) {
        texts = testsupport::CaptionTexts(modal);
        Click(modal, "CancelBtn");
    });
    // The result is ignored because the script always cancels. Only the captions matter here.
    ShowSerialPortSetup(nullptr, settings, ui, &language, kPorts);
    EXPECT_EQ(texts, QStringList({"Serial port setup", "Port", "Baud rate", "Data bits", "Stop bits", "Parity",
                                  "Flow control", "Ok", "Cancel"}));
    testsupport::ExpectNoMissingKey(texts);
}

} // namespace
} // namespace tarvo::receiver
