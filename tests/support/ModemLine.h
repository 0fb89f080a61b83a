// The far side of a serial line, as a modem sees it: a pseudo-terminal master whose slave
// the receiver opens as its modem port.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace tarvo::testsupport {

class TModemLine {
public:
    TModemLine()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(m_master);
        ::unlockpt(m_master);
        m_name = ::ptsname(m_master);
    }
    ~TModemLine() { ::close(m_master); }
    TModemLine(const TModemLine&) = delete;
    TModemLine& operator=(const TModemLine&) = delete;

    QString Name() const { return QString::fromStdString(m_name); }
    int Fd() const { return m_master; }
    void Write(const QByteArray& bytes) { [[maybe_unused]] auto n = ::write(m_master, bytes.constData(), bytes.size()); }
    // What is waiting on the line now.
    QByteArray ReadNow()
    {
        QByteArray bytes;
        pollfd p{m_master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char chunk[512];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            bytes.append(chunk, n);
        }
        return bytes;
    }
    // What the receiver wrote within the time.
    QByteArray Read(int waitMs = 300)
    {
        QTest::qWait(waitMs);
        return ReadNow();
    }

private:
    int m_master = -1;
    std::string m_name;
};

} // namespace tarvo::testsupport
