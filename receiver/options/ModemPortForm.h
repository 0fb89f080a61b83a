// Unit ModemPortForm: the device-listener port form (TModemPortFrm), which edits the TCP
// device listeners' address, port and "Started" state and applies a change through the
// link's "StartModemServer=" / "StopModemServer" lines, so it works the same with the
// engine in this process or behind the link. No control opens it; ShowServerPortForm
// runs it. Window thread only.
#pragma once

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QListWidget;
class QSpinBox;

namespace tarvo::receiver {

// The machine's IPv4 addresses, as dotted texts.
using TAddressLister = std::function<QStringList()>;
// The IPv4 addresses of the machine's interfaces that are up (QNetworkInterface).
QStringList LocalIPv4Addresses();

// The "Server IP" list: the local addresses, then "127.0.0.1", unless the addresses are
// exactly that one.
QStringList ServerIpChoices(const QStringList& localAddresses);

struct TServerPortChoice {
    int Port = 0;
    QString IP;
    bool Started = false;
};

// What OK does with the form's values: a changed port or address stores all three and
// gives true; otherwise only a changed "Started" is stored (false). `apply` says whether
// anything was stored, so the listeners must be started or stopped.
bool StoreServerPortChoice(TTCPConnectionInfo& info, const TServerPortChoice& choice, bool* apply);

class TModemPortFrm : public QDialog {
    Q_OBJECT

public:
    TModemPortFrm(IUiServices& ui, QWidget* parent = nullptr);

    // Port, "Started" and the address list; the entry equal to `info.IP` is selected.
    void Load(const TTCPConnectionInfo& info, const QStringList& addresses);
    TServerPortChoice Result() const;

private:
    void OkBtnClick();

    IUiServices& m_ui;
    QListWidget* m_serverIp;
    QSpinBox* m_serverPort;
    QCheckBox* m_started;
};

// Runs the form on the TCP listener settings; true when the port or the address changed.
// After OK, a stored change is applied with "StartModemServer=" (started) or
// "StopModemServer"; after Cancel nothing changes.
bool ShowServerPortForm(QWidget* parent, TTCPConnectionInfo& tcp, TWindowLink& link, IUiServices& ui,
                        TLanguage* language = nullptr, const TAddressLister& addresses = LocalIPv4Addresses);

} // namespace tarvo::receiver
