/*
 * Binds the configurator plug-ins the catalogue names. LoadPluginLibraries walks PluginFileNames,
 * FindPluginFile turns each Dll value into a checked canonical path in the plug-in folder, and
 * LoadPluginLibrary opens it with dlopen, looks up its two entries and stores a TDllLibrary keyed
 * by the lower-cased name. Each TDllLibrary holds a reference to the shared TPluginHost, so a Send
 * set through Host() after loading still reaches PluginSendCallback. Calls into a plug-in and back
 * out of it catch every exception and log it, and load failures are logged and shown through the
 * language text and showError.
 */
#include "receiver/catalogue/PluginLibraries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <dlfcn.h>

#include <exception>

namespace tarvo::receiver {

namespace {

Q_LOGGING_CATEGORY(lcPlugins, "tarvo.plugins")

const char* const kShowDllFormModal = "ShowDllFormModal";
const char* const kRxIpData = "RxIpData";

// What a C++ exception that reached a boundary of the interface was.
QString ExceptionText(const std::exception_ptr& error)
{
    try {
        // Rethrows the captured exception only to sort it by type; callers pass
        // std::current_exception from inside their own catch.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

// The names a catalogue "Dll" value may have on this system, in look-up order.
QStringList Candidates(const QString& dllName)
{
    // A name not ending in .dll is looked up as it stands.
    if (!dllName.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        return {dllName};
    const QString stem = dllName.chopped(4);
    QStringList names;
    // For "Foo.dll" the order is libFoo.so, libfoo.so, Foo.so, foo.so; for "foo.dll" the
    // lower-case forms repeat, so only libfoo.so and foo.so remain.
    for (const QString& name : {QStringLiteral("lib") + stem + QStringLiteral(".so"),
                                QStringLiteral("lib") + stem.toLower() + QStringLiteral(".so"),
                                stem + QStringLiteral(".so"), stem.toLower() + QStringLiteral(".so")}) {
        if (!names.contains(name))
            names.push_back(name);
    }
    return names;
}

// The symbol's address as the entry type it is declared with in the interface.
template <typename TEntry>
TEntry Entry(void* handle, const char* name)
{
    // dlsym gives null for a missing symbol; LoadPluginLibrary checks both entries before keeping
    // them.
    return reinterpret_cast<TEntry>(dlsym(handle, name));
}

} // namespace

extern "C" void PluginSendCallback(void* userData, const std::uint8_t* data, std::uint32_t count)
{
    const auto* host = static_cast<const TPluginHost*>(userData);
    // userData is the &m_host passed in ShowDllFormModal; without a Send target the bytes go
    // nowhere.
    if (!host || !host->Send)
        return;
    // A null buffer with count 0 is taken as an empty send and is not dropped.
    if (!data && count > 0) {
        qCWarning(lcPlugins) << "a plug-in sent" << count << "bytes without a buffer; dropped";
        return;
    }
    try {
        host->Send(data ? TByteArray(data, data + count) : TByteArray());
    } catch (...) {
        qCWarning(lcPlugins).noquote() << "sending a plug-in's bytes failed:" << ExceptionText(std::current_exception());
    }
}

TDllLibrary::TDllLibrary(QString fileName, VorlekShowDllFormModalFn showDllFormModal, VorlekRxIpDataFn rxIpData,
                         TPluginHost& host)
    : m_fileName(std::move(fileName))
    , m_showDllFormModal(showDllFormModal)
    , m_rxIpData(rxIpData)
    , m_host(host)
{
}

void TDllLibrary::ShowDllFormModal()
{
    try {
        // The host's address is passed as the callback's userData, which PluginSendCallback casts
        // back; a Send set after loading is seen because the host is held by reference.
        m_showDllFormModal(&m_host, m_host.MainWindow, PluginSendCallback, &m_host);
    } catch (...) {
        qCWarning(lcPlugins).noquote() << m_fileName << "let" << ExceptionText(std::current_exception())
                                       << "out of" << kShowDllFormModal;
    }
}

void TDllLibrary::RxIpData(const TByteArray& bytes)
{
    try {
        // The size is cast to the 32 bits the entry takes; only VORLEK_RX_ERROR is reported, and
        // other results are ignored.
        const std::int32_t result = m_rxIpData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (result == VORLEK_RX_ERROR)
            qCWarning(lcPlugins).noquote() << m_fileName << "could not handle" << bytes.size() << "device bytes";
    } catch (...) {
        qCWarning(lcPlugins).noquote() << m_fileName << "let" << ExceptionText(std::current_exception())
                                       << "out of" << kRxIpData;
    }
}

TPluginFile FindPluginFile(const QString& folder, const QString& dllName)
{
    const auto refuse = [&](const QString& why) {
        return TPluginFile{{}, QStringLiteral("plug-in \"%1\" refused: %2").arg(dllName, why)};
    };
    if (dllName.isEmpty())
        return refuse(QStringLiteral("no file name"));
    if (!IsPlainPluginName(dllName))
        return refuse(QStringLiteral("only a plain file name inside the plug-in folder is loaded"));
    // canonicalFilePath resolves links and is empty for a folder that does not exist, so base is
    // the real folder each candidate is compared with.
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty())
        return {{}, QStringLiteral("plug-in folder %1 does not exist").arg(folder)};
    const QStringList names = Candidates(dllName);
    // The first candidate that exists decides: a link leading elsewhere or a non-file refuses the
    // name without trying later candidates.
    for (const QString& name : names) {
        const QFileInfo candidate(QDir(base).filePath(name));
        if (!candidate.exists())
            continue;
        const QFileInfo resolved(candidate.canonicalFilePath());
        // The resolved file's absolutePath is its real directory, so a link inside the folder that
        // points elsewhere differs from base and is refused.
        if (resolved.absolutePath() != base)
            return refuse(QStringLiteral("%1 leads outside %2").arg(candidate.filePath(), base));
        if (!resolved.isFile())
            return refuse(QStringLiteral("%1 is not a file").arg(candidate.filePath()));
        return {resolved.filePath(), {}};
    }
    return {{}, QStringLiteral("no plug-in file %1 in %2").arg(names.join(QStringLiteral(", ")), base)};
}

QString PluginFolder(const QStringList& arguments, const QString& executableDir)
{
    static const QString kOption = QStringLiteral("--plugin-dir");
    // Index 0, the program name, is skipped; the first usable option wins, and a trailing
    // "--plugin-dir" with no value is passed over.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == kOption && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(kOption + QLatin1Char('=')))
            return arguments[i].mid(kOption.size() + 1);
    }
    // With executableDir "/usr/bin" this gives "/usr/lib/tarvo/plugins".
    return QDir::cleanPath(executableDir + QStringLiteral("/../lib/tarvo/plugins"));
}

TPluginLibraries::TPluginLibraries(const TLicenseManager& catalogue, QString pluginFolder, TLanguageLookup language,
                                   std::function<void(const QString&)> showError)
    : m_catalogue(catalogue)
    , m_folder(std::move(pluginFolder))
    , m_language(std::move(language))
    , m_showError(std::move(showError))
{
}

TPluginLibraries::~TPluginLibraries() = default;

void TPluginLibraries::LoadPluginLibraries()
{
    for (const QString& name : m_catalogue.PluginFileNames()) {
        // Names are keyed without regard to case, so "Foo.dll" and "FOO.DLL" load once; a name
        // that failed is not stored and is tried again for the next section naming it.
        if (!Find(name))
            LoadPluginLibrary(name);
    }
}

bool TPluginLibraries::LoadPluginLibrary(const QString& fileName)
{
    const TPluginFile file = FindPluginFile(m_folder, fileName);
    if (file.Path.isEmpty()) {
        qCWarning(lcPlugins).noquote() << file.Error;
        ShowError("CantLoadDll", {fileName});
        return false;
    }
    // Never closed: a plug-in's code and windows may be in use until the program ends.
    void* handle = dlopen(QFile::encodeName(file.Path).constData(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; dlerror is read at
    // once because the next dl call replaces its text.
    if (!handle) {
        const char* reason = dlerror();
        qCWarning(lcPlugins).noquote() << QStringLiteral("cannot load plug-in %1: %2")
                                              .arg(file.Path, reason ? QString::fromLocal8Bit(reason) : QString());
        ShowError("CantLoadDll", {fileName});
        return false;
    }
    const auto show = Entry<VorlekShowDllFormModalFn>(handle, kShowDllFormModal);
    const auto rx = Entry<VorlekRxIpDataFn>(handle, kRxIpData);
    // Both entries are required; when both are missing, ShowDllFormModal is the one named.
    if (!show || !rx) {
        const char* missing = !show ? kShowDllFormModal : kRxIpData;
        qCWarning(lcPlugins).noquote() << "plug-in" << file.Path << "has no function" << missing;
        ShowError("CantLoadDllFunc", {fileName, QString::fromLatin1(missing)});
        return false;
    }
    qCInfo(lcPlugins).noquote() << "plug-in" << fileName << "loaded from" << file.Path;
    // Assigning replaces any earlier entry under the same lower-cased name.
    m_plugins[fileName.toLower()] = std::make_unique<TDllLibrary>(fileName, show, rx, m_host);
    return true;
}

TDllLibrary* TPluginLibraries::FindPluginLibrary(const QString& deviceName) const
{
    const QString name = m_catalogue.PluginFileName(deviceName);
    // A device with no Dll value gives null without a look-up; one whose plug-in failed to load
    // also gives null.
    return name.isEmpty() ? nullptr : Find(name);
}

TDllLibrary* TPluginLibraries::Find(const QString& fileName) const
{
    const auto found = m_plugins.find(fileName.toLower());
    return found == m_plugins.end() ? nullptr : found->second.get();
}

void TPluginLibraries::ShowError(const char* key, const QStringList& arguments) const
{
    // Without showError, only the log records the failure.
    if (m_showError)
        m_showError(FormatLanguageText(m_language(QString::fromLatin1(key)), arguments));
}

} // namespace tarvo::receiver
