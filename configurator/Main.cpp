// The window's construction, its page tree and the texts and boxes its parts share.
#include "configurator/Main.h"

#include "configurator/FormParts.h"
#include "configurator/WaitOverlay.h"

#include <QCheckBox>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSerialPort>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>

#include <mutex>

namespace tarvo::configurator {

TMainFormFrm::TMainFormFrm(TMainFormSetup setup, QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)), m_ui(*m_setup.Ui), m_language(*m_setup.Language),
      m_store(m_setup.Profile), m_comPort(std::make_unique<QSerialPort>())
{
    setObjectName(QStringLiteral("MainFormFrm"));
    m_comPort->setPortName(QStringLiteral("COM40"));
    m_comPort->setBaudRate(QSerialPort::Baud9600);
    m_comPort->setDataBits(QSerialPort::Data8);
    m_comPort->setStopBits(QSerialPort::OneStop);
    m_comPort->setParity(QSerialPort::NoParity);
    m_comPort->setFlowControl(QSerialPort::NoFlowControl);

    // Every later step here uses the controls BuildForm creates, so it must run first.
    BuildForm();
    BindRuleHandlers();
    // Registering translates the form; FillLanguageList and BuildPageTree come after it.
    m_language.RegisterForm(this);
    FillLanguageList();
    ConnectedLab->clear();
    SetSettingsRead(false);
    BuildPageTree();
    BindFunctionKeys();

    // Each callback captures this, so the link must not outlive the window; the destructor resets
    // it.
    TLinkOwner owner;
    owner.PacketReceived = [this](const TPacket& packet) { PacketReceived(packet); };
    owner.ShowMessageText = [this](const QString& key) { ShowText(key); };
    owner.HandleAbort = [this] { HandleAbort(); };
    // Between operations nothing else would end the connection: Write would stay offered
    // and closing would wait out every try of a restart nobody can carry.
    owner.DeviceUnreachable = [this] { HostReportsDisconnected(); };
    owner.ReportFirmwareProgress = [this](std::int32_t done, std::int32_t count) {
        ReportFirmwareProgress(done, count);
    };
    // With no host send function set, frames the link hands over are dropped.
    owner.HostSend = [this](const QByteArray& bytes) {
        if (m_hostSend)
            m_hostSend(bytes);
    };
    // A caption line, then the bytes as upper-case hexadecimal separated by blanks, written only
    // while the debug panel is visible.
    owner.DumpFrame = [this](const char* caption, const QByteArray& bytes) {
        if (!DebugPanel->isVisible())
            return;
        DebugMemo->appendPlainText(QString::fromLatin1(caption) + QLatin1Char(':'));
        DebugMemo->appendPlainText(QString::fromLatin1(bytes.toHex(' ').toUpper()) + QLatin1Char(' '));
    };
    owner.DebugLine = [this](const QString& line) {
        if (DebugMemo->isVisible())
            DebugMemo->appendPlainText(line);
    };
    {
        // CurrentLink is set under LinkLock, the same lock the destructor takes to clear it.
        const std::lock_guard lock(LinkLock);
        m_link = std::make_unique<TDataCommunication>(m_comPort.get(), std::move(owner), m_setup.Profile,
                                                      m_setup.LinkTimings);
        CurrentLink = m_link.get();
    }
    PacketTimeoutSpn->setValue(m_link->PacketTimeout());

    // Stored settings and control values are loaded only once the link exists; naming comes last,
    // after all texts are set.
    LoadRegistrySettings();
    LoadControls();
    NameConfiguratorForm(this, m_language);
}

TMainFormFrm::~TMainFormFrm()
{
    // Settings are saved while the controls still exist. CurrentLink is cleared only while it
    // still points to this window's link, so another window's link stays current.
    CloseWaitOverlay(this);
    m_language.UnregisterForm(this);
    SaveRegistrySettings();
    const std::lock_guard lock(LinkLock);
    if (CurrentLink == m_link.get())
        CurrentLink = nullptr;
    m_link.reset();
}

void TMainFormFrm::BuildPageTree()
{
    const QTreeWidgetItem* current = MainTreeView->currentItem();
    // The selection is kept by translation key, not by text, so it survives a language change.
    const QString selected = current ? current->data(0, TZLanguage::kTranslationRole).toString() : QString();
    // Clearing and refilling fire no change signals; MainTreeViewChange is called once at the end
    // instead.
    const QSignalBlocker block(MainTreeView);
    MainTreeView->clear();
    QTreeWidgetItem* select = nullptr;
    for (const std::string& key :
         PageTreeKeys(m_store.Model(), m_store.FullAccess(), TextSMSReportingChk->isChecked())) {
        auto* item = new QTreeWidgetItem(MainTreeView);
        const QString name = QString::fromStdString(key);
        item->setData(0, TZLanguage::kTranslationRole, name);
        item->setText(0, m_language.GetText(name));
        if (name == selected)
            select = item;
    }
    // Falls back to the first item. In an empty tree there is no current item, and
    // MainTreeViewChange returns at once.
    MainTreeView->setCurrentItem(select ? select : MainTreeView->topLevelItem(0));
    MainTreeViewChange();
}

void TMainFormFrm::MainTreeViewChange()
{
    const QTreeWidgetItem* item = MainTreeView->currentItem();
    if (!item)
        return;
    const QString key = item->data(0, TZLanguage::kTranslationRole).toString();
    if (key.isEmpty())
        return;
    static const QHash<QString, QString> pages = {
        {QStringLiteral("MainTvi"), QStringLiteral("MainTbs")},
        {QStringLiteral("GPRS&GSMreportingTvi"), QStringLiteral("GPRSGSMReportingTbs")},
        {QStringLiteral("TextSMSreportingTvi"), QStringLiteral("TextSMSreportingTbs")},
        {QStringLiteral("SettingsTvi"), QStringLiteral("ComportTbs")},
        {QStringLiteral("FirmwareTvi"), QStringLiteral("FirmwareTbs")},
    };
    // A key missing from the table shows the "EmptyTbs" page.
    ShowPage(pages.value(key, QStringLiteral("EmptyTbs")));
    // Ports come and go with adapters: the list is taken afresh whenever it is shown.
    if (key == QLatin1String("SettingsTvi")) {
        RefreshComPortList();
        CancelBtnClick();
    }
}

void TMainFormFrm::ShowPage(const QString& pageName)
{
    // Only direct children are searched; a name with no page leaves the current page showing.
    if (auto* page = MainPageControl->findChild<QWidget*>(pageName, Qt::FindDirectChildrenOnly))
        MainPageControl->setCurrentWidget(page);
}

QString TMainFormFrm::Tr(const QString& key) const
{
    return m_language.GetText(key);
}

void TMainFormFrm::ShowText(const QString& key)
{
    // Every text is held first and shown at once only when nothing runs. Otherwise it waits for
    // ShowHeldTexts after the operation.
    HoldText(key);
    if (!Busy())
        ShowHeldTexts();
}

void TMainFormFrm::HoldText(const QString& key)
{
    // A silent window drops the key, so it is never shown later either.
    if (!m_silent)
        m_heldTexts.append(key);
}

void TMainFormFrm::ShowHeldTexts()
{
    // Never on top of a box: a posted text comes after the one the operator is reading.
    if (m_boxDepth > 0)
        return;
    while (!m_heldTexts.isEmpty())
        Message(Tr(m_heldTexts.takeFirst()));
}

void TMainFormFrm::Message(const QString& text)
{
    // m_boxDepth counts boxes up now. When the outermost closes and nothing is busy, texts that
    // came meanwhile are shown.
    ++m_boxDepth;
    m_ui.Message(this, text);
    --m_boxDepth;
    if (m_boxDepth == 0 && !Busy())
        ShowHeldTexts(); // texts that came while the box was up
}

TWaitOverlayHost TMainFormFrm::WaitOverlayHost()
{
    // The overlay gets the window, the lock function, the link state polled as an int, and the
    // poll interval from the setup.
    return {this, [this](bool lock) { LockMainControls(lock); }, [this] { return int(m_link->State()); },
            m_setup.WaitPollMs};
}

void TMainFormFrm::LockMainControls(bool lock)
{
    // The button bar, the page tree and the pages are all locked together, leaving nothing the
    // operator can start.
    ButtonsPnl->setEnabled(!lock);
    MainTreeView->setEnabled(!lock);
    MainPageControl->setEnabled(!lock);
}

} // namespace tarvo::configurator
