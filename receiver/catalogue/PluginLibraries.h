// The plug-in binding: the configurator plug-in libraries that the device catalogue names,
// each bound by name to its two entries (TDllLibrary), and the host's send
// function PluginSendCallback that they call.
//
// A catalogue "Dll" value comes from outside: only a plain file name inside the plug-in
// folder is loaded, never a path. "X.dll" (any case) is looked up as libX.so, libx.so,
// X.so, x.so in that order. Libraries load with RTLD_NOW | RTLD_LOCAL and are never
// unloaded, so a TDllLibrary stays valid for the whole run.
//
// Window thread: filled when the main window is created and only read afterwards; the
// plug-ins' windows and send calls run on it, and RxIpData is called where the device
// bytes are delivered (the window thread, by queued calls).
#pragma once

#include "plugin/VorlekPlugin.h"
#include "receiver/Conversations.h"
#include "receiver/LanguageTexts.h"
#include "receiver/LinkTypes.h"
#include "receiver/catalogue/LicenseManagerDM.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tarvo::receiver {

// Where a plug-in's bytes for its device go: TConversations::PluginSendCallback.
using TPluginSink = std::function<void(const TByteArray& bytes)>;

// What every plug-in is given by the host: the target of its send function and the main
// window its windows belong to (the address of its QWidget; 0 for none).
struct TPluginHost {
    TPluginSink Send;
    std::uintptr_t MainWindow = 0;
};

// The host's send function handed to ShowDllFormModal; `userData` is the TPluginHost.
// Bytes with a null pointer are dropped; nothing thrown by the host leaves it.
extern "C" void PluginSendCallback(void* userData, const std::uint8_t* data, std::uint32_t count);

// One loaded plug-in: its catalogue file name and its two entries.
class TDllLibrary final : public IConfiguratorPlugin {
public:
    TDllLibrary(QString fileName, VorlekShowDllFormModalFn showDllFormModal, VorlekRxIpDataFn rxIpData,
                TPluginHost& host);

    const QString& FileName() const { return m_fileName; }

    // The plug-in's modal window, with PluginSendCallback and the host; its result is not used.
    void ShowDllFormModal() override;
    void RxIpData(const TByteArray& bytes) override;

private:
    QString m_fileName;
    VorlekShowDllFormModalFn m_showDllFormModal;
    VorlekRxIpDataFn m_rxIpData;
    TPluginHost& m_host;
};

// The file a catalogue "Dll" value names in `folder`: the first candidate that exists,
// or the reason there is none. Refused: an empty value, a path separator, "..", a NUL,
// and a file that resolves (through links) outside the folder.
struct TPluginFile {
    QString Path; // canonical; empty when refused or missing
    QString Error;
};
TPluginFile FindPluginFile(const QString& folder, const QString& dllName);

// The plug-in folder: "--plugin-dir DIR" (or "--plugin-dir=DIR") on the command line,
// else ../lib/tarvo/plugins beside the executable.
QString PluginFolder(const QStringList& arguments, const QString& executableDir);

// The loaded configurator plug-ins, with LoadPluginLibraries, LoadPluginLibrary and
// FindPluginLibrary.
class TPluginLibraries {
public:
    // `catalogue` outlives this object. `showError` shows an error box (error icon, OK).
    TPluginLibraries(const TLicenseManager& catalogue, QString pluginFolder, TLanguageLookup language,
                     std::function<void(const QString& text)> showError);
    ~TPluginLibraries();
    TPluginLibraries(const TPluginLibraries&) = delete;
    TPluginLibraries& operator=(const TPluginLibraries&) = delete;

    // Set before a plug-in's window is shown.
    TPluginHost& Host() { return m_host; }

    // Once, at the main window's creation: every library the catalogue names, each file
    // name once; a name whose load failed is tried (and reported) again by the next
    // section naming it.
    void LoadPluginLibraries();
    // Loads and binds one library; false, after its error box ("CantLoadDll" or
    // "CantLoadDllFunc"), when it cannot be used.
    bool LoadPluginLibrary(const QString& fileName);

    // The loaded plug-in of a device (its "Dll" value, compared without regard to case);
    // null when it has none or it did not load.
    TDllLibrary* FindPluginLibrary(const QString& deviceName) const;
    int Count() const { return static_cast<int>(m_plugins.size()); }

private:
    TDllLibrary* Find(const QString& fileName) const;
    void ShowError(const char* key, const QStringList& arguments) const;

    const TLicenseManager& m_catalogue;
    QString m_folder;
    TLanguageLookup m_language;
    std::function<void(const QString&)> m_showError;
    TPluginHost m_host;
    std::map<QString, std::unique_ptr<TDllLibrary>> m_plugins; // by lower-case file name
};

} // namespace tarvo::receiver
