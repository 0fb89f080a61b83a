/*
 * Builds and runs the dialog for the TCP device listeners. The address list is the machine's up
 * IPv4 addresses plus loopback. Load fills the controls from the stored listener settings, and OK
 * keeps the dialog open until an address is selected. ShowServerPortForm then stores the result
 * through StoreServerPortChoice and sends the listeners over the link only when something was
 * stored.
 */
#include "receiver/options/ModemPortForm.h"

#include "link/SettingsRules.h"
#include "receiver/LinkTypes.h"
#include "receiver/options/SmallDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QLabel>
#include <QListWidget>
#include <QNetworkInterface>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

} // namespace

QStringList LocalIPv4Addresses()
{
    QStringList addresses;
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        // Interfaces that are not up are skipped, and so are IPv6 entries, so neither is offered.
        if (!face.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : face.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses << entry.ip().toString();
    }
    return addresses;
}

QStringList ServerIpChoices(const QStringList& localAddresses)
{
    if (localAddresses == QStringList{kLoopback})
        return localAddresses;
    return localAddresses + QStringList{kLoopback};
}

bool StoreServerPortChoice(TTCPConnectionInfo& info, const TServerPortChoice& choice, bool* apply)
{
    if (choice.Port == info.Port && choice.IP == info.IP) {
        const bool changed = choice.Started != info.Started;
        info.Started = choice.Started;
        // `apply` may be null; the caller then learns only whether the port or address changed.
        if (apply)
            *apply = changed;
        return false;
    }
    info.Port = choice.Port;
    info.IP = choice.IP;
    info.Started = choice.Started;
    if (apply)
        *apply = true;
    return true;
}

TModemPortFrm::TModemPortFrm(IUiServices& ui, QWidget* parent)
    : QDialog(parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("ModemPortFrm"));
    setWindowTitle(QStringLiteral("GPRS TCP server port form"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_serverIp = new QListWidget(this);
    m_serverIp->setObjectName(QStringLiteral("ServerIPLst"));
    m_serverIp->setSelectionMode(QAbstractItemView::SingleSelection);
    form->addRow(NamedCaption("ServerIPLbl", QStringLiteral("Server IP"), m_serverIp, this), m_serverIp);

    m_serverPort = new QSpinBox(this);
    m_serverPort->setObjectName(QStringLiteral("ServerPortSpn"));
    // A port to listen on, by the rule the engine takes it by.
    m_serverPort->setRange(link::rules::kLowestPort, link::rules::kHighestPort);
    form->addRow(NamedCaption("ServerPortLbl", QStringLiteral("Server Port"), m_serverPort, this), m_serverPort);

    m_started = new QCheckBox(QStringLiteral("Started"), this);
    m_started->setObjectName(QStringLiteral("StartedChk"));
    form->addRow(m_started);

    layout->addWidget(OkCancelButtons(this, [this] { OkBtnClick(); }));
    NameForAccessibility(this);
}

void TModemPortFrm::Load(const TTCPConnectionInfo& info, const QStringList& addresses)
{
    m_serverPort->setValue(info.Port);
    m_serverIp->clear();
    m_serverIp->addItems(ServerIpChoices(addresses));
    m_started->setChecked(info.Started);
    // The selection is cleared first, so a stored address no longer offered leaves nothing
    // selected, which OkBtnClick refuses.
    m_serverIp->setCurrentRow(-1);
    const QList<QListWidgetItem*> same = m_serverIp->findItems(info.IP, Qt::MatchExactly);
    if (!info.IP.isEmpty() && !same.isEmpty())
        m_serverIp->setCurrentItem(same.first());
}

TServerPortChoice TModemPortFrm::Result() const
{
    const QListWidgetItem* item = m_serverIp->currentItem();
    // In single selection the current item can stay set while deselected, so it counts only while
    // selected; otherwise the address is empty.
    return {m_serverPort->value(), item && item->isSelected() ? item->text() : QString(), m_started->isChecked()};
}

void TModemPortFrm::OkBtnClick()
{
    // Without an address the dialog stays open with the list focused; Cancel still closes it.
    if (Result().IP.isEmpty()) {
        m_ui.Message(this, TBoxKind::Information, windowTitle(), QStringLiteral("Choose server IP"));
        m_serverIp->setFocus();
        return;
    }
    accept();
}

bool ShowServerPortForm(QWidget* parent, TTCPConnectionInfo& tcp, TWindowLink& link, IUiServices& ui,
                        TLanguage* language, const TAddressLister& addresses)
{
    TModemPortFrm form(ui, parent);
    // A null lister gives no local addresses, so the list offers loopback alone.
    form.Load(tcp, addresses ? addresses() : QStringList());
    if (!ExecTranslated(form, language))
        return false;
    bool apply = false;
    const bool changed = StoreServerPortChoice(tcp, form.Result(), &apply);
    // The listeners are sent for a Started-only change too, while the return value reports only a
    // port or address change.
    if (apply)
        link.SendTCPListeners(tcp);
    return changed;
}

} // namespace tarvo::receiver
