// A private mount namespace, held by a process of its own, in which a test mounts a file
// system over a folder that nobody else sees: a small tmpfs for a disk that fills up, or an
// ext4 image on a loop device for a power cut. The service joins it (Enter(), between fork
// and exec); the test reaches the folder through Path(). The namespace, and whatever is
// mounted in it, goes with the holder, also when the test process dies.
// Needs root and util-linux (unshare, nsenter, mount); Usable() says whether it could be
// made, WhyNot() why not.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarvo::testsupport {

class TMountSpace {
public:
    TMountSpace();
    ~TMountSpace();
    TMountSpace(const TMountSpace&) = delete;
    TMountSpace& operator=(const TMountSpace&) = delete;

    bool Usable() const { return m_fd >= 0; }
    const QString& WhyNot() const { return m_whyNot; }

    // A tmpfs of `size` ("2m") over `folder`, mode 0700.
    bool MountTmpfs(const QString& folder, const QString& size);
    // A new ext4 file system in the image file `image` over `folder`. Its journal commits
    // only when a flush asks for it, so that what was written and not flushed stays out of
    // the image for minutes, as it stays out of a disk until the system writes it back.
    bool MountImage(const QString& image, int megabytes, const QString& folder);
    // A power cut: the image as it is now, without what only the system's memory holds, is
    // copied and mounted in place of the file system over `folder`, its journal played
    // back. Every process that wrote there must have ended first (killed, not stopped).
    bool PowerCut(const QString& folder);

    // `path` (absolute) as this process reaches it: inside the namespace.
    QString Path(const QString& path) const;
    // Enters the namespace; for a child process, between fork and exec.
    std::function<void()> Enter() const;

private:
    // Runs `command` inside the namespace; false, with its output in WhyNot(), unless it
    // ends with 0.
    bool Run(const QStringList& command);

    QProcess m_holder;
    int m_fd = -1;
    QString m_image;
    int m_cuts = 0;
    QString m_whyNot;
};

} // namespace tarvo::testsupport
