// The state texts and objects the receiver's core tests share.
#pragma once

#include "receiver/LanguageTexts.h"

#include "tests/support/FileTestUtil.h" // readable QStrings in failures

#include "codec/Common.h"

#include <QString>

#include <string>

namespace tarvo::receiver::testsupport {

// The language table as the window reads it: each key's text is the key in brackets,
// so a test sees which key a text came from.
inline QString BracketText(const QString& key)
{
    return QLatin1Char('[') + key + QLatin1Char(']');
}

inline TStatusTexts Texts()
{
    return ReadStatusTexts(BracketText);
}

inline codec::TMyObject Object(const std::string& id, std::int32_t state, const std::string& imei = {})
{
    codec::TMyObject o;
    o.ObjectID = id;
    o.State = state;
    o.DeviceIMEI = imei;
    return o;
}

} // namespace tarvo::receiver::testsupport
