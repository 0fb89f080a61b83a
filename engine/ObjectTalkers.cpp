/*
 * Keeps, for each object number, the link window its device frames go to. A window that configures
 * the object owns it until EndConfiguring, ObjectGone, AllObjectsGone or WindowGone. Otherwise the
 * last window whose bytes went to it hears it for kAnswerWaitMs. No object is ever in both maps at
 * once: BeginConfiguring drops its last-sender entry, and BytesSent records none while it is
 * configured. Refusal and RefusalOfRemoveAll only read the maps and log refusals, while the
 * removal and window-end calls clear entries and report whose configuration ended.
 */
#include "engine/ObjectTalkers.h"

#include "engine/MessageProcessing.h"
#include "link/LinkFields.h"

Q_LOGGING_CATEGORY(lcConfiguration, "tarvo.configuration")

namespace tarvo::engine {

using link::TLinkConnection;

namespace {

// Shared by every path that drops a configured object, so each leaving is logged in one form.
void LogLeaves(const std::string& objectId, const char* why)
{
    qCInfo(lcConfiguration).noquote()
        << QStringLiteral("object %1 leaves configuration: %2").arg(ObjectNumberHex(objectId), QLatin1String(why));
}

} // namespace

bool TObjectTalkers::ConfiguredElsewhere(const std::string& objectId, TLinkConnection window) const
{
    const auto it = m_configuring.find(objectId);
    // The same window, or no window at all, does not count as elsewhere, so a window is never
    // refused its own object.
    return it != m_configuring.end() && it->second != window;
}

std::optional<QString> TObjectTalkers::Refusal(TObjectRequest request, const std::string& objectId,
                                               TLinkConnection window) const
{
    if (!ConfiguredElsewhere(objectId, window))
        return std::nullopt;
    const QString number = ObjectNumberHex(objectId);
    // The command only names the request in the log. For EndConfiguring the text stays empty, so
    // the caller gets a refusal with nothing to tell.
    const char* command = "";
    QString text;
    switch (request) {
    case TObjectRequest::Configure:
        command = "\"SetConf=\"";
        text = link::linkfields::ConfiguredElsewhereText(number);
        break;
    case TObjectRequest::EndConfiguring: // the window that configures it ends it itself
        command = "\"SetGPRS=\"";
        break;
    case TObjectRequest::Remove:
        command = "\"RemoveObject=\"";
        text = link::linkfields::RemovalRefusedText(number);
        break;
    case TObjectRequest::RemoveAll:
        command = "\"RemoveAllObjects\"";
        text = link::linkfields::RemovalRefusedText(number);
        break;
    }
    qCInfo(lcConfiguration).noquote() << QStringLiteral("%1 for object %2 refused: another window configures it")
                                             .arg(QLatin1String(command), number);
    return text;
}

std::optional<QString> TObjectTalkers::RefusalOfRemoveAll(TLinkConnection window) const
{
    // Visits objects in std::map order of their decimal texts compared as strings ("10" before
    // "9"); the first one another window configures gives the refusal and names that object.
    for (const auto& [objectId, configuring] : m_configuring) {
        if (auto refusal = Refusal(TObjectRequest::RemoveAll, objectId, window))
            return refusal;
    }
    return std::nullopt;
}

void TObjectTalkers::BeginConfiguring(const std::string& objectId, TLinkConnection window)
{
    m_configuring[objectId] = window;
    m_lastSender.erase(objectId);
}

void TObjectTalkers::EndConfiguring(const std::string& objectId)
{
    m_configuring.erase(objectId);
}

void TObjectTalkers::BytesSent(const std::string& objectId, TLinkConnection window, std::int64_t nowMs)
{
    // Bytes sent while another window configures the object leave no last sender, so after
    // configuration ends nobody hears it until bytes go to it again.
    if (m_configuring.count(objectId) == 0)
        m_lastSender[objectId] = {window, nowMs};
}

std::optional<TLinkConnection> TObjectTalkers::Talker(const std::string& objectId, std::int64_t nowMs) const
{
    if (const auto it = m_configuring.find(objectId); it != m_configuring.end())
        return it->second;
    const auto it = m_lastSender.find(objectId);
    // With bytes sent at 1000 and kAnswerWaitMs 30000, a call at 31000 (difference 30000, not
    // greater) still returns the sender; one at 31001 returns none.
    if (it == m_lastSender.end() || nowMs - it->second.AtMs > kAnswerWaitMs)
        return std::nullopt;
    return it->second.Window;
}

std::optional<TLinkConnection> TObjectTalkers::ObjectGone(const std::string& objectId)
{
    m_lastSender.erase(objectId);
    const auto it = m_configuring.find(objectId);
    if (it == m_configuring.end())
        return std::nullopt;
    const TLinkConnection window = it->second;
    m_configuring.erase(it);
    LogLeaves(objectId, "it was removed");
    return window;
}

std::vector<std::pair<std::string, TLinkConnection>> TObjectTalkers::AllObjectsGone()
{
    // Copied before the maps are cleared so the caller still learns each object and its window, in
    // object-text order.
    std::vector<std::pair<std::string, TLinkConnection>> configured(m_configuring.begin(), m_configuring.end());
    for (const auto& [objectId, window] : configured)
        LogLeaves(objectId, "it was removed");
    m_configuring.clear();
    m_lastSender.clear();
    return configured;
}

std::vector<std::string> TObjectTalkers::WindowGone(TLinkConnection window)
{
    std::erase_if(m_lastSender, [window](const auto& entry) { return entry.second.Window == window; });
    std::vector<std::string> configured;
    // Erasing while iterating: erase returns the next iterator, so the loop only advances by hand
    // on entries it keeps.
    for (auto it = m_configuring.begin(); it != m_configuring.end();) {
        if (it->second != window) {
            ++it;
            continue;
        }
        configured.push_back(it->first);
        it = m_configuring.erase(it);
        LogLeaves(configured.back(), "the panel that configured it is gone");
    }
    return configured;
}

} // namespace tarvo::engine
