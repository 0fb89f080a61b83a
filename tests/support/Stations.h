// The monitoring software's end of the forwarding paths, for tests: a serial station on
// the far side of a pseudo-terminal pair and a TCP station on 127.0.0.1. Each runs on a
// thread of its own, splits what it receives into lines at DC4 and answers each line with
// 0x06 as its policy says, and notes when each line came.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::testsupport {

enum class TAckPolicy {
    Each,    // one 0x06 per line
    None,    // a silent station
    Double,  // two 0x06 per line
    Delayed, // one 0x06 per line, after a pause
};

class TStation {
public:
    virtual ~TStation() = default;
    std::vector<std::string> Lines();
    std::size_t LineCount();
    // When each line of Lines() came: the arrival of the bytes that ended it.
    std::vector<std::chrono::steady_clock::time_point> Times();
    void SetPolicy(TAckPolicy policy, int delayMs = 0);

protected:
    // Records the bytes received and returns how many 0x06 bytes to answer.
    std::string Received(const char* bytes, std::size_t count);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::chrono::steady_clock::time_point> m_times;
    std::string m_partial;
    std::atomic<TAckPolicy> m_policy{TAckPolicy::Each};
    std::atomic<int> m_delayMs{0};
};

class TSerialStation : public TStation {
public:
    TSerialStation();
    ~TSerialStation() override;
    // The device path the receiver opens (the pseudo-terminal's slave side).
    const std::string& PortName() const { return m_slaveName; }
    // Writes raw bytes to the receiver.
    void Write(const std::string& bytes);

private:
    void Run();
    int m_master = -1;
    std::string m_slaveName;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class TTcpStation : public TStation {
public:
    // Listens on 127.0.0.1:`port` (0: any free port). Unless `accepting`, it takes no
    // connection until Accept(): the receiver's connection waits in its listen queue.
    explicit TTcpStation(std::uint16_t port = 0, bool accepting = true);
    ~TTcpStation() override;
    std::uint16_t Port() const { return m_port; }
    void Accept() { m_accepting = true; }
    int Connections() const { return m_connections; }
    // Connections the receiver closed.
    int Closed() const { return m_closed; }

private:
    void Run();
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_accepting;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tarvo::testsupport
