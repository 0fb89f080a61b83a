// Decoding of device reports: binary event frames (types 0, 1, 3, 4, 5) and device text
// messages (protocols "01", "03", "05" and the plain record format) into one TMyMessage
// per event record. The decoders keep no state: they depend only on their input and the
// context below, and run on any thread.
#pragma once

#include "codec/Common.h"
#include "codec/FrameHeader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::codec {

struct TDecodeContext {
    // The receiver password: the key of every cipher here. Only a password of exactly
    // six characters can match the password prefix of a type-1 frame or protocol "01".
    // Empty when the receiver has none: reports that need one are then refused, and not
    // logged as bad, as nothing is wrong with them.
    std::string_view Password;
    // Called when a P3 frame of kind 4 names a device whose stored IMEI must be
    // forgotten (decimal object number of its first record).
    std::function<void(const std::string& objectId)> ForgetDeviceIMEI;
    // Receives every text message that is rejected, as it came.
    std::function<void(std::string_view text)> LogBadMessage;
    // Local date-time (days since 30 December 1899) stamped on the records of a
    // type-1 frame.
    double Now = 0;
};

// Whether a report can only be read with the receiver password: binary frames of types
// 1, 3 and 5, and text messages of protocols "01", "03" and "05".
bool NeedsPassword(const TFrameHeader& header) noexcept;
bool NeedsPassword(std::string_view text) noexcept;

// Binary event frame; `payload` holds the bytes after the header, already cut to the
// header's length. True when the report is accepted; `messages` then holds one message
// per record on channel 1 (possibly none), else it is empty. Binary frames are never
// logged.
bool DecodeFrame(const TFrameHeader& header, std::span<const std::uint8_t> payload, const TDecodeContext& context,
                 TMyMessageArray& messages);

// Device text message on channel 1 (UDP) or 2 (SMS, GSM receiver modem). A rejected
// text is handed to the context's log and leaves `messages` empty.
bool DecodeTextMessage(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                       TMyMessageArray& messages);

// Protocol "01", and protocols "03" and "05". They log nothing themselves: the caller,
// DecodeTextMessage, logs what they reject.
bool DecodeHexCIDMessage(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                         TMyMessageArray& messages);
bool DecodeHexP3Message(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                        TMyMessageArray& messages);

TMyMessageArray CIDRecordsToMessages(const TCIDArray& records, std::int32_t channel);
TMyMessageArray P3RecordsToMessages(const TP3MessageArray& records, std::int32_t channel, bool takeInterval,
                                    bool fixedInterval);

// Marks a ping ("760" on channel 1, "750" on channel 2) and reads its interval from the
// zone: "FFF" none (-1), else the zone's value times 10 s (GPRS) or 60 s (GSM), 0 when
// the zone is not hexadecimal.
void ReadPingInterval(TMyMessage& message);

// The record time of a P3 record is not interpreted.
double DecodeRecordTime(std::uint32_t raw) noexcept;

// The CID record held in 8 bytes.
TCIDRecord ReadCIDRecord(std::span<const std::uint8_t, 8> bytes) noexcept;

} // namespace tarvo::codec
