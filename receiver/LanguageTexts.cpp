/*
 * Formats language texts and fills the status texts that the window compares against.
 * FormatLanguageText expands "%s" and "%%" in a single left-to-right pass. ReadStatusTexts looks
 * up each key once through the given look-up, and StateText maps a link state onto one of those
 * texts.
 */
#include "receiver/LanguageTexts.h"

#include "codec/Common.h"

namespace tarvo::receiver {

QString FormatLanguageText(const QString& format, const QStringList& arguments)
{
    QString result;
    result.reserve(format.size());
    qsizetype next = 0;
    // "%s of %s (100%%)" with ["3","5"] gives "3 of 5 (100%)".
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A '%' that is the last character is copied as it stands.
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format[i + 1];
            if (kind == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
            if (kind == QLatin1Char('s') && next < arguments.size()) {
                result += arguments[next++];
                ++i;
                continue;
            }
        }
        // A '%' followed by any other character, or by "s" once the arguments have run out, is
        // copied here, and its following character is copied on the next pass.
        result += c;
    }
    return result;
}

QString TStatusTexts::StateText(int state) const
{
    // Any state besides these four gives an empty text, which leaves the grid's state cell blank.
    switch (state) {
    case codec::kStateLost: return ConnectionLost;
    case codec::kStateGPRS: return WaitingForGPRSmessage;
    case codec::kStateGSM: return WaitingForSMSmessage;
    case codec::kStateConfigMode: return ConfigurationMode;
    }
    return {};
}

TStatusTexts ReadStatusTexts(const TLanguageLookup& text)
{
    const auto t = [&text](const char* key) { return text(QLatin1String(key)); };
    TStatusTexts s;
    s.ConnectionLost = t("ConnectionLost");
    s.WaitingForGPRSmessage = t("WaitingForGPRSmessage");
    s.WaitingForSMSmessage = t("WaitingForSMSmessage");
    s.ConfigurationMode = t("ConfigurationMode");
    s.GPRSstatusActive = t("GPRSstatusActive");
    s.GSMstatusActive = t("GSMstatusActive");
    s.ExternalCOMactive = t("ExternalCOMactive");
    s.ExternalTCPactive = t("ExternalTCPactive");
    s.GPRSstatusInactive = t("GPRSstatusInactive");
    s.GSMstatusInactive = t("GSMstatusInactive");
    s.ExternalCOMinactive = t("ExternalCOMinactive");
    s.ExternalTCPinactive = t("ExternalTCPinactive");
    s.ExternalTCPnotConnected = t("ExternalTCPnotConnected");
    s.EventsInCOM = t("EventsInCOM");
    s.EventsInTCP = t("EventsInTCP");
    // The stored keys keep their original spelling.
    s.SummaryWaitingGPRS = t("SummaryWaitingGRPS");
    s.SummaryWaitingSMS = t("SummaryWaintingSMS");
    s.SummaryLost = t("SummaryLost");
    return s;
}

} // namespace tarvo::receiver
