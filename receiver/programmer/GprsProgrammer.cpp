/*
 * A modal form that edits one GPRS module's parameter set, saves it to or loads it from a ".gps"
 * file, and writes it to the module through the engine. The controls are the only store of the
 * values: Parameters() reads them into a TGprsParameters, and SetParameters() fills them and then
 * re-derives which controls are enabled. Button2Click turns the shown values into the parameter
 * record in m_edit1, and both the file save and the programming frames use that record, so it runs
 * first in each. Button3Click checks the values, asks for the serial number and password, and
 * binds the programming connection with a callback queued to the window thread. It then waits in a
 * modal TWaitFrm until ProgrammingDone or the deadline ends the wait, and m_writeNumber with
 * m_exchangeEnded drops any answer that arrives late.
 */
#include "receiver/programmer/GprsProgrammer.h"

#include "codec/Saturating.h"
#include "platform/AtomicFile.h"
#include "platform/FileModes.h"
#include "receiver/EngineControl.h"
#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"
#include "receiver/programmer/PasswordFrm.h"
#include "receiver/programmer/WaitForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

const QString kCaption = QStringLiteral("GPRS programator");
// Used as the typing bound of the address edits.
constexpr qsizetype kAddressLength = 15; // "255.255.255.255"

// A maxLength of 0 or less leaves the line edit's default bound in place.
QLineEdit* Edit(const char* name, qsizetype maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0)
        edit->setMaxLength(static_cast<int>(maxLength));
    return edit;
}

QLabel* Label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QSpinBox* Spin(const char* name, int minimum, int maximum, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(minimum, maximum);
    return spin;
}

// The range comes from the rule, narrowed to int.
QSpinBox* Spin(const char* name, const link::TSettingRule& rule, QWidget* parent)
{
    return Spin(name, static_cast<int>(rule.Minimum), static_cast<int>(rule.Maximum), parent);
}

// Typing stops at `longest` characters (0: no bound of its own); a loaded value that is
// longer is shown whole all the same, so that the write's check names it instead of the
// control cutting it into another value unseen.
void SetWholeText(QLineEdit* edit, const QString& text, qsizetype longest)
{
    // The bound is raised before setText because a lower bound would cut the text. For example,
    // with a bound of 15 and a loaded value of 19 characters, the bound becomes 19 and the whole
    // value is shown. A later, shorter value sets the bound back to 15.
    if (longest > 0)
        edit->setMaxLength(static_cast<int>(std::max(longest, text.size())));
    edit->setText(text);
}

// A group box of labelled rows; a row's label is returned for controls whose label
// follows their enabled state.
QGroupBox* Group(const QString& title, QGridLayout*& grid, QWidget* parent)
{
    // `grid` is an out parameter; callers reach the box through grid->parentWidget() and parent
    // their controls to it.
    auto* box = new QGroupBox(title, parent);
    grid = new QGridLayout(box);
    return box;
}

QLabel* Row(QGridLayout* grid, const QString& caption, QWidget* control, const QString& unit = {})
{
    // Each call adds its row below the rows already placed in this grid.
    const int row = grid->rowCount();
    QLabel* label = Label(caption, control->parentWidget());
    label->setBuddy(control);
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
    if (!unit.isEmpty())
        grid->addWidget(Label(unit, control->parentWidget()), row, 2);
    return label;
}

} // namespace

// CustomizeWindowHint together with the listed hints gives a title bar with a close button only.
TForm1::TForm1(TGprsProgrammerServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    auto* root = new QVBoxLayout(this);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    root->addWidget(toolBar);
    // Each toolbar action calls its member handler through a pointer to member; the object name
    // set here is what the rest of the form finds it by.
    const auto action = [this, toolBar](const char* name, const QString& text, void (TForm1::*handler)()) {
        QAction* a = toolBar->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    m_saveSettingsTlb = action("SaveSettingsTlb", QStringLiteral("Save settings to file"), &TForm1::Button6Click);
    m_loadSettingsTlb = action("LoadSettingsTlb", QStringLiteral("Load settings from file"), &TForm1::Button7Click);
    m_loadLastEditedTlb = action("LoadLastEditedTlb", QStringLiteral("Load last settings"), &TForm1::Button8Click);
    // Stays off until a file has been saved or loaded, which gives Load last a name to use.
    m_loadLastEditedTlb->setEnabled(false);
    toolBar->addSeparator();
    m_sendLineTlb = action("SendLineTlb", QStringLiteral("Write settings"), &TForm1::Button3Click);

    auto* columns = new QHBoxLayout;
    root->addLayout(columns);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    QGridLayout* grid = nullptr;

    left->addWidget(Group(QStringLiteral("Info"), grid, this));
    QWidget* box = grid->parentWidget();
    m_serialNrEdt = Edit("SerialNrEdt", 0, box);
    // Only shown: SetParameters fills it from SerialNr, and Parameters reads it back unchanged.
    m_serialNrEdt->setReadOnly(true);
    m_versionEdt = Edit("VersionEdt", gprs_rules::kVersion.Maximum, box);
    m_accountEdt = Edit("AccountEdt", gprs_rules::kAccount.Maximum, box);
    m_passwordEdt = Edit("PasswordEdt", gprs_rules::kPassword.Maximum, box);
    m_passwordEdt->setEchoMode(QLineEdit::Password);
    Row(grid, QStringLiteral("Serial nr."), m_serialNrEdt);
    Row(grid, QStringLiteral("Version"), m_versionEdt);
    Row(grid, QStringLiteral("Account"), m_accountEdt);
    Row(grid, QStringLiteral("Password"), m_passwordEdt);

    left->addWidget(Group(QStringLiteral("WLAN"), grid, this));
    box = grid->parentWidget();
    m_serverIPEdt = Edit("ServerIPEdt", kAddressLength, box);
    // Replaced by the SetParameters call at the end of the constructor.
    m_serverIPEdt->setText(kNoAddress);
    // The record's control holds up to 99999: a port no module can use is shown as it
    // came and refused by the write's check, not cut to another.
    m_portSpn = Spin("PortSpn", 0, 99999, box);
    m_domainNameEdt = Edit("DomainNameEdt", gprs_rules::kDomainName.Maximum, box);
    m_dns1Edt = Edit("DNS1Edt", kAddressLength, box);
    m_dns1Edt->setText(kNoAddress);
    m_dns2Edt = Edit("DNS2Edt", kAddressLength, box);
    m_dns2Edt->setText(kNoAddress);
    m_serverIPLab = Row(grid, QStringLiteral("Server IP"), m_serverIPEdt);
    Row(grid, QStringLiteral("Port"), m_portSpn);
    Row(grid, QStringLiteral("Domain Name"), m_domainNameEdt);
    m_dns1Lab = Row(grid, QStringLiteral("DNS1"), m_dns1Edt);
    m_dns2Lab = Row(grid, QStringLiteral("DNS2"), m_dns2Edt);

    right->addWidget(Group(QStringLiteral("APN"), grid, this));
    box = grid->parentWidget();
    m_apnEdt = Edit("APNEdt", gprs_rules::kAPN.Maximum, box);
    m_userEdt = Edit("UserEdt", gprs_rules::kUser.Maximum, box);
    m_apnPasswordEdt = Edit("APNPasswordEdt", gprs_rules::kAPNPassword.Maximum, box);
    Row(grid, QStringLiteral("APN"), m_apnEdt);
    Row(grid, QStringLiteral("User"), m_userEdt);
    Row(grid, QStringLiteral("Password"), m_apnPasswordEdt);

    right->addWidget(Group(QStringLiteral("SMS"), grid, this));
    box = grid->parentWidget();
    m_smsNumberEdt = Edit("SMSNumberEdt", gprs_rules::kSMSNumber.Maximum, box);
    Row(grid, QStringLiteral("SMS phone Nr."), m_smsNumberEdt);

    right->addWidget(Group(QStringLiteral("Mode"), grid, this));
    box = grid->parentWidget();
    m_deviceModeCmb = new QComboBox(box);
    m_deviceModeCmb->setObjectName(QStringLiteral("DeviceModeCmb"));
    m_deviceModeCmb->addItems(kDeviceModes);
    // The combo index is the DeviceMode value in both directions, so the order of kDeviceModes
    // must follow that numbering.
    m_deviceModeCmb->setCurrentIndex(TGprsParameters{}.DeviceMode);
    Row(grid, QStringLiteral("Device Mode"), m_deviceModeCmb);

    right->addWidget(Group(QStringLiteral("Panel"), grid, this));
    box = grid->parentWidget();
    m_encryptedChk = new QCheckBox(QStringLiteral("Encrypted"), box);
    m_encryptedChk->setObjectName(QStringLiteral("EncryptedChk"));
    grid->addWidget(m_encryptedChk, 0, 0);

    left->addWidget(Group(QStringLiteral("Test"), grid, this));
    box = grid->parentWidget();
    m_gprsTestTimeSpn = Spin("GprsTestTimeSpn", gprs_rules::kGprsTestTime, box);
    m_smsTestTimeSpn = Spin("SMSTestTimeSpn", gprs_rules::kSMSTestTime, box);
    m_gprsTestTimeLab = Row(grid, QStringLiteral("GPRS Test time"), m_gprsTestTimeSpn, QStringLiteral("[s]"));
    m_smsTestTimeLab = Row(grid, QStringLiteral("SMS Test time"), m_smsTestTimeSpn, QStringLiteral("[m]"));

    right->addWidget(Group(QStringLiteral("Time"), grid, this));
    box = grid->parentWidget();
    m_timeZoneCmb = new QComboBox(box);
    m_timeZoneCmb->setObjectName(QStringLiteral("TimeZoneCmb"));
    // Each item carries the zone's Value as its data, and selection goes by that data rather than
    // by position.
    for (const TTimeZone& zone : TimeZones())
        m_timeZoneCmb->addItem(zone.Description, zone.Value);
    // An unknown TimeZone makes findData return -1, which leaves no zone selected; Parameters then
    // reads an empty string.
    m_timeZoneCmb->setCurrentIndex(m_timeZoneCmb->findData(TGprsParameters{}.TimeZone));
    Row(grid, QStringLiteral("Time zone"), m_timeZoneCmb);
    right->addStretch();

    // The handlers are crossed: a change of the server IP sets whether the domain and DNS controls
    // are enabled, and a change of the domain name sets whether the server IP control is.
    connect(m_serverIPEdt, &QLineEdit::textChanged, this, &TForm1::LabeledEdit8Change);
    connect(m_domainNameEdt, &QLineEdit::textChanged, this, &TForm1::DomainNameEdtChange);
    connect(m_deviceModeCmb, &QComboBox::currentIndexChanged, this, &TForm1::cxComboBox1PropertiesChange);
    // Fills every control with the defaults and runs the enable handlers before the size is fixed.
    SetParameters(TGprsParameters{});
    // Taken after all groups are laid out, so the form cannot be resized.
    setFixedSize(sizeHint());
    NameForAccessibility(this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event)
{
    // A write disables Write and may close the form, so showing the form again enables it.
    m_sendLineTlb->setEnabled(true);
    QDialog::showEvent(event);
}

void TForm1::hideEvent(QHideEvent* event)
{
    // A window closed while it waits gives up the wait; the write then ends the binding.
    if (m_wait)
        m_wait->reject();
    QDialog::hideEvent(event);
}

TGprsParameters TForm1::Parameters() const
{
    TGprsParameters p;
    p.Version = m_versionEdt->text();
    p.Account = m_accountEdt->text();
    p.Password = m_passwordEdt->text();
    p.SMSNumber = m_smsNumberEdt->text();
    p.APN = m_apnEdt->text();
    p.User = m_userEdt->text();
    p.APNPassword = m_apnPasswordEdt->text();
    p.ServerIP = m_serverIPEdt->text();
    p.Port = m_portSpn->value();
    p.DomainName = m_domainNameEdt->text();
    p.DNS1 = m_dns1Edt->text();
    p.DNS2 = m_dns2Edt->text();
    p.DeviceMode = m_deviceModeCmb->currentIndex();
    p.Encrypted = m_encryptedChk->isChecked();
    // The test times travel as the decimal text of the spin values.
    p.GprsTestTime = QString::number(m_gprsTestTimeSpn->value());
    p.SMSTestTime = QString::number(m_smsTestTimeSpn->value());
    p.TimeZone = m_timeZoneCmb->currentData().toString();
    p.SerialNr = m_serialNrEdt->text();
    return p;
}

void TForm1::SetParameters(const TGprsParameters& p)
{
    SetWholeText(m_versionEdt, p.Version, gprs_rules::kVersion.Maximum);
    SetWholeText(m_accountEdt, p.Account, gprs_rules::kAccount.Maximum);
    SetWholeText(m_passwordEdt, p.Password, gprs_rules::kPassword.Maximum);
    SetWholeText(m_smsNumberEdt, p.SMSNumber, gprs_rules::kSMSNumber.Maximum);
    SetWholeText(m_apnEdt, p.APN, gprs_rules::kAPN.Maximum);
    SetWholeText(m_userEdt, p.User, gprs_rules::kUser.Maximum);
    SetWholeText(m_apnPasswordEdt, p.APNPassword, gprs_rules::kAPNPassword.Maximum);
    SetWholeText(m_serverIPEdt, p.ServerIP, kAddressLength);
    // setValue clamps to the control's 0..99999 range.
    m_portSpn->setValue(p.Port);
    SetWholeText(m_domainNameEdt, p.DomainName, gprs_rules::kDomainName.Maximum);
    SetWholeText(m_dns1Edt, p.DNS1, kAddressLength);
    SetWholeText(m_dns2Edt, p.DNS2, kAddressLength);
    m_deviceModeCmb->setCurrentIndex(p.DeviceMode);
    m_encryptedChk->setChecked(p.Encrypted);
    // Text that is not a number gives 0, which setValue then clamps into the rule's range.
    m_gprsTestTimeSpn->setValue(p.GprsTestTime.toInt());
    m_smsTestTimeSpn->setValue(p.SMSTestTime.toInt());
    m_timeZoneCmb->setCurrentIndex(m_timeZoneCmb->findData(p.TimeZone));
    m_serialNrEdt->setText(p.SerialNr);
    // The change handlers run for changed values only; the enabled states follow all.
    LabeledEdit8Change();
    DomainNameEdtChange();
    cxComboBox1PropertiesChange();
}

void TForm1::LabeledEdit8Change()
{
    // Each handler reads the whole parameter set, so GprsEnables decides the enabled state from
    // all fields, not just the one that changed.
    const bool enabled = GprsEnables(Parameters()).DomainName;
    for (QWidget* widget : {static_cast<QWidget*>(m_domainNameEdt), static_cast<QWidget*>(m_dns1Edt),
                            static_cast<QWidget*>(m_dns2Edt), static_cast<QWidget*>(m_dns1Lab),
                            static_cast<QWidget*>(m_dns2Lab)})
        widget->setEnabled(enabled);
}

void TForm1::DomainNameEdtChange()
{
    const bool enabled = GprsEnables(Parameters()).ServerIP;
    m_serverIPEdt->setEnabled(enabled);
    m_serverIPLab->setEnabled(enabled);
}

void TForm1::cxComboBox1PropertiesChange()
{
    const TGprsEnables e = GprsEnables(Parameters());
    m_gprsTestTimeSpn->setEnabled(e.GprsTestTime);
    m_gprsTestTimeLab->setEnabled(e.GprsTestTime);
    m_smsTestTimeSpn->setEnabled(e.SMSTestTime);
    m_smsTestTimeLab->setEnabled(e.SMSTestTime);
}

// With no Ui service the message is dropped.
void TForm1::ShowMessage(const QString& text)
{
    if (m_services.Ui)
        m_services.Ui->Message(this, TBoxKind::Information, kCaption, text);
}

QString TForm1::FileFilter() const
{
    return QStringLiteral("GPRS programator settings file (*.gps)");
}

// On a refused value, the error is shown and m_edit1 keeps its earlier record; on success m_edit1
// holds the record of the shown values.
bool TForm1::Button2Click()
{
    QString error;
    const auto record = BuildParameterRecord(Parameters(), &error);
    if (!record) {
        ShowMessage(error);
        return false;
    }
    m_edit1 = *record;
    return true;
}

void TForm1::LoadParameterRecord(const QString& record)
{
    // Starts from the shown values, so the record updates them instead of starting from defaults.
    TGprsParameters parameters = Parameters();
    QString error;
    // Qualified so that it calls the free function and not this member of the same name.
    const bool ok = tarvo::receiver::LoadParameterRecord(record, parameters, &error);
    SetParameters(parameters); // the fields read before an error stay applied
    if (!ok)
        ShowMessage(error);
}

void TForm1::Button6Click()
{
    if (!m_services.Ui)
        return;
    const QString fileName = m_services.Ui->SaveFileName(
        this, {QStringLiteral("Save settings to file"), FileFilter(), QStringLiteral("gps"), m_services.ProgramFolder,
               false, true});
    if (fileName.isEmpty())
        return;
    // Remembered so that Load last can fall back to it when nothing has been opened.
    m_lastSaveName = fileName;
    SaveParameterFile(fileName);
}

bool TForm1::SaveParameterFile(const QString& fileName)
{
    if (!Button2Click())
        return false;
    QString error;
    // The file is written atomically with the private mode because the record carries the password
    // fields; it is encoded with the configured code page.
    if (!platform::WriteFileAtomically(fileName, ParameterFileBytes(m_edit1, m_services.CodePage),
                                       platform::kPrivateFileMode, &error)) {
        if (m_services.Ui)
            m_services.Ui->Message(this, TBoxKind::Error, kCaption, error);
        return false;
    }
    m_loadLastEditedTlb->setEnabled(true);
    return true;
}

void TForm1::Button7Click()
{
    if (!m_services.Ui)
        return;
    const QString fileName = m_services.Ui->OpenFileName(
        this, {QStringLiteral("Load settings from file"), FileFilter(), QStringLiteral("gps"),
               m_services.ProgramFolder, true, false});
    if (fileName.isEmpty())
        return;
    m_lastOpenName = fileName;
    LoadParameterFile(fileName);
}

bool TForm1::LoadParameterFile(const QString& fileName)
{
    return LoadFile(fileName, false);
}

// `last` picks the short kCannotLoadSettings text for Load last; a chosen file that cannot be
// opened reports its name and the reason instead.
bool TForm1::LoadFile(const QString& fileName, bool last)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (last)
            ShowMessage(kCannotLoadSettings);
        else if (m_services.Ui)
            m_services.Ui->Message(this, TBoxKind::Error, kCaption,
                                   QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    QString error;
    // Decodes the bytes with the same code page the save uses and checks them into a record
    // string.
    const auto record = ParameterFileRecord(file.readAll(), m_services.CodePage, &error);
    if (!record) {
        ShowMessage(error);
        return false;
    }
    LoadParameterRecord(*record);
    m_loadLastEditedTlb->setEnabled(true);
    return true;
}

void TForm1::Button8Click()
{
    LoadLastParameterFile();
}

void TForm1::LoadLastParameterFile()
{
    // The last opened file wins over the last saved one; when neither exists, nothing happens.
    const QString fileName = !m_lastOpenName.isEmpty() ? m_lastOpenName : m_lastSaveName;
    if (!fileName.isEmpty())
        LoadFile(fileName, true);
}

void TForm1::ShowForObject(const QString& objectId)
{
    // The form holds one module's settings, and its own module's record when that
    // answered with one; for another object it starts empty.
    if (objectId != m_objectId)
        SetParameters(TGprsParameters{});
    m_objectId = objectId;
    show();
    raise();
    activateWindow();
}

// A cancelled password dialog returns nullopt, which stops the write before anything is sent. The
// frames combine the dialog's serial number and password with m_edit1, which Button2Click has just
// refreshed.
std::optional<TProgrammingFrames> TForm1::AskProgrammingFrames()
{
    TPasswordDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return ModuleProgrammingFrames(dialog.SerialNumber(), dialog.Password(), m_edit1, m_services.CodePage);
}

void TForm1::Button3Click()
{
    if (!Button2Click())
        return;
    // Checked after the record is built, so the record's own errors are reported first.
    if (const auto refusal = RefusalOfParameters(Parameters())) {
        if (m_services.Ui)
            m_services.Ui->Message(this, TBoxKind::Warning, kCaption, *refusal);
        return;
    }
    // Without an engine in this process (the panel) nothing is asked and nothing is sent.
    IEngineControl* control = m_services.Engine;
    // Stays empty without an engine; the && chain below stops at the null `control` before
    // `*frames` is used.
    std::optional<TProgrammingFrames> frames;
    if (control) {
        frames = AskProgrammingFrames();
        if (!frames)
            return;
    }
    // Reset before binding so that only this write's end can set them.
    m_answered = false;
    m_moduleRecord = false;
    m_exchangeEnded = false;
    // Numbers the write so that ProgrammingDone can tell its answer apart from one left over from
    // an earlier write.
    const quint64 writeNumber = ++m_writeNumber;
    // Stays off after the write unless the module answers with its own record, or until the form
    // is shown again.
    m_sendLineTlb->setEnabled(false);
    const bool bound =
        control && !m_objectId.isEmpty() &&
        control->BindProgrammingConnection(
            m_objectId, std::move(*frames),
            [this, writeNumber](TProgrammingResult result, const std::string& record) {
                // The callback is turned into a queued call on this object, so ProgrammingDone
                // runs on the window thread; the record is copied into that queued call.
                QMetaObject::invokeMethod(
                    this,
                    [this, writeNumber, result, record = QByteArray::fromStdString(record)] {
                        ProgrammingDone(writeNumber, result, record);
                    },
                    Qt::QueuedConnection);
            });
    if (bound) {
        // The wait is the dialog's own loop, ended by the end of the exchange or the
        // deadline; the modal dialog keeps a second write from starting meanwhile.
        TWaitFrm wait(this);
        // Lets ProgrammingDone accept the wait and lets hideEvent reject it.
        m_wait = &wait;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &wait, &QDialog::reject);
        // The deadline is the last-signal time in seconds: 30 gives 30000 ms. A missing provider
        // or a negative value gives 0 ms, so the wait ends at once.
        const int lastSignal = m_services.LastSignalSeconds ? m_services.LastSignalSeconds() : 0;
        deadline.start(codec::SecondsToMs(std::max(0, lastSignal)));
        if (!m_exchangeEnded)
            wait.exec();
        m_wait = nullptr;
        // Back to reading frames, whether the module answered or not. An end that came
        // just before counts; none can come after.
        control->EndProgramming();
        // Delivers a ProgrammingDone already queued for this form, so an end that came just before
        // EndProgramming counts.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        // Marks the exchange ended, so any answer queued after this point is dropped by
        // ProgrammingDone.
        m_exchangeEnded = true;
    }
    // A module that did not answer, or a bind that failed or was skipped, ends with the message
    // and closes the form.
    if (!m_answered) {
        ShowMessage(kCannotStartProgramming);
        close();
        return;
    }
    if (m_moduleRecord) {
        // The module's own settings stay in the window for the next write.
        m_sendLineTlb->setEnabled(true);
        ShowMessage(kModuleAnsweredWithRecord);
        return;
    }
    // A written record needs nothing more, so the form closes.
    close();
}

void TForm1::ProgrammingDone(quint64 writeNumber, TProgrammingResult result, const QByteArray& record)
{
    // Drops answers from older writes and answers that come after the wait has already ended.
    if (writeNumber != m_writeNumber || m_exchangeEnded)
        return; // a write that has already given up waiting
    m_exchangeEnded = true;
    // Only Written and Record count as an answer; every other result leaves the write unanswered.
    m_answered = result == TProgrammingResult::Written || result == TProgrammingResult::Record;
    m_moduleRecord = result == TProgrammingResult::Record;
    if (m_moduleRecord) {
        // The module's record is decoded with the configured code page and shown through the
        // member loader, which reports any field it refuses.
        QStringDecoder decoder(m_services.CodePage.constData());
        LoadParameterRecord(decoder(record));
    }
    // Accepting ends the wait's modal loop, so Button3Click continues with EndProgramming.
    if (m_wait)
        m_wait->accept();
}

} // namespace tarvo::receiver
