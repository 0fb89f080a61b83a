// Firmware files for the configurator's tests, as the maker's tool writes them: a version
// line, then whole 520-byte packets as hexadecimal pairs.
#pragma once

#include "configurator/FirmwareFile.h"
#include "tests/support/FileTestUtil.h"

#include <QByteArray>
#include <QString>

namespace tarvo::testsupport {

// A firmware file of `packets` whole packets at `path`; its path.
inline QString WriteFirmwareFile(const QString& path, int packets)
{
    QByteArray text = "01.30\r\n";
    for (int i = 0; i < packets * static_cast<int>(configurator::kFirmwarePacketSize); ++i)
        text += QByteArray::number((i * 7 + i / 520) & 0xFF, 16).rightJustified(2, '0').toUpper() + ' ';
    WriteBytes(path, text + "\r\n");
    return path;
}

} // namespace tarvo::testsupport
