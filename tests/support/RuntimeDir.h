// A private runtime folder for a test process whose environment has none (a CI job or a
// root shell often lacks XDG_RUNTIME_DIR): Qt would otherwise fall back to a shared,
// predictable folder in /tmp and warn about it. Removed when the process ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <cstdlib>

namespace tarvo::testsupport {

class TRuntimeDir {
public:
    TRuntimeDir()
    {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            return;
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tarvo-test-runtime-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) // 0700, as the folder must be
            return;
        m_path = QString::fromLocal8Bit(pattern);
        qputenv("XDG_RUNTIME_DIR", pattern);
    }
    ~TRuntimeDir()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    TRuntimeDir(const TRuntimeDir&) = delete;
    TRuntimeDir& operator=(const TRuntimeDir&) = delete;

private:
    QString m_path;
};

} // namespace tarvo::testsupport
