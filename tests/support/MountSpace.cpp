/*
 * Sets up a private mount namespace by starting `unshare --mount --propagation private sleep
 * infinity` as a holder process. The constructor waits until the holder's /proc ns/mnt link
 * differs from this process's own, then keeps a descriptor open on it. Every mount and copy runs
 * inside the namespace through `nsenter --target <holder pid> --mount`. Children join the
 * namespace with setns on that descriptor, and the test reaches its files through the holder's
 * /proc root. m_image follows the latest image, so each power cut copies the one that is mounted
 * now.
 */
#include "tests/support/MountSpace.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarvo::testsupport {

namespace {

// "mnt:[<inode>]", which names the mount namespace of the process.
QByteArray Namespace(const QString& process)
{
    // readlink writes no terminating zero, so the array is one byte larger than the limit and the
    // result is built from the returned length n. A failed read, for instance of a process that
    // has ended, gives an empty array.
    char target[64] = {};
    const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/%1/ns/mnt").arg(process)).constData(), target,
                                 sizeof target - 1);
    return n > 0 ? QByteArray(target, static_cast<qsizetype>(n)) : QByteArray();
}

} // namespace

TMountSpace::TMountSpace()
{
    // Without root it returns at once, with m_fd still -1, so Usable() is false and WhyNot() gives
    // the reason.
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("making a mount namespace needs root");
        return;
    }
    // The holder ends with this process, however it ends.
    m_holder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Merged channels let the readAll below report whatever unshare printed on either stream.
    m_holder.setProcessChannelMode(QProcess::MergedChannels);
    m_holder.start(QStringLiteral("unshare"), {"--mount", "--propagation", "private", "sleep", "infinity"});
    if (!m_holder.waitForStarted(10000)) {
        m_whyNot = QStringLiteral("unshare cannot be started: %1").arg(m_holder.errorString());
        return;
    }
    const QString pid = QString::number(m_holder.processId());
    // Polls up to 500 times, 10 ms apart, for about 5 s in all, and stops early when the holder
    // ends.
    for (int i = 0; i < 500 && m_holder.state() == QProcess::Running; ++i) {
        const QByteArray space = Namespace(pid);
        // Until unshare has made its namespace, the holder still shares this process's one and
        // both links read the same. An empty link means the holder's /proc entry could not be
        // read.
        if (!space.isEmpty() && space != Namespace(QStringLiteral("self"))) {
            m_fd = ::open(QFile::encodeName(QStringLiteral("/proc/%1/ns/mnt").arg(pid)).constData(),
                          O_RDONLY | O_CLOEXEC);
            break;
        }
        QThread::msleep(10);
    }
    // The loop ran out or the holder ended, so m_fd stays -1 and the holder's output becomes the
    // reason.
    if (m_fd < 0)
        m_whyNot = QStringLiteral("no mount namespace could be made: %1")
                       .arg(QString::fromLocal8Bit(m_holder.readAll()).trimmed());
}

TMountSpace::~TMountSpace()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Killing the holder drops the namespace, and whatever is mounted in it, unless another
    // process is still inside.
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished(10000);
    }
}

bool TMountSpace::Run(const QStringList& command)
{
    if (!Usable())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nsenter"),
                  QStringList{"--target", QString::number(m_holder.processId()), "--mount", "--"} + command);
    // A command that runs longer than 60 s counts as failed, with "did not end" as its reason.
    const bool ended = process.waitForFinished(60000);
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    m_whyNot = QStringLiteral("%1: %2").arg(command.join(' '),
                                            ended ? QString::fromLocal8Bit(process.readAll()).trimmed()
                                                  : QStringLiteral("did not end"));
    return false;
}

bool TMountSpace::MountTmpfs(const QString& folder, const QString& size)
{
    return Run({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tarvo-test", folder});
}

bool TMountSpace::MountImage(const QString& image, int megabytes, const QString& folder)
{
    QFile file(image);
    // The shift is done in qint64 so large sizes do not overflow int: 64 megabytes give 67108864
    // bytes.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{megabytes} << 20)) {
        m_whyNot = QStringLiteral("cannot make %1: %2").arg(image, file.errorString());
        return false;
    }
    file.close();
    m_image = image;
    return Run({"mkfs.ext4", "-q", "-F", image}) && Run({"mount", "-o", "loop,commit=300", image, folder});
}

bool TMountSpace::PowerCut(const QString& folder)
{
    // Names grow with each cut: a first cut of "/t/disk.img" gives "/t/disk.img.cut1", and a
    // second gives "/t/disk.img.cut1.cut2".
    const QString cut = QStringLiteral("%1.cut%2").arg(m_image).arg(++m_cuts);
    // What the loop device has written is in the image; what the file system above it
    // holds only in memory is not, and goes with the unmount into the old image (once the
    // system has let go of the ended processes' files: lazily).
    if (!Run({"cp", "--sparse=always", m_image, cut}) || !Run({"umount", "--lazy", folder}) ||
        !Run({"mount", "-o", "loop,commit=300", cut, folder}))
        return false;
    // Only after all three commands succeed does the copy become the image the next cut starts
    // from.
    m_image = cut;
    return true;
}

QString TMountSpace::Path(const QString& path) const
{
    // For holder pid 4242 and "/data", the result is "/proc/4242/root/data".
    return QStringLiteral("/proc/%1/root%2").arg(m_holder.processId()).arg(path);
}

std::function<void()> TMountSpace::Enter() const
{
    // The descriptor is copied into the closure so it does not read this object. The setns result
    // is not checked.
    const int fd = m_fd;
    return [fd] { ::setns(fd, CLONE_NEWNS); };
}

} // namespace tarvo::testsupport
