// Unit CommandHandler: routes texts of the form "NAME<separator>parameters" to callbacks
// registered by name. Names are kept sorted and matched without regard to case; a text
// with no separator may also match a registered name as its prefix (with regard to case).
// Owned by its window; window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace tarvo::receiver {

// The callbacks of one name; the first one set of list, call and text is used.
struct TCommandData {
    std::function<void(const QStringList& parameters)> OnList;
    std::function<void()> OnCall;
    std::function<void(const QString& parameters)> OnText;

    bool HasListCallback() const { return static_cast<bool>(OnList); }
    // Splits the parameters at `separator` (field split) and calls OnList, when set.
    void CallWithList(const QString& parameters, QChar separator) const;
};

class TCommandHandler {
public:
    // Both separators "_".
    TCommandHandler();
    TCommandHandler(QChar nameSeparator, QChar paramSeparator);
    // The parameter separator stays "_".
    static TCommandHandler CreateWithNameSeparator(QChar nameSeparator);

    // A name already registered keeps its first callbacks.
    void AddCommand(const QString& name, std::function<void(const QString&)> onText);
    void AddCommand(const QString& name, TCommandData data);
    void SetOnUnknownCommand(std::function<void(const QString& text)> onUnknown)
    {
        m_onUnknownCommand = std::move(onUnknown);
    }

    // True when a registered name took the text (even one without a callback); otherwise
    // the unknown-command callback gets the whole text.
    bool Execute(const QString& text) const;

private:
    std::vector<std::pair<QString, TCommandData>> m_commands; // sorted without regard to case
    std::function<void(const QString&)> m_onUnknownCommand;
    QChar m_nameSeparator;
    QChar m_paramSeparator;
};

} // namespace tarvo::receiver
