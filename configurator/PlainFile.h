// Whole-file reads and atomic replacement for the configurator's file formats, in plain
// C++ over POSIX (the formats live in a library without Qt), and the line rules the
// formats share. A replaced file is never seen half-written: the bytes go to a temporary
// file beside it, which is flushed and then renamed over it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::configurator {

// The whole file as bytes; false, with the path and the system's reason, when it cannot
// be opened or read. A file of more than `maxSize` bytes is refused, with its size and the
// limit, before it is read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr,
                   std::size_t maxSize = std::string::npos);

// Replaces (or creates) the file with `bytes`. A new file gets the usual mode under the
// umask; a replaced one keeps its mode. False, with the step, the path and the reason,
// when any step fails; the previous file is then untouched and no temporary file is left.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Lines ended by LF, a CR before the LF dropped; a last line without LF counts, an empty
// text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

// Without blanks and control characters (bytes up to 0x20) at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;

} // namespace tarvo::configurator
