// The one owner of a file descriptor: it closes the descriptor when it goes, so no path
// leaks one, and it moves but never copies, so no descriptor is closed twice. A close
// that reports a failure has still let the descriptor go (Linux frees it first), so the
// owner never tries again.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarvo::platform {

class TUniqueFd {
public:
    TUniqueFd() = default;
    // Takes `fd`; a negative one (a failed open) is no descriptor.
    explicit TUniqueFd(int fd) noexcept : m_fd(fd) {}
    ~TUniqueFd() { Close(); }

    TUniqueFd(TUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    [[nodiscard]] int Release() noexcept { return std::exchange(m_fd, -1); }

    // Closes the descriptor now; false, with the errno, when the system reports a failure.
    // An interrupted close counts as done: the descriptor is gone either way.
    bool Close(int* error = nullptr) noexcept
    {
        const int fd = std::exchange(m_fd, -1);
        if (fd < 0 || ::close(fd) == 0 || errno == EINTR)
            return true;
        if (error)
            *error = errno;
        return false;
    }

private:
    int m_fd = -1;
};

} // namespace tarvo::platform
