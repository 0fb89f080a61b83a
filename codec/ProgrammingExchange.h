// The GPRS programming exchange with a communicator module over its device TCP connection,
// as far as it is plain text: the module's answers read from the byte stream, and what an
// answer says. A module answers in text lines: each line ends at LF (a CR before the LF is
// not part of it), and an answer is its lines, each followed by LF, up to an empty line.
// The exchange itself (which connection, what is sent when) is the device listeners' work;
// the programmer window takes the results. Plain C++ without Qt.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::codec {

// The longest answer taken: a parameter record of all its fields is under 700 bytes. A
// peer that sends more without ending its answer is no module answering.
constexpr std::size_t kMaxModuleAnswer = 2048;

// How an exchange ended, as the programmer is told.
enum class TProgrammingResult {
    Written,  // the module took the record and answered "OK"
    Record,   // the module answered with a parameter record of the serial number asked for,
              // which was acknowledged "OK"
    Refused,  // the module's first answer was not "READY", or an answer ran past kMaxModuleAnswer
    Rejected, // the module answered the record with an error (neither "OK" nor a record of the
              // serial number asked for); not acknowledged
    Dropped,  // the connection closed before the exchange ended
};

// What an exchange sends the module. The frames hold the module's password: they are
// written to its connection and nowhere else, never to a log.
struct TProgrammingFrames {
    std::string Start;           // the programming frame that asks the module for a record
    std::string Record;          // the parameter record, sent once the module is "READY"
    std::string Acknowledgement; // the programming frame "OK", for a record the module answers with
};
// How the exchange ended; `record` holds the module's parameter record for Record.
using TProgrammingDone = std::function<void(TProgrammingResult result, const std::string& record)>;

// Reads answers from the stream, in pieces as they come.
class TModuleAnswers {
public:
    struct TTaken {
        std::size_t Bytes = 0;             // bytes of the input used
        std::optional<std::string> Answer; // an answer that ended within them
        bool Overlong = false;             // the answer ran past kMaxModuleAnswer
    };
    // Takes bytes up to the end of the next answer, or all of them when none ends in them;
    // an empty line with no line before it ends nothing. After an overlong answer nothing
    // more is taken.
    TTaken Take(std::string_view bytes);

private:
    std::string m_answer; // the lines of the answer so far, each followed by LF
    std::string m_line;   // the line not yet ended
    bool m_overlong = false;
};

// What an answer carries after its first LF and "98": the module's word.
enum class TModuleWord {
    Ready, // "READY": the module waits for the record
    Ok,    // "OK": the module took what it was sent
    Other, // anything else, a parameter record among them
};
TModuleWord AnswerWord(std::string_view answer);

// Whether an answer is a parameter record of the module's own: STX, then only field lines,
// each a two-digit id "00" to "17" and its value. An error answer is a programming frame
// (it carries "98" and a word), or text of no record's form; acknowledging it would tell
// the module its error was a record the receiver took.
bool IsParameterRecord(std::string_view answer);

// The serial number a programming frame or a parameter record carries: the value of its
// last field "17" (the one a record read in order leaves); none without one. A record of
// another serial number than the frame that asked for it belongs to another module:
// acknowledging it would tell the module the receiver took it, and showing it would make
// every later write carry the wrong serial number.
std::optional<std::string> SerialNumberOf(std::string_view message);

} // namespace tarvo::codec
