#include "engine/Buffer.h"

#include "platform/AtomicFile.h"

#include <QFile>

namespace tarvo::engine {

bool TBuffer::Add(std::string line)
{
    if (m_lines.size() >= kCapacity)
        return false;
    m_lines.push_back(std::move(line));
    m_dirty = true;
    return true;
}

void TBuffer::DeleteFirst()
{
    if (m_lines.empty())
        return;
    m_lines.pop_front();
    m_dirty = true;
}

void TBuffer::Clear()
{
    if (m_lines.empty())
        return;
    m_lines.clear();
    m_dirty = true;
}

std::vector<std::string> TBuffer::LoadFromFile(const QString& path, QString* error)
{
    std::vector<std::string> overflow;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return overflow;
    }
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        qsizetype length = end - start;
        if (length > 0 && bytes[end - 1] == '\r')
            --length;
        std::string line(bytes.constData() + start, static_cast<std::size_t>(length));
        start = end + 1;
        if (line.empty())
            continue;
        if (!Add(line))
            overflow.push_back(std::move(line));
    }
    return overflow;
}

bool TBuffer::Persist(QString* error)
{
    if (!m_dirty || m_file.isEmpty())
        return true;
    if (m_lines.empty()) {
        if (QFile::exists(m_file) && !QFile::remove(m_file)) {
            if (error)
                *error = QStringLiteral("cannot delete %1").arg(m_file);
            return false;
        }
        m_dirty = false;
        return true;
    }
    QByteArray bytes;
    for (const std::string& line : m_lines) {
        bytes.append(line.data(), static_cast<qsizetype>(line.size()));
        bytes.append("\r\n");
    }
    if (!platform::WriteFileAtomically(m_file, bytes, 0600, error))
        return false;
    m_dirty = false;
    return true;
}

} // namespace tarvo::engine
