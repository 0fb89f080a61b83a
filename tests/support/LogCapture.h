// Captures the log messages of the categories under a prefix ("tarvo.registry") for a
// scope, from any thread; other messages pass on to the handler installed before. One
// capture at a time.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <utility>

namespace tarvo::testsupport {

class TLogCapture {
public:
    explicit TLogCapture(QString categoryPrefix) : m_prefix(std::move(categoryPrefix))
    {
        Active() = this;
        m_previous = qInstallMessageHandler(&Handle);
    }
    ~TLogCapture()
    {
        qInstallMessageHandler(m_previous);
        Active() = nullptr;
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // The messages so far, oldest first; Take() empties the record.
    QStringList Messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    QStringList Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_messages, {});
    }

private:
    static TLogCapture*& Active()
    {
        static TLogCapture* active = nullptr;
        return active;
    }

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        TLogCapture* self = Active();
        if (self && context.category && QString::fromLatin1(context.category).startsWith(self->m_prefix)) {
            const std::lock_guard lock(self->m_mutex);
            self->m_messages << message;
        } else if (self && self->m_previous) {
            self->m_previous(type, context, message);
        }
    }

    QString m_prefix;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

} // namespace tarvo::testsupport
