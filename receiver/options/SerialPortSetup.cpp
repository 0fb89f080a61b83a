/*
 * Builds the serial port dialog from a port combo and five ordinal combos filled from the link's
 * name lists, so a row index is the ordinal. Load copies the settings into the controls and keeps
 * them in m_loaded. Result reads the controls back and falls back to m_loaded for any combo
 * showing no row, so Load must run before Result. Ok accepts only when CheckSerialPortName passes.
 * ShowSerialPortSetup runs Load, then the translated dialog, then Result, and writes back only on
 * accept.
 */
#include "receiver/options/SerialPortSetup.h"

#include "receiver/LinkTypes.h"
#include "receiver/options/SmallDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

// The rows of one ordinal combo box, and the name of each.
struct TOrdinalField {
    const char* ComboName;
    const char* LabelName;
    const char* Caption;
    // Called once per dialog build to fill the combo; its list order defines the ordinals.
    const QStringList& (*Names)();
};

const TOrdinalField kBaudRate{"BaudRateCmb", "BaudRateLbl", "Baud rate", &link::BaudRateNames};
const TOrdinalField kDataBits{"DataBitsCmb", "DataBitsLbl", "Data bits", &link::DataBitsNames};
const TOrdinalField kStopBits{"StopBitsCmb", "StopBitsLbl", "Stop bits", &link::StopBitsNames};
const TOrdinalField kParity{"ParityCmb", "ParityLbl", "Parity", &link::ParityNames};
const TOrdinalField kFlowControl{"FlowControlCmb", "FlowControlLbl", "Flow control", &link::FlowControlNames};

// An ordinal out of the names' range shows as no row.
void SelectOrdinal(QComboBox* combo, int ordinal)
{
    // Example: ordinal 7 on a combo of 5 rows sets index -1, an empty combo. Result then returns
    // the loaded 7 unchanged.
    combo->setCurrentIndex(ordinal >= 0 && ordinal < combo->count() ? ordinal : -1);
}

int OrdinalOf(const QComboBox* combo, int loaded)
{
    // Index -1 means no row was chosen, so the loaded ordinal survives; any chosen row overrides
    // it.
    return combo->currentIndex() >= 0 ? combo->currentIndex() : loaded;
}

} // namespace

QStringList ListSerialPorts()
{
    QStringList ports;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // A directory that does not exist yields no entries, so a machine without by-id links lists
    // only the /dev groups.
    for (const QString& name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        ports << byId.filePath(name);
    const QDir dev(QStringLiteral("/dev"));
    // Each pattern is listed on its own, so the groups keep this order and are sorted only within
    // themselves. A device with a by-id link appears twice, once under each path.
    for (const char* pattern : {"ttyS*", "ttyUSB*", "ttyACM*"})
        for (const QString& name : dev.entryList({QLatin1String(pattern)}, QDir::System, QDir::Name))
            ports << dev.filePath(name);
    return ports;
}

bool CheckSerialPortName(const QString& name, QString* error)
{
    // The name is a field of ";"-separated lines that end in CR LF.
    if (name.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("Enter a serial port name.");
        return false;
    }
    // These characters would split the link line the name travels in. The message shows CR and LF
    // as spaces so it stays on one line.
    if (name.contains(QLatin1Char(';')) || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'))) {
        if (error)
            *error = QStringLiteral("The serial port name \"%1\" must not hold \";\" or a line break.")
                         .arg(QString(name).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return false;
    }
    return true;
}

TSerialPortSetupFrm::TSerialPortSetupFrm(IUiServices& ui, const TPortLister& ports, QWidget* parent)
    : QDialog(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("SerialPortSetupFrm"));
    setWindowTitle(QStringLiteral("Serial port setup"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("PortCmb"));
    // With NoInsert, a typed path is read through currentText but never added to the list, which
    // lets through paths no lister reports.
    m_port->setEditable(true);
    m_port->setInsertPolicy(QComboBox::NoInsert);
    // An empty lister leaves the list empty, and typing still works.
    if (ports)
        m_port->addItems(ports());
    form->addRow(NamedCaption("PortLbl", QStringLiteral("Port"), m_port, this), m_port);

    // Rows are added in the order of the calls below, which sets the form's top-to-bottom order.
    const auto addOrdinal = [&](const TOrdinalField& field) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(field.ComboName));
        combo->addItems(field.Names());
        form->addRow(NamedCaption(field.LabelName, QString::fromLatin1(field.Caption), combo, this), combo);
        return combo;
    };
    m_baudRate = addOrdinal(kBaudRate);
    m_dataBits = addOrdinal(kDataBits);
    m_stopBits = addOrdinal(kStopBits);
    m_parity = addOrdinal(kParity);
    m_flowControl = addOrdinal(kFlowControl);

    layout->addWidget(OkCancelButtons(this, [this] { OkBtnClick(); }));
    NameForAccessibility(this);
}

void TSerialPortSetupFrm::Load(const TSerialSettings& settings)
{
    // Kept so Result can return ordinals the combos cannot show.
    m_loaded = settings;
    // setEditText shows the name even when it is not one of the listed ports.
    m_port->setEditText(settings.Port);
    SelectOrdinal(m_baudRate, settings.BaudRate);
    SelectOrdinal(m_dataBits, settings.DataBits);
    SelectOrdinal(m_stopBits, settings.StopBits);
    SelectOrdinal(m_parity, settings.Parity);
    SelectOrdinal(m_flowControl, settings.FlowControl);
}

TSerialSettings TSerialPortSetupFrm::Result() const
{
    TSerialSettings result;
    // The name is returned untrimmed; the check trims it only to test for emptiness.
    result.Port = m_port->currentText();
    result.BaudRate = OrdinalOf(m_baudRate, m_loaded.BaudRate);
    result.DataBits = OrdinalOf(m_dataBits, m_loaded.DataBits);
    result.StopBits = OrdinalOf(m_stopBits, m_loaded.StopBits);
    result.Parity = OrdinalOf(m_parity, m_loaded.Parity);
    result.FlowControl = OrdinalOf(m_flowControl, m_loaded.FlowControl);
    return result;
}

void TSerialPortSetupFrm::OkBtnClick()
{
    QString error;
    // Only the name is checked, because each ordinal is either a listed row or the loaded value.
    if (!CheckSerialPortName(m_port->currentText(), &error)) {
        m_ui.Message(this, TBoxKind::Error, QStringLiteral("Error"), error);
        m_port->setFocus();
        return;
    }
    accept();
}

bool ShowSerialPortSetup(QWidget* parent, TSerialSettings& settings, IUiServices& ui, TLanguage* language,
                         const TPortLister& ports)
{
    TSerialPortSetupFrm dialog(ui, ports, parent);
    dialog.Load(settings);
    // On reject, `settings` is left as it was.
    const bool stored = ExecTranslated(dialog, language);
    if (stored)
        settings = dialog.Result();
    return stored;
}

} // namespace tarvo::receiver
