// The exports of libvorlek.so (VorlekPlugin.h): each one a boundary that reads its input
// texts by their given length, catches every exception and logs, around the hidden
// configurator (silent use) or the configurator window (modal use). The library keeps its
// state in one object that is never destroyed: the host never unloads it, and tearing Qt
// objects down from static destructors at exit would run after the host's own are gone.
//
// Modal use shows the configurator window over the host's Qt application; while it is up
// its link is CurrentLink (the hidden configurator's again afterwards) and the silent
// operations are refused.
//
// Threads: the silent operations run on the thread of the first InitializeConfig (the
// hidden configurator's); an operation called on another thread is refused, since its
// waits could never see the device's answers. RxIpData runs on any thread: it hands the
// bytes to the link under LinkLock, and the link queues them to its own thread in order;
// on that thread they are handled before RxIpData returns.
#include "plugin/VorlekPlugin.h"

#include "configurator/ConfiguratorUi.h"
#include "configurator/HostedWindow.h"
#include "configurator/Main.h"
#include "configurator/DataCommunication.h"
#include "configurator/ConfiguratorLanguage.h"
#include "link/Language.h"
#include "plugin/ConfigLog.h"
#include "plugin/HiddenConfigurator.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvo::plugin {

namespace {

using configurator::CurrentLink;
using configurator::LinkLock;
using configurator::TMainFormFrm;

constexpr std::string_view kHostCommand = "COMMAND";
const char* const kRunInitializeConfigFirst = "Run InitializeConfig first!";
// The connection poll: the host may answer with COMMAND=IS_CONNECTED;VALUE=NO.
constexpr std::string_view kConnectionPoll = "COMMAND=IS_CONNECTED";
constexpr int kConnectionPollMs = 5000;

struct TLibrary {
    std::unique_ptr<QCoreApplication> OwnApplication; // only for a host without one
    std::unique_ptr<THiddenConfigurator> ConfiguratorWindow; // set and read under LinkLock
    TMainFormFrm* ModalWindow = nullptr; // while ShowDllFormModal runs; under LinkLock
    std::unique_ptr<configurator::IConfiguratorUi> Ui; // the modal window's boxes
    // The last output text of each export that hands one out.
    std::string FirmwareFileText;
    std::string ModuleInfoText;
};

TLibrary& Library()
{
    static TLibrary* const library = new TLibrary; // never destroyed, see above
    return *library;
}

THiddenConfigurator* Window()
{
    const std::lock_guard lock(LinkLock);
    return Library().ConfiguratorWindow.get();
}

TMainFormFrm* ModalWindow()
{
    const std::lock_guard lock(LinkLock);
    return Library().ModalWindow;
}

// What escaped an export's body, for the log; never throws itself.
void LogException(const char* exportName) noexcept
{
    try {
        QString what = QStringLiteral("an exception of unknown type");
        try {
            throw;
        } catch (const std::exception& e) {
            what = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        WriteConfigLog(QStringLiteral("%1 failed: %2").arg(QLatin1String(exportName), what));
    } catch (...) {
    }
}

// Runs an export's body; `failure` when anything is thrown.
template <typename TResult, typename TBody>
TResult Guarded(const char* exportName, TResult failure, TBody&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        LogException(exportName);
    }
    return failure;
}

template <typename TBody>
void GuardedVoid(const char* exportName, TBody&& body) noexcept
{
    try {
        body();
    } catch (...) {
        LogException(exportName);
    }
}

// An input text: up to its first NUL, at most `length` bytes; empty for a null pointer.
std::string InputText(const char* text, std::uint32_t length)
{
    if (!text)
        return {};
    const void* nul = std::memchr(text, 0, length);
    return std::string(text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length);
}

// Where the interface would show "Run InitializeConfig first!": a box only in a host
// with windows and on its window thread, always a log line.
void RunInitializeConfigFirst()
{
    WriteConfigLog(QLatin1String(kRunInitializeConfigFirst));
    if (configurator::HasWindowSystem() && QThread::currentThread() == QCoreApplication::instance()->thread())
        configurator::CreateQtConfiguratorUi()->Message(nullptr, QLatin1String(kRunInitializeConfigFirst));
}

// The hidden configurator when a silent operation may run now: it exists and this is its
// thread. Null, with a log line, otherwise.
THiddenConfigurator* OperationTarget(const char* operation)
{
    THiddenConfigurator* window = Window();
    if (!window) {
        WriteConfigLog(
            QStringLiteral("%1: no configurator; call InitializeConfig first.").arg(QLatin1String(operation)));
        return nullptr;
    }
    if (ModalWindow()) {
        WriteConfigLog(QStringLiteral("%1: the configurator window is shown; refused.").arg(QLatin1String(operation)));
        return nullptr;
    }
    if (!window->OnOwnThread()) {
        WriteConfigLog(QStringLiteral("%1: called on another thread than InitializeConfig; refused.")
                .arg(QLatin1String(operation)));
        return nullptr;
    }
    return window;
}

// The same for an export that hands out a text through `where`, which it first empties.
THiddenConfigurator* OutputTarget(const char* operation, const char** where)
{
    if (!where) {
        WriteConfigLog(QStringLiteral("%1: nowhere to store the text.").arg(QLatin1String(operation)));
        return nullptr;
    }
    *where = nullptr;
    return OperationTarget(operation);
}

// An output text: kept in `slot` until the same export's next call, handed out through
// `where`; its length.
std::uint32_t HandOut(std::string& slot, std::string text, const char** where)
{
    slot = std::move(text);
    *where = slot.c_str();
    return static_cast<std::uint32_t>(slot.size());
}

std::uint8_t Boolean(bool value)
{
    return value ? 1 : 0;
}

void LogResult(const char* operation, bool result)
{
    WriteConfigLog(QStringLiteral("%1: %2.").arg(QLatin1String(operation),
                                                 result ? QStringLiteral("True") : QStringLiteral("False")));
}

// A silent operation: its Boolean result, logged.
template <typename TOperation>
std::uint8_t SilentOperation(const char* operation, TOperation run)
{
    return Guarded(operation, std::uint8_t{0}, [&]() -> std::uint8_t {
        THiddenConfigurator* window = OperationTarget(operation);
        if (!window)
            return 0;
        const bool result = run(*window);
        LogResult(operation, result);
        return Boolean(result);
    });
}

// The same for one that takes an access code (never logged).
template <typename TOperation>
std::uint8_t CodeOperation(const char* operation, const char* accessCode, std::uint32_t length, TOperation run)
{
    return SilentOperation(operation,
                           [&](THiddenConfigurator& window) { return run(window, InputText(accessCode, length)); });
}

// Reached only through getProc("setObjectID").
void setObjectID(const char* text, std::uint32_t length) noexcept
{
    GuardedVoid("setObjectID", [&] {
        if (THiddenConfigurator* window = OperationTarget("setObjectID"))
            window->SetObjectID(InputText(text, length));
    });
}

template <typename TFunction>
VorlekProc Proc(TFunction* function)
{
    return reinterpret_cast<VorlekProc>(function);
}

VorlekProc ProcByName(std::string_view name)
{
    if (name == "connect") return Proc(&silentConnect);
    if (name == "setObjectID") return Proc(&setObjectID);
    if (name == "disconnect") return Proc(&silentDisconnect);
    if (name == "read") return Proc(&silentRead);
    if (name == "write") return Proc(&silentWrite);
    if (name == "setField") return Proc(&setFieldValue);
    if (name == "openFirmware") return Proc(&openFirmwareFile);
    if (name == "getModuleInfo") return Proc(&getModuleInfo);
    if (name == "writeFirmware") return Proc(&writeFirmware);
    if (name == "InitializeConfig") return Proc(&InitializeConfig);
    return nullptr;
}

// The COMMAND and VALUE of a host command: name=value pairs separated by ";" or blanks,
// the names in any case.
struct THostCommand {
    QString Command;
    QString Value;
};

THostCommand ParseHostCommand(const QByteArray& text)
{
    THostCommand parsed;
    const QStringList pairs =
        QString::fromLatin1(text).split(QRegularExpression(QStringLiteral("[;\\s]")), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = pair.left(equals);
        if (name.compare(QLatin1String("COMMAND"), Qt::CaseInsensitive) == 0)
            parsed.Command = pair.mid(equals + 1);
        else if (name.compare(QLatin1String("VALUE"), Qt::CaseInsensitive) == 0)
            parsed.Value = pair.mid(equals + 1);
    }
    return parsed;
}

// Acts on a host command for the modal window, queued to the window's thread from any
// thread: the window must not change under the caller's LinkLock, and a window closed
// meanwhile drops it. The caller holds LinkLock. COMMAND=IS_CONNECTED with VALUE=NO: the
// device is gone; COMMAND=CLOSE: the host closes the window (the device is not the
// window's to talk to).
void HandleHostCommand(TMainFormFrm* window, const QByteArray& text)
{
    const THostCommand parsed = ParseHostCommand(text);
    if (parsed.Command == QLatin1String("IS_CONNECTED") && parsed.Value == QLatin1String("NO"))
        QMetaObject::invokeMethod(window, [window] { window->HostReportsDisconnected(); }, Qt::QueuedConnection);
    else if (parsed.Command == QLatin1String("CLOSE"))
        QMetaObject::invokeMethod(window, [window] { window->CloseQuietly(); }, Qt::QueuedConnection);
}

// The configurator's language table of the modal window, made and loaded once.
configurator::TZLanguage& LanguageTable(configurator::IConfiguratorUi* ui)
{
    if (configurator::TZLanguage* table = configurator::ConfiguratorLanguageTable())
        return *table;
    const platform::Paths paths = HostPaths();
    configurator::TZLanguageSetup setup;
    setup.Path = link::LanguageFilePath(paths, QLatin1String(configurator::TZLanguage::kFileName));
    setup.RegistryFile = paths.RegistryFile(platform::TRegistryRoot::CurrentUser);
    setup.Ui = ui;
    setup.Log = WriteConfigLog;
    return configurator::CreateConfiguratorLanguageTable(setup);
}

// Shows the configurator window modally in remote mode through `send`, with the
// connection poll; frees it when it is closed. Its result.
int32_t ShowConfiguratorWindow(void* userData, QWidget* parent, VorlekSendFn send)
{
    TLibrary& library = Library();
    if (!library.Ui)
        library.Ui = configurator::CreateQtConfiguratorUi();
    configurator::TMainFormSetup setup;
    setup.Ui = library.Ui.get();
    setup.Language = &LanguageTable(library.Ui.get());
    setup.RegistryFile = HostPaths().RegistryFile(platform::TRegistryRoot::CurrentUser);
    // The frames and the connection poll both go out through the host's send function.
    const auto sendToHost = [userData, send](const QByteArray& bytes) { SendToHost(send, userData, bytes); };
    auto window = configurator::CreateHostedWindow(std::move(setup), parent, sendToHost);
    {
        const std::lock_guard lock(LinkLock);
        library.ModalWindow = window.get();
    }
    const auto release = qScopeGuard([&] {
        {
            const std::lock_guard lock(LinkLock);
            library.ModalWindow = nullptr;
        }
        window.reset(); // saves its settings and frees its link
        const std::lock_guard lock(LinkLock);
        if (library.ConfiguratorWindow)
            CurrentLink = &library.ConfiguratorWindow->Link();
    });
    QTimer poll;
    poll.setInterval(kConnectionPollMs);
    QObject::connect(&poll, &QTimer::timeout, window.get(), [sendToHost] {
        sendToHost(QByteArray::fromRawData(kConnectionPoll.data(), static_cast<qsizetype>(kConnectionPoll.size())));
    });
    poll.start();
    WriteConfigLog(QStringLiteral("Show configurator window."));
    const int result = window->exec();
    WriteConfigLog(QStringLiteral("Configurator closed."));
    return result;
}

} // namespace

} // namespace tarvo::plugin

using namespace tarvo::plugin;

extern "C" {

int32_t RxIpData(const uint8_t* bytes, uint32_t count)
{
    return Guarded("RxIpData", int32_t{VORLEK_RX_ERROR}, [&]() -> int32_t {
        WriteConfigLog(QStringLiteral("RECEIVED:: Received data of length %1").arg(count));
        if (!bytes && count > 0) {
            WriteConfigLog(QStringLiteral("RECEIVED:: No buffer for the data. Exit."));
            return VORLEK_RX_ERROR;
        }
        const bool command =
            count >= 8 && std::memcmp(bytes, kHostCommand.data(), kHostCommand.size()) == 0;
        const QByteArray received(reinterpret_cast<const char*>(bytes), count);
        // Set when the caller is on the link's thread: the bytes are handled before this
        // returns, as the device meant them then, not when an event loop might next run.
        tarvo::configurator::TDataCommunication* handleNow = nullptr;
        {
            const std::lock_guard lock(LinkLock);
            TMainFormFrm* modal = Library().ModalWindow;
            if (!Library().ConfiguratorWindow && !modal) {
                WriteConfigLog(QStringLiteral("Main form does not exist. Exit."));
                return VORLEK_RX_NO_WINDOW;
            }
            if (!CurrentLink) {
                WriteConfigLog(QStringLiteral("Data communication module does not exist. Exit."));
                return VORLEK_RX_NO_LINK;
            }
            if (!command) {
                CurrentLink->HandleReceived(received);
                // Only its own thread frees a link, so it outlives the lock for this one.
                if (CurrentLink->thread() == QThread::currentThread())
                    handleNow = CurrentLink;
            } else if (modal) {
                // The hidden configurator is never connected (silentConnect leaves the
                // window's connected flag), so only the modal window acts on a command.
                HandleHostCommand(modal, received);
            }
        }
        WriteConfigLog(QStringLiteral("RECEIVED:: Checking for data type."));
        if (command) {
            WriteConfigLog(QStringLiteral("RECEIVED:: Handling received command."));
            return VORLEK_RX_NO_LINK;
        }
        WriteConfigLog(QStringLiteral("RECEIVED:: Handling configuration data."));
        // Outside LinkLock: the window's handlers run from here.
        if (handleNow)
            handleNow->HandlePendingReceived();
        WriteConfigLog(QStringLiteral("RECEIVED:: Done proccessing configuration data."));
        return VORLEK_RX_HANDLED;
    });
}

int32_t InitializeConfig(void* user_data, [[maybe_unused]] uintptr_t host_window, VorlekSendFn send,
                         [[maybe_unused]] void* reserved)
{
    return Guarded("InitializeConfig", int32_t{VORLEK_INIT_FAILED}, [&]() -> int32_t {
        WriteConfigLog(QStringLiteral("Initializing configurator."));
        TLibrary& library = Library();
        THiddenConfigurator* window = nullptr;
        {
            const std::lock_guard lock(LinkLock);
            if (!QCoreApplication::instance()) {
                // A host without Qt: the link's waits and timers need an application object.
                static int argc = 1;
                static char name[] = "libvorlek";
                static char* argv[] = {name, nullptr};
                library.OwnApplication = std::make_unique<QCoreApplication>(argc, argv);
            }
            if (!library.ConfiguratorWindow)
                library.ConfiguratorWindow =
                    std::make_unique<THiddenConfigurator>(tarvo::configurator::TConfiguratorProfile::Plugin());
            window = library.ConfiguratorWindow.get();
        }
        if (!window->OnOwnThread()) {
            WriteConfigLog(QStringLiteral("InitializeConfig: called on another thread than the first time; refused."));
            return VORLEK_INIT_FAILED;
        }
        window->SetHostedMode(user_data, send);
        return VORLEK_INIT_READY;
    });
}

void ReleaseConfig(void)
{
    // Does nothing: the hidden configurator stays until the library is unloaded.
}

VorlekProc getProc(const char* name, uint32_t name_length)
{
    return Guarded("getProc", VorlekProc{nullptr}, [&]() -> VorlekProc {
        if (!Window()) {
            RunInitializeConfigFirst();
            return nullptr;
        }
        return ProcByName(InputText(name, name_length));
    });
}

void AssignFunction(const char* name, VorlekProc function, uint32_t name_length)
{
    GuardedVoid("AssignFunction", [&] {
        THiddenConfigurator* window = Window();
        if (!window) {
            RunInitializeConfigFirst();
            return;
        }
        const std::string text = InputText(name, name_length);
        if (text == "fwProgress")
            window->SetFwProgress(reinterpret_cast<VorlekFwProgressFn>(function));
        else if (text == "eSender")
            window->SetSender(reinterpret_cast<VorlekSendFn>(function));
    });
}

void AssignFwProgressFunction(VorlekFwProgressFn function)
{
    GuardedVoid("AssignFwProgressFunction", [&] {
        if (THiddenConfigurator* window = Window())
            window->SetFwProgress(function);
    });
}

uint8_t silentConnect(void)
{
    return SilentOperation("silentConnect", [](THiddenConfigurator& window) { return window.Connect(); });
}

uint8_t silentDisconnect(const char* access_code, uint32_t length)
{
    return CodeOperation("silentDisconnect", access_code, length,
                         [](THiddenConfigurator& window, const std::string& code) { return window.Disconnect(code); });
}

uint32_t openFirmwareFile(const char* path, uint32_t path_length, const char** text)
{
    return Guarded("openFirmwareFile", uint32_t{0}, [&]() -> uint32_t {
        THiddenConfigurator* window = OutputTarget("openFirmwareFile", text);
        if (!window)
            return 0;
        std::string accepted = window->OpenFirmwareFile(InputText(path, path_length));
        WriteConfigLog(QStringLiteral("openFirmwareFile: path of length %1 %2.")
                .arg(path_length)
                .arg(accepted.empty() ? QStringLiteral("refused") : QStringLiteral("loaded")));
        return accepted.empty() ? 0 : HandOut(Library().FirmwareFileText, std::move(accepted), text);
    });
}

uint32_t getModuleInfo(const char** text)
{
    return Guarded("getModuleInfo", uint32_t{0}, [&]() -> uint32_t {
        THiddenConfigurator* window = OutputTarget("getModuleInfo", text);
        return window ? HandOut(Library().ModuleInfoText, window->ModuleInfo(), text) : 0;
    });
}

uint8_t writeFirmware(const char* access_code, uint32_t length)
{
    return Guarded("writeFirmware", uint8_t{0}, [&]() -> uint8_t {
        THiddenConfigurator* window = OperationTarget("writeFirmware");
        if (!window)
            return 0;
        if (!window->FirmwareLoaded()) {
            WriteConfigLog(QStringLiteral("writeFirmware: no firmware loaded; nothing sent."));
            return 0;
        }
        const bool result = window->WriteFirmware(InputText(access_code, length));
        LogResult("writeFirmware", result);
        return Boolean(result);
    });
}

int32_t ShowDllFormModal(void* user_data, uintptr_t host_window, VorlekSendFn send, [[maybe_unused]] void* reserved)
{
    return Guarded("ShowDllFormModal", int32_t{0}, [&]() -> int32_t {
        WriteConfigLog(QStringLiteral("Initializing configurator."));
        if (!tarvo::configurator::HasWindowSystem() ||
            QThread::currentThread() != QCoreApplication::instance()->thread()) {
            WriteConfigLog(QStringLiteral("ShowDllFormModal: no window system on this thread; nothing shown."));
            return 0;
        }
        if (ModalWindow()) {
            WriteConfigLog(QStringLiteral("ShowDllFormModal: the configurator window is shown already."));
            return 0;
        }
        // The host's widget: host and library share one Qt (VorlekPlugin.h).
        return ShowConfiguratorWindow(user_data, reinterpret_cast<QWidget*>(host_window), send);
    });
}

uint8_t silentRead(const char* access_code, uint32_t length)
{
    return CodeOperation("silentRead", access_code, length,
                         [](THiddenConfigurator& window, const std::string& code) { return window.Read(code); });
}

void setFieldValue(const char* name, uint32_t name_length, const char* value, uint32_t value_length)
{
    GuardedVoid("setFieldValue", [&] {
        THiddenConfigurator* window = OperationTarget("setFieldValue");
        if (!window)
            return;
        const std::string field = InputText(name, name_length);
        const std::string text = InputText(value, value_length);
        // The name is the host's and holds no secret; of the value only its length.
        const bool set = window->SetField(field, text);
        WriteConfigLog(QStringLiteral("setFieldValue: field \"%1\", value of length %2 %3.")
                .arg(QString::fromLatin1(field))
                .arg(text.size())
                .arg(set ? QStringLiteral("set") : QStringLiteral("left unchanged")));
    });
}

uint8_t silentWrite(const char* access_code, uint32_t length)
{
    return CodeOperation("silentWrite", access_code, length,
                         [](THiddenConfigurator& window, const std::string& code) { return window.Write(code); });
}

} // extern "C"
