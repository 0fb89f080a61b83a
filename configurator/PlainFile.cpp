/*
 * Reads and replaces whole files with POSIX calls and splits their text into lines. ReadWholeFile
 * reads a file in 64 KiB chunks. It refuses a regular file by its stat size before reading, and
 * any other file once the bytes read pass the limit. ReplaceFile writes a hidden temporary file
 * beside the target, gives it the old mode, flushes it and renames it over the target, and removes
 * the temporary on every failure after creating it. SplitLines and TrimBlanks return views into
 * the caller's text, so those views live only as long as that text.
 */
#include "configurator/PlainFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::configurator {

namespace {

// Takes the errno value the caller saved before any later call could change it; returns false so
// each caller can return it directly.
bool Fail(std::string* error, std::string_view what, const std::string& path, int osError)
{
    if (error)
        *error = std::string(what) + " " + path + ": " + std::strerror(osError);
    return false;
}

// A write may take only part of the bytes, so it loops; an interrupted call is retried, and any
// other failure leaves the file partly written.
bool WriteAll(int fd, std::string_view bytes, int* osError)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *osError = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// "dir/x.zst" gives "dir", "/x.zst" gives "/", "x.zst" gives ".".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error, std::size_t maxSize)
{
    // Cleared first so that every failure return leaves bytes empty.
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cannot open", path, errno);
    // The loop may already have filled bytes, so they are emptied along with closing the
    // descriptor.
    const auto tooBig = [&](const std::string& size) {
        ::close(fd);
        bytes.clear();
        if (error)
            *error = "cannot read " + path + ": " + size + " bytes, more than the " + std::to_string(maxSize) +
                     " bytes such a file can hold";
        return false;
    };
    // Refused by its size, unread; a file without one (a pipe, a device) by what it gives.
    struct stat info {};
    // A failed fstat is no error: the read loop then judges the size.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > maxSize)
        return tooBig(std::to_string(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int failure = errno;
            ::close(fd);
            bytes.clear();
            return Fail(error, "cannot read", path, failure);
        }
        // A subtraction stays in range because bytes never exceeds maxSize: with maxSize 100, 90
        // bytes held and 20 read, 20 > 10 refuses with "at least 110".
        if (static_cast<std::size_t>(n) > maxSize - bytes.size())
            return tooBig("at least " + std::to_string(bytes.size() + static_cast<std::size_t>(n)));
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error)
{
    if (path.empty())
        return Fail(error, "cannot write", path, ENOENT);

    struct stat old {};
    // A failed stat counts as a new file, which keeps 0666 under the umask.
    const bool replacing = ::stat(path.c_str(), &old) == 0;

    // The process id and a counter make the name unique among this machine's writers;
    // O_EXCL refuses anything left over all the same.
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    // "dir/x.zst" gives "dir/.x.zst.tmp-<pid>-<n>", in the same folder, so the rename stays on one
    // file system.
    const std::string temp = FolderOf(path) + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) +
                             ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(error, "cannot create a temporary file for", path, errno);

    const auto discard = [&](std::string_view what, int failure) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(error, what, path, failure);
    };
    int osError = 0;
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0)
        return discard("cannot set the mode of", errno);
    if (!WriteAll(fd, bytes, &osError))
        return discard("cannot write", osError);
    // On disk before the rename, or a crash could leave an empty file in the old one's place.
    if (::fsync(fd) != 0)
        return discard("cannot flush", errno);
    // An EINTR from close counts as closed, and the rename goes ahead.
    if (::close(fd) != 0 && errno != EINTR) {
        const int failure = errno;
        ::unlink(temp.c_str());
        return Fail(error, "cannot write", path, failure);
    }
    // The rename swaps the target in one step, so readers see either the old bytes or the new
    // ones.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temp.c_str());
        return Fail(error, "cannot replace", path, failure);
    }
    // Makes the rename itself durable; the new file is in place either way.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is skipped; the function still succeeds.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // "a\r\nb" gives "a" and "b"; a final LF adds no empty line, but "\n\n" gives two empty lines.
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view text) noexcept
{
    // NUL, tab and CR count as blanks; bytes from 0x80 up are kept.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

} // namespace tarvo::configurator
