// The serial port setup dialog (TSerialPortSetupFrm): edits one port's settings as the
// link carries them (name and the serial component's ordinals) in place. The combo boxes
// list the link's names in ordinal order, so a row is an ordinal. The port name is typed
// or picked from the ports the machine shows; any device path is taken (pseudo-terminals
// are listed by no enumerator), but not one that would break the ";"-separated link lines.
// OK stores, Cancel leaves the settings untouched. Window thread only.
#pragma once

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;

namespace tarvo::receiver {

// The serial ports the machine shows, as device paths.
using TPortLister = std::function<QStringList()>;

// /dev/serial/by-id links, then /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, each group sorted.
QStringList ListSerialPorts();

// Whether `name` can travel as a port name; false with the reason (naming the input).
bool CheckSerialPortName(const QString& name, QString* error = nullptr);

class TSerialPortSetupFrm : public QDialog {
    Q_OBJECT

public:
    TSerialPortSetupFrm(IUiServices& ui, const TPortLister& ports, QWidget* parent = nullptr);

    void Load(const TSerialSettings& settings); // settings -> controls
    // Controls -> settings; an ordinal the link names no row for (shown as no row) is kept.
    TSerialSettings Result() const;

private:
    void OkBtnClick();

    IUiServices& m_ui;
    TSerialSettings m_loaded;
    QComboBox* m_port;
    QComboBox* m_baudRate;
    QComboBox* m_dataBits;
    QComboBox* m_stopBits;
    QComboBox* m_parity;
    QComboBox* m_flowControl;
};

// Runs the dialog on `settings`; true when OK stored the edited settings.
bool ShowSerialPortSetup(QWidget* parent, TSerialSettings& settings, IUiServices& ui, TLanguage* language = nullptr,
                         const TPortLister& ports = ListSerialPorts);

} // namespace tarvo::receiver
