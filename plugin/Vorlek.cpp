// The exports of libvorlek.so (VorlekPlugin.h): each one a boundary that reads its input
// texts by their given length, catches every exception and logs, around the hidden
// configurator (silent use) or the configurator window (modal use). The library keeps its
// state in one object that is never destroyed: the host never unloads it, and tearing Qt
// objects down from static destructors at exit would run after the host's own are gone.
//
// Threads: the silent operations run on the thread of the first InitializeConfig (the
// hidden configurator's); an operation called on another thread is refused, since its
// waits could never see the device's answers. RxIpData runs on any thread: it hands the
// bytes to the link under LinkLock, and the link queues them to its own thread in order.
#include "plugin/VorlekPlugin.h"

#include "configurator/ConfiguratorUi.h"
#include "configurator/Z_Common.h"
#include "plugin/ConfigLog.h"
#include "plugin/HiddenConfigurator.h"

#include <QCoreApplication>
#include <QThread>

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

constexpr std::string_view kHostCommand = "COMMAND";
const char* const kRunInitializeConfigFirst = "Run InitializeConfig first!";

struct TLibrary {
    std::unique_ptr<QCoreApplication> OwnApplication; // only for a host without one
    std::unique_ptr<THiddenConfigurator> ConfiguratorWindow; // set and read under LinkLock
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
        {
            const std::lock_guard lock(LinkLock);
            if (!Library().ConfiguratorWindow) {
                WriteConfigLog(QStringLiteral("Main form does not exist. Exit."));
                return VORLEK_RX_NO_WINDOW;
            }
            if (!CurrentLink) {
                WriteConfigLog(QStringLiteral("Data communication module does not exist. Exit."));
                return VORLEK_RX_NO_LINK;
            }
            if (!command)
                CurrentLink->HandleReceived(QByteArray(reinterpret_cast<const char*>(bytes), count));
        }
        WriteConfigLog(QStringLiteral("RECEIVED:: Checking for data type."));
        if (command) {
            // The hidden configurator is never connected (silentConnect leaves the
            // window's connected flag), so no host command changes anything here.
            WriteConfigLog(QStringLiteral("RECEIVED:: Handling received command."));
            return VORLEK_RX_NO_LINK;
        }
        WriteConfigLog(QStringLiteral("RECEIVED:: Handling configuration data."));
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
    return Guarded("silentConnect", uint8_t{0}, [&]() -> uint8_t {
        THiddenConfigurator* window = OperationTarget("silentConnect");
        if (!window)
            return 0;
        const bool result = window->Connect();
        LogResult("silentConnect", result);
        return Boolean(result);
    });
}

uint8_t silentDisconnect(const char* access_code, uint32_t length)
{
    return Guarded("silentDisconnect", uint8_t{0}, [&]() -> uint8_t {
        THiddenConfigurator* window = OperationTarget("silentDisconnect");
        if (!window)
            return 0;
        const bool result = window->Disconnect(InputText(access_code, length));
        LogResult("silentDisconnect", result);
        return Boolean(result);
    });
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

// ---- Not available in this build yet ---------------------------------------------------
// The operations below need the configurator window and its parameter core: until they are
// part of the library, each checks its arguments, logs and gives its failure result. This
// block is the one place that changes when they arrive.

} // extern "C"

namespace tarvo::plugin {
namespace {

// Logs that `operation` is not there yet, for a silent one only where it could run at all
// (after InitializeConfig, on its thread); the operation's failure result.
std::uint8_t NotAvailableYet(const char* operation, bool silent = true) noexcept
{
    return Guarded(operation, std::uint8_t{0}, [&]() -> std::uint8_t {
        if (!silent || OperationTarget(operation))
            WriteConfigLog(QStringLiteral("%1: not available in this build yet.").arg(QLatin1String(operation)));
        return 0;
    });
}

} // namespace
} // namespace tarvo::plugin

extern "C" {

int32_t ShowDllFormModal([[maybe_unused]] void* user_data, [[maybe_unused]] uintptr_t host_window,
                         [[maybe_unused]] VorlekSendFn send, [[maybe_unused]] void* reserved)
{
    return NotAvailableYet("ShowDllFormModal", false);
}

uint8_t silentRead([[maybe_unused]] const char* access_code, [[maybe_unused]] uint32_t length)
{
    return NotAvailableYet("silentRead");
}

void setFieldValue(const char* name, uint32_t name_length, [[maybe_unused]] const char* value, uint32_t value_length)
{
    GuardedVoid("setFieldValue", [&] {
        WriteConfigLog(QStringLiteral("setFieldValue: field \"%1\", value of length %2.")
                .arg(QString::fromLatin1(InputText(name, name_length)))
                .arg(value_length));
    });
    NotAvailableYet("setFieldValue");
}

uint8_t silentWrite([[maybe_unused]] const char* access_code, [[maybe_unused]] uint32_t length)
{
    return NotAvailableYet("silentWrite");
}

// ---- end of what is not available in this build yet ------------------------------------

} // extern "C"
