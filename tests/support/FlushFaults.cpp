/*
 * Makes fsync and fdatasync of one chosen file fail with EIO inside a child process. The
 * constructor makes a datagram socket pair. ChildSetup's function runs in the child between fork
 * and exec; it installs a seccomp filter with user notification and sends the listener descriptor,
 * or the errno, to the parent. Attach, called after the child starts, receives it and starts
 * Answer on a thread, which resolves each trapped flush's descriptor through /proc and fails or
 * continues it. FailFlushesOf may change the chosen file at any time.
 */
#include "tests/support/FlushFaults.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::testsupport {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0; // no flush is put under notification: Attach() fails
#endif

// fsync and fdatasync go to the answering process; every other call goes through.
sock_filter g_filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
};

// The file a descriptor of process `pid` stands for.
std::string PathOf(std::uint32_t pid, std::uint64_t fd)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // A failed readlink yields an empty path, which never matches because Answer fails only for a
    // non-empty m_failing.
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

TFlushFaults::TFlushFaults()
{
    int ends[2] = {-1, -1};
    // Datagrams keep the one message, an int plus an optional descriptor, whole. On failure both
    // ends stay -1 and Attach reports it.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0) {
        m_parentEnd = ends[0];
        m_childEnd = ends[1];
    }
}

TFlushFaults::~TFlushFaults()
{
    // Answer polls with a 100 ms timeout, so it sees m_stop soon after. Descriptors are closed
    // only once the thread has ended.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (const int fd : {m_parentEnd, m_childEnd, m_listener}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::function<void()> TFlushFaults::ChildSetup()
{
    // Between fork and exec: system calls only, no allocation. The descriptor, or why there
    // is none, goes to the parent; the child's own copy is closed before exec.
    return [this] {
        int failure = 0;
        int listener = -1;
        sock_fprog program{static_cast<unsigned short>(sizeof g_filter / sizeof g_filter[0]), g_filter};
        // ENOSYS is sent to the parent as the reason when the architecture is unknown.
        if (kArch == 0)
            failure = ENOSYS;
        else if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            failure = errno;
        else if ((listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                        SECCOMP_FILTER_FLAG_NEW_LISTENER, &program))) < 0)
            failure = errno;
        iovec data{&failure, sizeof failure};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // The failure int is always sent; the descriptor is attached only when the filter gave
        // one.
        if (listener >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
        }
        ::sendmsg(m_childEnd, &message, MSG_NOSIGNAL);
        if (listener >= 0)
            ::close(listener);
    };
}

bool TFlushFaults::Attach(int timeoutMs)
{
    pollfd ready{m_parentEnd, POLLIN, 0};
    if (m_parentEnd < 0 || ::poll(&ready, 1, timeoutMs) != 1) {
        m_whyNot = QStringLiteral("the child did not say whether its flushes can be answered");
        return false;
    }
    int failure = 0;
    iovec data{&failure, sizeof failure};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC keeps the received listener from being inherited by processes this one
    // starts later.
    if (::recvmsg(m_parentEnd, &message, MSG_CMSG_CLOEXEC) < 0) {
        m_whyNot = QStringLiteral("recvmsg: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&m_listener, CMSG_DATA(header), sizeof m_listener);
    }
    // With no descriptor received, failure holds the child's errno.
    if (m_listener < 0) {
        m_whyNot = QStringLiteral("seccomp's user notification cannot be had: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    m_thread = std::thread([this] { Answer(); });
    return true;
}

void TFlushFaults::FailFlushesOf(const QString& path)
{
    // The canonical path matches the resolved /proc link target. A file that does not exist yields
    // an empty path, which fails nothing, as an empty argument does.
    const std::string canonical = path.isEmpty() ? std::string()
                                                 : QFile::encodeName(QFileInfo(path).canonicalFilePath()).toStdString();
    // The lock guards m_failing against the Answer thread's reads.
    const std::lock_guard lock(m_mutex);
    m_failing = canonical;
}

void TFlushFaults::Answer()
{
    while (!m_stop) {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1)
            continue;
        // Readiness without POLLIN (a hangup) means no process remains under the filter, so the
        // thread ends.
        if ((ready.revents & POLLIN) == 0)
            return; // no process is left under the filter
        seccomp_notif request{};
        if (::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue; // the caller went away meanwhile
        seccomp_notif_resp response{};
        response.id = request.id;
        // For both trapped calls, the first argument is the descriptor being flushed.
        const std::string path = PathOf(request.pid, request.data.args[0]);
        bool fail = false;
        {
            const std::lock_guard lock(m_mutex);
            fail = !m_failing.empty() && path == m_failing;
        }
        if (fail) {
            response.error = -EIO;
            ++m_failed;
        } else {
            // CONTINUE lets the kernel run the real flush. Every request gets a response, so the
            // caller never stays blocked.
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        ::ioctl(m_listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
}

} // namespace tarvo::testsupport
