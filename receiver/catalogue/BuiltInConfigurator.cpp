/*
 * Hosts at most one configurator window at a time for the receiver. TImpl keeps the setup, an
 * adapter that sends the configurator's boxes and beep through IUiServices, a language table kept
 * across windows, and the settings and firmware file names last used. Create builds the window
 * with question, file-dialog and send callbacks tied to the receiver's services. Destroy copies
 * the window's file names back before freeing it, so the next Create starts from them. Calls that
 * need a window do nothing while none is open.
 */
#include "receiver/catalogue/BuiltInConfigurator.h"

#include "configurator/ConfiguratorUi.h"
#include "configurator/HostedWindow.h"
#include "configurator/Main.h"
#include "configurator/ConfiguratorAbout.h"
#include "configurator/DataCommunication.h"
#include "configurator/ConfiguratorLanguage.h"

#include <QApplication>
#include <QByteArray>

namespace tarvo::receiver {

namespace {

using configurator::TFileDialogKind;

// The configurator's boxes and beep through the receiver's UI services, so the receiver's
// tests script them like every other box of the program.
class TConfiguratorBoxes final : public configurator::IConfiguratorUi {
public:
    explicit TConfiguratorBoxes(IUiServices& ui)
        : m_ui(ui)
    {
    }
    void Message(QWidget* parent, const QString& text) override
    {
        // Every configurator message becomes an Information box, titled by whatever
        // ConfiguratorBoxTitle gives for the parent.
        m_ui.Message(parent, TBoxKind::Information, configurator::ConfiguratorBoxTitle(parent), text);
    }
    void Beep() override { m_ui.Beep(); }

private:
    IUiServices& m_ui;
};

// The configurator's file dialogs as the receiver's UI services show them.
TFileDialogRequest FileDialogRequest(TFileDialogKind kind)
{
    TFileDialogRequest request;
    // Only OpenFirmware gets the firmware filter; SaveSettings and every other kind share the .zst
    // filter and differ only in caption.
    if (kind == TFileDialogKind::OpenFirmware) {
        request.Caption = QStringLiteral("Open");
        request.Filter = QStringLiteral("Firmware (*.prg);;All files (*)");
        request.DefaultSuffix = QStringLiteral("prg");
    } else {
        request.Caption = kind == TFileDialogKind::SaveSettings ? QStringLiteral("Save settings")
                                                                : QStringLiteral("Load settings");
        request.Filter = QStringLiteral("Z settings (*.zst);;All files (*)");
        request.DefaultSuffix = QStringLiteral("zst");
    }
    // Only saving may name a file that does not exist yet; opening firmware and loading settings
    // require an existing one.
    request.MustExist = kind != TFileDialogKind::SaveSettings;
    request.ConfirmOverwrite = true;
    return request;
}

} // namespace

struct TBuiltInConfigurator::TImpl {
    explicit TImpl(TBuiltInConfiguratorSetup setup)
        : Setup(std::move(setup))
        , Boxes(*Setup.Ui)
    {
    }

    configurator::TZLanguage& Language()
    {
        // Created on the first call and never reset, so a language switched in one window is still
        // in effect for the next one.
        if (!LanguageTable) {
            configurator::TZLanguageSetup language;
            language.Path = Setup.LanguageFile;
            language.RegistryFile = Setup.RegistryFile;
            language.Ui = &Boxes;
            LanguageTable = std::make_unique<configurator::TZLanguage>(language);
            LanguageTable->LoadLanguage();
        }
        return *LanguageTable;
    }

    TBuiltInConfiguratorSetup Setup;
    TConfiguratorBoxes Boxes;
    // Loaded at the first opening; a language chosen in a window stays for the next.
    std::unique_ptr<configurator::TZLanguage> LanguageTable;
    std::unique_ptr<configurator::TMainFormFrm> Window; // ConfiguratorWindow
    QString ObjectNumber;                                // the window's object number text
    QString LastSettingsFile;
    QString LastFirmwareFile;
};

TBuiltInConfigurator::TBuiltInConfigurator(TBuiltInConfiguratorSetup setup)
    : m_impl(std::make_unique<TImpl>(std::move(setup)))
{
}

TBuiltInConfigurator::~TBuiltInConfigurator()
{
    // Runs Destroy so the window is freed, and its file names saved, before the rest of TImpl
    // goes.
    Destroy();
}

void TBuiltInConfigurator::LockLink()
{
    configurator::LinkLock.lock();
}

void TBuiltInConfigurator::UnlockLink()
{
    configurator::LinkLock.unlock();
}

// The window's own link rather than CurrentLink, which a second configurator window of
// the process would take and free with itself.
std::optional<QString> TBuiltInConfigurator::LinkedObject() const
{
    const TImpl& d = *m_impl;
    // The object number is reported only while a window exists; after Destroy the last one is kept
    // but hidden.
    if (!d.Window)
        return std::nullopt;
    return d.ObjectNumber;
}

void TBuiltInConfigurator::HandleReceived(const TByteArray& bytes)
{
    // Bytes that arrive with no window open are dropped; otherwise they are copied into a
    // QByteArray for the window's link.
    if (m_impl->Window)
        m_impl->Window->Link().HandleReceived(
            QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

bool TBuiltInConfigurator::IsOpen() const
{
    return m_impl->Window != nullptr;
}

void TBuiltInConfigurator::Create(const QString& objectNumber)
{
    TImpl& d = *m_impl;
    // A second Create while a window is open is ignored, so it neither replaces the window nor
    // changes ObjectNumber.
    if (d.Window)
        return;
    configurator::TMainFormSetup setup;
    setup.Profile = configurator::TConfiguratorProfile::BuiltIn();
    setup.About = configurator::TZAboutInfo::BuiltIn();
    setup.Ui = &d.Boxes;
    setup.Language = &d.Language();
    setup.RegistryFile = d.Setup.RegistryFile;
    // The callbacks capture d by reference and read d.Window when called, so the window itself is
    // the dialogs' parent once it exists.
    setup.Ask = [&d](const QString& caption, const QString& text) {
        return d.Setup.Ui->Question(d.Window.get(), caption, text, TQuestionButtons::YesNo) == TAnswer::Yes;
    };
    setup.ChooseFile = [&d](TFileDialogKind kind) {
        const TFileDialogRequest request = FileDialogRequest(kind);
        return kind == TFileDialogKind::SaveSettings ? d.Setup.Ui->SaveFileName(d.Window.get(), request)
                                                     : d.Setup.Ui->OpenFileName(d.Window.get(), request);
    };
    d.ObjectNumber = objectNumber;
    // With no Send set, the window's outgoing bytes are dropped silently.
    d.Window = configurator::CreateHostedWindow(std::move(setup), d.Setup.Parent, [&d](const QByteArray& bytes) {
        if (d.Setup.Send)
            d.Setup.Send(TByteArray(bytes.begin(), bytes.end()));
    });
    // Restores the names remembered from the previous window; both are empty before any window has
    // closed.
    d.Window->SetLastSettingsFile(d.LastSettingsFile);
    d.Window->SetFirmwareFileName(d.LastFirmwareFile);
}

void TBuiltInConfigurator::ShowModal()
{
    if (m_impl->Window)
        m_impl->Window->exec();
}

void TBuiltInConfigurator::Destroy()
{
    TImpl& d = *m_impl;
    if (!d.Window)
        return;
    // The names must be read before reset, because the window holds the current values.
    d.LastSettingsFile = d.Window->LastSettingsFile();
    d.LastFirmwareFile = d.Window->FirmwareFileName();
    // Frees the link under LinkLock, so bytes handed over meanwhile never meet a freed one.
    d.Window.reset();
}

void TBuiltInConfigurator::CloseQuietly()
{
    if (m_impl->Window)
        m_impl->Window->CloseQuietly();
}

void TBuiltInConfigurator::HostReportsDisconnected()
{
    if (m_impl->Window)
        m_impl->Window->HostReportsDisconnected();
}

configurator::TMainFormFrm* TBuiltInConfigurator::Window() const
{
    return m_impl->Window.get();
}

const QString& TBuiltInConfigurator::LastSettingsFile() const
{
    return m_impl->LastSettingsFile;
}

const QString& TBuiltInConfigurator::LastFirmwareFile() const
{
    return m_impl->LastFirmwareFile;
}

} // namespace tarvo::receiver
