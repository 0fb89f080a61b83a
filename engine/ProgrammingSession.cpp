/*
 * Drives one GPRS programming exchange on a single bound connection of the device listeners. Bind
 * stores the frames and the done callback and writes Start. Read takes whole answers from the
 * host's unread bytes through TModuleAnswers and hands each to Answered, which sets Ready after
 * "READY" or ends the exchange through Finish. Finish moves the binding out before calling done,
 * so done sees nothing bound and may Bind again; End and a later Bind drop a binding without
 * calling done.
 */
#include "engine/ProgrammingSession.h"

#include <QLoggingCategory>

#include <utility>

// The session is the listeners' protocol on one of their connections: it logs as they do.
Q_DECLARE_LOGGING_CATEGORY(lcListeners)

namespace tarvo::engine {

// The connection bound for GPRS programming, and how far its exchange is.
struct TProgrammingSession::TBinding {
    codec::TConnectionId Connection = codec::kNoConnection;
    codec::TProgrammingFrames Frames;
    codec::TProgrammingDone Done;
    codec::TModuleAnswers Answers;
    bool Ready = false; // the module answered "READY" and was sent the record
};

TProgrammingSession::TProgrammingSession(IProgrammingHost& host) : m_host(host) {}

TProgrammingSession::~TProgrammingSession() = default;

bool TProgrammingSession::Bind(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                               codec::TProgrammingDone done)
{
    // Any earlier binding is destroyed here, its done never called.
    m_binding = std::make_unique<TBinding>();
    m_binding->Connection = connection;
    m_binding->Frames = std::move(frames);
    m_binding->Done = std::move(done);
    if (!Write(m_binding->Frames.Start)) {
        // Dropped on a failed Start write so Connection() reports kNoConnection and IsBound is
        // false for the caller.
        m_binding.reset();
        return false;
    }
    return true;
}

bool TProgrammingSession::Write(std::string_view text)
{
    if (!m_binding)
        return false;
    return m_host.Write(m_binding->Connection, codec::TByteArray(text.begin(), text.end()));
}

void TProgrammingSession::End()
{
    m_binding.reset();
}

codec::TConnectionId TProgrammingSession::Connection() const
{
    return m_binding ? m_binding->Connection : codec::kNoConnection;
}

bool TProgrammingSession::IsBound(codec::TConnectionId connection) const
{
    return m_binding && m_binding->Connection == connection;
}

void TProgrammingSession::Read(codec::TConnectionId connection)
{
    // Rechecked on every pass because Answered may finish the exchange; if done bound the same
    // connection again, the loop goes on with the new binding's answers.
    while (IsBound(connection)) {
        QByteArray* buffer = m_host.Unread(connection);
        // A null buffer means the connection is gone; an empty one means waiting for more bytes.
        if (!buffer || buffer->isEmpty())
            return;
        codec::TModuleAnswers::TTaken taken =
            m_binding->Answers.Take(std::string_view(buffer->constData(), static_cast<std::size_t>(buffer->size())));
        // Only the bytes Take consumed are removed; the rest stays in the buffer for the
        // listeners' frame reading.
        buffer->remove(0, static_cast<qsizetype>(taken.Bytes));
        if (taken.Overlong) {
            qCWarning(lcListeners).noquote() << "the module at" << m_host.PeerIP(connection).c_str()
                                             << "sent more than" << codec::kMaxModuleAnswer
                                             << "bytes without ending its answer; programming ends";
            buffer->clear(); // the rest of that text is no frame either
            Finish(codec::TProgrammingResult::Refused);
            return;
        }
        // No whole answer in the buffer yet: wait for the next Read.
        if (!taken.Answer)
            return;
        Answered(*taken.Answer);
    }
}

void TProgrammingSession::Closed(codec::TConnectionId connection)
{
    if (IsBound(connection))
        Finish(codec::TProgrammingResult::Dropped);
}

void TProgrammingSession::Answered(const std::string& answer)
{
    const codec::TModuleWord word = codec::AnswerWord(answer);
    // The first answer must be "READY"; anything else ends the exchange Refused without writing
    // the Record frame.
    if (!m_binding->Ready) {
        if (word != codec::TModuleWord::Ready) {
            Finish(codec::TProgrammingResult::Refused);
            return;
        }
        m_binding->Ready = true;
        Write(m_binding->Frames.Record); // a failed write closes the connection: Dropped
        return;
    }
    // After the Record was sent, "OK" means the module took it.
    if (word == codec::TModuleWord::Ok) {
        Finish(codec::TProgrammingResult::Written);
        return;
    }
    if (!codec::IsParameterRecord(answer)) {
        Finish(codec::TProgrammingResult::Rejected);
        return;
    }
    // Both serial numbers are optional values, so a number present on only one side counts as a
    // mismatch.
    const auto asked = codec::SerialNumberOf(m_binding->Frames.Start);
    if (const auto answered = codec::SerialNumberOf(answer); answered != asked) {
        qCWarning(lcListeners).noquote()
            << "the module at" << m_host.PeerIP(m_binding->Connection).c_str() << "answered with the record of"
            << (answered ? "serial number \"" + *answered + "\"" : std::string("no serial number")).c_str()
            << "where" << ("\"" + asked.value_or(std::string()) + "\"").c_str()
            << "was asked for; not acknowledged, not taken";
        Finish(codec::TProgrammingResult::Rejected);
        return;
    }
    // Written before Finish because Finish drops the binding, after which Write returns false.
    Write(m_binding->Frames.Acknowledgement);
    Finish(codec::TProgrammingResult::Record, answer);
}

void TProgrammingSession::Finish(codec::TProgrammingResult result, const std::string& record)
{
    // m_binding is null while done runs, and `ended` keeps the TBinding, and the callback itself,
    // alive until done returns; callers only reach here with a binding.
    const std::unique_ptr<TBinding> ended = std::move(m_binding);
    if (ended->Done)
        ended->Done(result, record);
}

} // namespace tarvo::engine
