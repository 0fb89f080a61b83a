#include "plugin/ConfigLog.h"

#include "platform/Paths.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <dlfcn.h>

#include <mutex>

namespace tarvo::plugin {

namespace {

std::mutex ConfigLogLock;

bool LogRelay()
{
    platform::TRegistry registry(HostPaths().RegistryFile(platform::TRegistryRoot::CurrentUser));
    if (!registry.OpenKey(QStringLiteral("\\Software\\TarvoControl"), false))
        return false;
    return registry.ReadBool(QStringLiteral("logRelay")).value_or(false);
}

// A message holds texts of the host (field names) and of files: a control character in
// one could end the line and forge the next, so each is written as \xHH (\uHHHH beyond).
QString Escaped(const QString& message)
{
    QString out;
    out.reserve(message.size());
    for (const QChar c : message) {
        const char16_t u = c.unicode();
        const auto hex = [u](int width) { return QString::number(u, 16).toUpper().rightJustified(width, u'0'); };
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x") + hex(2);
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u") + hex(4);
        else
            out += c;
    }
    return out;
}

} // namespace

platform::Paths HostPaths()
{
    const bool application = QCoreApplication::instance() != nullptr;
    return platform::Paths::Resolve(application ? QCoreApplication::arguments() : QStringList(),
                                    platform::TProgramKind::User,
                                    application ? QCoreApplication::applicationDirPath() : QString());
}

QString PluginFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PluginFolder), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

void WriteConfigLog(const QString& message)
{
    try {
        if (!LogRelay())
            return;
        const QString folder = PluginFolder();
        if (folder.isEmpty())
            return;
        const QDateTime now = QDateTime::currentDateTime();
        const QLocale locale = QLocale::system();
        const QString line = QStringLiteral("[ %1 %2 ] %3\r\n")
                                 .arg(locale.toString(now.date(), QLocale::ShortFormat),
                                      locale.toString(now.time(), QLocale::LongFormat), Escaped(message));
        const std::lock_guard lock(ConfigLogLock);
        QFile file(folder + QStringLiteral("/config.log"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line.toUtf8());
    } catch (...) {
        // A log that cannot be written must not fail the export that writes it.
    }
}

} // namespace tarvo::plugin
