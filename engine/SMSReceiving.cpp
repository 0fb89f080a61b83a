/*
 * Talks to an SMS modem over a serial port with AT commands. TComPortHandler splits incoming bytes
 * into CRLF lines and moves its public state fields (State, ListState, WaitingOK, PendingNotice,
 * Lines) as answers arrive. TSMSReceiving runs queued TStep commands one at a time, setting those
 * fields before each write and, after every handled line, checking through OnLineHandled whether
 * the current step is done. A step ends on its awaited answer, on the step timer, or when the port
 * closes; then its After runs and the next step starts. A new-SMS notice that arrives mid-step is
 * delivered once the queue is empty, and ParseSMSList turns a listing into messages and, for
 * kModemOther, storage indices.
 */
#include "engine/SMSReceiving.h"

#include "engine/SerialPort.h"

#include <QLoggingCategory>
#include <QSerialPort>

Q_LOGGING_CATEGORY(lcSMS, "tarvo.smsmodem")

namespace tarvo::engine {

using link::TSerialSettings;

namespace {

const QByteArray kListCommand = QByteArrayLiteral("AT+CMGL=\"ALL\"");

// Rows are picked by DetectedModemType. The first row holds empty commands, so a type that picks
// it makes each set-up step finish at once without sending.
const QByteArray kSetUp[3][4] = {
    {},
    {"AT+CMGF=1", "ATE1", "AT+CSMS=0", "AT+CNMI=0,1,0,0,0"},
    {"AT+CMGF=1", "ATE1", "AT+CSMS=1", "AT+CNMI=1,1,0,0,0"},
};

} // namespace

// ---- the serial side ------------------------------------------------------------------------

TComPortHandler::TComPortHandler(QObject* parent) : QObject(parent) {}

TComPortHandler::~TComPortHandler()
{
    ClosePort();
}

bool TComPortHandler::OpenPort(const TSerialSettings& settings, QString* error)
{
    // Closing first drops any previous port together with its half-received line.
    ClosePort();
    auto* port = new QSerialPort(this);
    QString reason;
    if (!OpenSerialPort(*port, settings, &reason)) {
        if (error)
            *error = reason; // the caller says it
        else
            qCWarning(lcSMS).noquote() << "SMS modem:" << reason;
        // The failed port was never stored in m_port, so it is deleted here directly.
        delete port;
        return false;
    }
    port->setDataTerminalReady(true);
    if (settings.FlowControl != 0) // with hardware flow control the port drives RTS itself
        port->setRequestToSend(true);
    m_port = port;
    connect(m_port, &QSerialPort::readyRead, this, [this] { Received(m_port->readAll()); });
    return true;
}

void TComPortHandler::ClosePort()
{
    // An unfinished line is discarded so it cannot join the bytes of a later port.
    m_pending.clear();
    ReleaseSerialPort(m_port, this);
}

bool TComPortHandler::IsOpen() const
{
    return m_port && m_port->isOpen();
}

bool TComPortHandler::WriteCommand(const QByteArray& command)
{
    if (!IsOpen())
        return false;
    const QByteArray bytes = command + "\r\n";
    // A short write counts as a failure, just like a closed port.
    return m_port->write(bytes) == bytes.size();
}

void TComPortHandler::Received(const QByteArray& bytes)
{
    m_pending += bytes;
    qsizetype end;
    // With pending "OK\r\n+CMTI", "OK" is handled and "+CMTI" waits for its terminator in a later
    // read.
    while ((end = m_pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 2);
        HandleModemLine(line);
        if (!m_port)
            return; // closed while the line was handled
    }
    // Checked only after the complete lines are taken out, so the limit applies to the
    // unterminated remainder.
    if (m_pending.size() > kMaxLine) {
        qCWarning(lcSMS) << "SMS modem: a line longer than" << kMaxLine << "bytes was dropped";
        m_pending.clear();
    }
}

void TComPortHandler::HandleModemLine(const QByteArray& line)
{
    // While a listing is being collected, every line belongs to it. Otherwise a line is a result
    // code or an unsolicited notice.
    if (State == kCollecting && ListState == kListCollecting) {
        HandleListLine(line);
    } else {
        const bool error = line.contains("ERROR");
        if (error)
            WriteCommand("AT+CMGF=1"); // back to text mode
        // "+CMTI" is the modem's notice that a new message was stored.
        const bool notice = line.size() >= 5 && line.startsWith("+CMTI");
        switch (State) {
        case kIdle:
            // Steps waiting for a plain OK leave State at kIdle, so their OK is taken here. A
            // notice is passed on at once only when no other exchange holds the line.
            if (line == "OK" && WaitingOK)
                WaitingOK = false;
            else if (notice && OnNewSMS)
                OnNewSMS();
            break;
        case kDeleting:
            // A delete ends on OK or on any line containing ERROR.
            if (line == "OK" || error)
                State = kIdle;
            else if (notice)
                PendingNotice = true;
            break;
        case kPinging:
            if (line == "OK" && WaitingOK)
                WaitingOK = false;
            else if (notice)
                PendingNotice = true;
            break;
        default:
            if (notice)
                PendingNotice = true;
            break;
        }
    }
    // Runs after every line, list lines included, so the driver's CheckStep can end the current
    // step.
    if (OnLineHandled)
        OnLineHandled();
}

void TComPortHandler::HandleListLine(const QByteArray& line)
{
    // Begin clears Lines for each collecting step, so an empty list marks the start of a new
    // listing.
    if (Lines.isEmpty())
        m_expectBody = m_headerSeen = false;
    // The line after a header is a body whatever it reads: anyone can send an SMS saying
    // "OK" or "ERROR".
    if (m_expectBody) {
        m_expectBody = false;
        Lines.append(line);
        return;
    }
    if (line.startsWith("+CMGL:")) {
        m_expectBody = m_headerSeen = true;
        Lines.append(line);
        return;
    }
    // The result code of the list stands on its own after an empty line (or before any SMS).
    const bool resultPlace = !m_headerSeen || (!Lines.isEmpty() && Lines.last().isEmpty());
    if (resultPlace && line.contains("ERROR")) {
        WriteCommand("AT+CMGF=1"); // back to text mode
        // The step still ends, since State goes idle, but kListError makes ReadAllMessages report
        // nothing listed.
        ListState = kListError;
        State = kIdle;
        return;
    }
    if (resultPlace && line.size() >= 5 && line.startsWith("+CMTI")) {
        PendingNotice = true;
        return;
    }
    Lines.append(line);
    if (resultPlace && line == "OK") {
        ListState = kListParsing;
        // Until the modem is initialised, the collected lines are the "AT+CGMI" answer, and only
        // the modem type is read from them.
        if (DetectedModemType != kModemUnknown && ModemInitialised)
            ParseMessageList();
        else
            DetectModemType();
        ListState = kListDone;
        State = kIdle;
    }
}

void TComPortHandler::DetectModemType()
{
    // The default is kModemOther, and the last matching line decides.
    DetectedModemType = kModemOther;
    for (const QByteArray& line : Lines) {
        if (line == " WAVECOM MODEM")
            DetectedModemType = kModemWavecom;
        else if (line == " Undefined")
            DetectedModemType = kModemOther;
    }
}

void TComPortHandler::ParseMessageList()
{
    ParseSMSList(Lines, DetectedModemType, Messages, Indices);
    // Lines are cleared after parsing; after detection they stay until InitModem's last step
    // clears them.
    Lines.clear();
}

namespace {

// The fields of a header after "+CMGL: ", split at commas outside double quotes, without
// their quotes.
QList<QByteArray> HeaderFields(const QByteArray& header)
{
    QList<QByteArray> fields;
    const qsizetype from = header.indexOf("+CMGL:");
    if (from < 0)
        return fields;
    QByteArray field;
    bool quoted = false;
    // The loop starts past the six characters of "+CMGL:". For `+CMGL: 3,"A","B",,"C,D"` the
    // fields are "3", "A", "B", "" and "C,D": the quoted comma stays in its field.
    for (qsizetype i = from + 6; i < header.size(); ++i) {
        const char c = header[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            fields << field.trimmed();
            field.clear();
        } else
            field += c;
    }
    fields << field.trimmed();
    return fields;
}

} // namespace

void ParseSMSList(QList<QByteArray> lines, int modemType, TMessages& messages, std::vector<int>& indices)
{
    messages.clear();
    indices.clear();
    if (lines.size() <= 3)
        return;
    // `lines` is a copy, so dropping the closing "OK" leaves the caller's list untouched.
    if (lines.last() == "OK")
        lines.removeLast();
    std::vector<QList<QByteArray>> bodies;
    QList<QByteArray> headers;
    bool expectBody = false;
    for (const QByteArray& line : lines) {
        // The line right after a header is a body even when it reads like a header.
        if (expectBody) {
            bodies.back() << line;
            expectBody = false;
        } else if (line.startsWith("+CMGL:")) {
            headers << line;
            bodies.emplace_back();
            expectBody = true;
        } else if (!bodies.empty()) {
            bodies.back() << line; // a body of more than one line, or the blank lines after it
        }
    }
    for (qsizetype i = 0; i < headers.size(); ++i) {
        QList<QByteArray>& body = bodies[static_cast<std::size_t>(i)];
        // Trailing blank lines are cut, but a body that is one empty line is kept.
        while (body.size() > 1 && body.last().isEmpty())
            body.removeLast();
        const QList<QByteArray> fields = HeaderFields(headers[i]);
        TSMS sms;
        // Index is the message's position in this listing; the modem's storage index goes only
        // into `indices`, which runs parallel to `messages` for kModemOther.
        sms.Index = static_cast<int>(i);
        if (modemType == kModemOther) {
            // A storage index that cannot be read is never deleted.
            bool ok = false;
            const int value = fields.value(0).toInt(&ok);
            // -1 marks an unreadable or negative index, which DeleteReadMessages skips.
            indices.push_back(ok && value >= 0 ? value : -1);
        }
        // A missing field reads as empty; the fourth field is not used, and the time is cut to 20
        // characters.
        sms.Phone = fields.value(2).toStdString();
        sms.Time = fields.value(4).left(20).toStdString();
        sms.Text = body.join('\n').toStdString();
        messages.push_back(std::move(sms));
    }
}

// ---- the driver -----------------------------------------------------------------------------

TSMSReceiving::TSMSReceiving(QObject* parent) : QObject(parent)
{
    Port.BaudRate = 11;   // 115200
    Port.FlowControl = 0; // hardware
    m_pingTimer.setInterval(kDefaultPingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { PingTimerTimer(); });
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] { StepTimedOut(); });
    // Every handled line drives CheckStep, which is how the answers end steps.
    m_handler.OnLineHandled = [this] { CheckStep(); };
}

TSMSReceiving::~TSMSReceiving()
{
    // Callbacks are cut and the steps dropped before closing, so no After runs during destruction.
    m_handler.OnLineHandled = nullptr;
    m_steps.clear();
    m_current.reset();
    m_handler.ClosePort();
}

void TSMSReceiving::LoadSettings(const TSerialSettings& port, bool started, bool ping, int pingIntervalMs)
{
    Port = port;
    if (started && OpenPort())
        InitModem();
    SetPingTimer(ping, pingIntervalMs);
}

void TSMSReceiving::SetPingTimer(bool enabled, int intervalMs)
{
    // A non-positive interval falls back to the default.
    m_pingTimer.setInterval(intervalMs > 0 ? intervalMs : kDefaultPingIntervalMs);
    if (enabled)
        m_pingTimer.start();
    else
        m_pingTimer.stop();
}

bool TSMSReceiving::OpenPort(QString* error)
{
    ClosePort();
    return m_handler.OpenPort(Port, error);
}

void TSMSReceiving::ClosePort()
{
    m_handler.ClosePort();
    // Whatever waited on the line ends unanswered (each following step finds the port closed;
    // steps wait in the queue only behind a current one).
    if (m_current)
        Finish(false);
}

void TSMSReceiving::Enqueue(TStep step)
{
    m_steps.push_back(std::move(step));
    StartNext();
}

void TSMSReceiving::StartNext()
{
    // Only one step is on the line at a time; the others wait in m_steps.
    if (m_current || m_steps.empty())
        return;
    m_current = std::move(m_steps.front());
    m_steps.pop_front();
    Begin();
}

void TSMSReceiving::Begin()
{
    TStep& step = *m_current;
    // Before runs ahead of Command, so a command can depend on what Before set or what earlier
    // steps found, such as the modem type.
    if (step.Before)
        step.Before();
    const QByteArray command = step.Command ? step.Command() : QByteArray();
    if (command.isEmpty()) { // nothing to send at this point: the step only carries its follow-up
        Finish(true);
        return;
    }
    switch (step.Wait) {
    case TWait::OK:
        m_handler.WaitingOK = true;
        break;
    case TWait::Collect:
        m_handler.State = TComPortHandler::kCollecting;
        m_handler.ListState = TComPortHandler::kListCollecting;
        m_handler.Lines.clear();
        break;
    case TWait::Delete:
        m_handler.State = TComPortHandler::kDeleting;
        break;
    case TWait::Ping:
        m_handler.State = TComPortHandler::kPinging;
        m_handler.WaitingOK = true;
        m_triesLeft = kPingTries;
        break;
    }
    // A non-empty Sent marks the write as made; CheckStep ignores lines that arrive before it.
    m_current->Sent = command;
    if (!m_handler.WriteCommand(command)) {
        Finish(false);
        return;
    }
    m_stepTimer.start(step.TimeoutMs);
}

void TSMSReceiving::CheckStep()
{
    // Lines handled with no step running, or before its command went out, end nothing.
    if (!m_current || m_current->Sent.isEmpty())
        return;
    switch (m_current->Wait) {
    case TWait::OK:
    case TWait::Ping:
        if (!m_handler.WaitingOK)
            Finish(true);
        break;
    case TWait::Collect:
    case TWait::Delete:
        // Collect goes idle on a listing's OK or ERROR in HandleListLine; Delete on OK or ERROR in
        // HandleModemLine.
        if (m_handler.State == TComPortHandler::kIdle)
            Finish(true);
        break;
    }
}

void TSMSReceiving::StepTimedOut()
{
    if (!m_current)
        return;
    // Begin set m_triesLeft to kPingTries, so "AT" is written that many times in all: were it 3,
    // the first two timeouts resend and the third fails the step.
    if (m_current->Wait == TWait::Ping && --m_triesLeft > 0 && m_handler.IsOpen()) {
        m_handler.WaitingOK = true;
        if (m_handler.WriteCommand(m_current->Sent)) {
            m_stepTimer.start(m_current->TimeoutMs);
            return;
        }
    }
    if (m_current->Wait == TWait::Collect || m_current->Wait == TWait::Delete)
        qCWarning(lcSMS).noquote() << "SMS modem: no answer to" << QString::fromLatin1(m_current->Sent);
    Finish(false);
}

void TSMSReceiving::Finish(bool ended)
{
    m_stepTimer.stop();
    // The step is moved out and m_current cleared before After runs, so After may enqueue, and
    // that step starts at once.
    TStep step = std::move(*m_current);
    m_current.reset();
    // Ping steps hold State at kPinging until they end, which keeps notices held meanwhile.
    if (step.Wait == TWait::OK || step.Wait == TWait::Ping)
        m_handler.WaitingOK = false;
    if (step.Wait == TWait::Ping)
        m_handler.State = TComPortHandler::kIdle;
    if (step.After)
        step.After(ended);
    StartNext();
    // An empty m_current after StartNext means the queue is empty, so a held notice can be
    // delivered now.
    if (!m_current && m_handler.PendingNotice) {
        m_handler.PendingNotice = false;
        if (m_handler.IsOpen() && m_handler.OnNewSMS)
            m_handler.OnNewSMS();
    }
}

void TSMSReceiving::InitModem()
{
    if (!IsOpen())
        return;
    // The commands capture the handler by reference and read the modem type when their step
    // begins, after "AT+CGMI" was answered.
    TComPortHandler& h = m_handler;
    // Its answer, up to the result code, is collected as a listing; with ModemInitialised false,
    // HandleListLine reads the modem type from it.
    Enqueue({.Command = [] { return QByteArrayLiteral("AT+CGMI"); }, .Wait = TWait::Collect, .TimeoutMs = kCgmiWaitMs});
    // The set-up follows the kind of modem found; with none found nothing is sent.
    Enqueue({.Command = [&h] { return h.DetectedModemType != kModemUnknown ? QByteArrayLiteral("AT&F0") : QByteArray(); },
             .TimeoutMs = kCommandWaitMs});
    for (int i = 0; i < 4; ++i)
        Enqueue({.Command = [&h, i] { return kSetUp[h.DetectedModemType][i]; }, .TimeoutMs = kCommandWaitMs});
    // This step has no command, so it finishes at once after the set-up steps and marks the modem
    // initialised only if a type was found and the port is still open.
    Enqueue({.After = [this](bool) {
        if (m_handler.DetectedModemType != kModemUnknown && IsOpen())
            m_handler.ModemInitialised = true;
        m_handler.Lines.clear();
        if (m_handler.ModemInitialised && IsOpen() && m_handler.OnPingAnswered)
            m_handler.OnPingAnswered();
    }});
}

void TSMSReceiving::ReadAllMessages(std::function<void(const TMessages&, bool)> done)
{
    Enqueue({.Before = [this] {
                 // Cleared as the step begins, so a failed listing returns nothing left over from
                 // an earlier one.
                 m_handler.Messages.clear();
                 m_handler.Indices.clear();
             },
             .Command = [] { return kListCommand; },
             .Wait = TWait::Collect,
             .TimeoutMs = kListWaitMs,
             .After = [this, done = std::move(done)](bool ended) {
                 // An ERROR listing still ends the step with true, but ListState is kListError, so
                 // done gets no messages and false.
                 const bool listed = ended && m_handler.ListState == TComPortHandler::kListDone;
                 done(listed ? m_handler.Messages : TMessages{}, listed);
             }});
}

void TSMSReceiving::DeleteReadMessages(std::function<void()> done)
{
    const auto finished = [done = std::move(done)](bool) {
        if (done)
            done();
    };
    switch (m_handler.DetectedModemType) {
    case kModemWavecom:
        Enqueue({.Command = [] { return QByteArrayLiteral("AT+CMGD=1,2"); },
                 .Wait = TWait::Delete,
                 .TimeoutMs = kDeleteWaitMs,
                 .After = finished});
        return;
    case kModemOther: {
        // The indices are taken out, so the next call does not delete them again; clear puts the
        // moved-from vector in a known empty state.
        const std::vector<int> indices = std::move(m_handler.Indices);
        m_handler.Indices.clear();
        for (const int index : indices) {
            if (index >= 0)
                Enqueue({.Command = [index] { return "AT+CMGD=" + QByteArray::number(index); },
                         .Wait = TWait::Delete,
                         .TimeoutMs = kDeleteWaitMs});
        }
        // A closing step without a command calls done after every delete step, whether or not each
        // was answered.
        Enqueue({.After = finished});
        return;
    }
    default:
        // With no known type nothing is deleted, but done still waits its turn in the queue.
        Enqueue({.After = finished});
        return;
    }
}

void TSMSReceiving::PingModem(int timeoutMs, std::function<void(bool)> done)
{
    // A ping already queued or running answers the new caller at once as answered, without sending
    // another "AT".
    if (m_pinging) {
        done(true);
        return;
    }
    if (!IsOpen()) {
        done(false);
        return;
    }
    m_pinging = true;
    Enqueue({.Command = [] { return QByteArrayLiteral("AT"); },
             .Wait = TWait::Ping,
             .TimeoutMs = timeoutMs,
             .After = [this, done = std::move(done)](bool answered) {
                 m_pinging = false;
                 done(answered);
             }});
}

void TSMSReceiving::QueryStatus(std::function<void(int)> done)
{
    if (!IsOpen()) {
        m_lastStatus = 0;
        done(0);
        return;
    }
    if (Busy()) { // the line belongs to another exchange
        done(m_lastStatus);
        return;
    }
    PingModem(kStatusPingMs, [this, done = std::move(done)](bool answered) {
        // The status is 0 with the port closed, 1 when the ping went unanswered, and 2 when it was
        // answered.
        m_lastStatus = !IsOpen() ? 0 : answered ? 2 : 1;
        done(m_lastStatus);
    });
}

void TSMSReceiving::PingTimerTimer()
{
    // No periodic ping is sent while the handler is in any state other than kIdle.
    if (m_handler.State != TComPortHandler::kIdle || Busy())
        return;
    PingModem(kStatusPingMs, [this](bool answered) {
        // A failed ping calls OnPingFailed; an answered one calls the same OnPingAnswered that
        // InitModem's last step calls.
        if (!answered) {
            if (OnPingFailed)
                OnPingFailed();
        } else if (IsOpen() && m_handler.OnPingAnswered) {
            m_handler.OnPingAnswered();
        }
    });
}

} // namespace tarvo::engine
