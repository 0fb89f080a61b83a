/*
 * Scripted receiver::IUiServices: every call is appended to Calls as a TCall. Questions and file
 * dialogs take their answers from the Answers and FileNames queues. Non-modal boxes are kept in
 * BoxesUp until the program closes them, and the playing flag follows PlaySound, StopSound and
 * FinishSound.
 */
#include "tests/support/FakeUiServices.h"

namespace tarvo::testsupport {

using receiver::TAnswer;

std::vector<TFakeUiServices::TCall> TFakeUiServices::CallsOf(TCallKind kind) const
{
    // Returns copies, in the order the calls were made.
    std::vector<TCall> calls;
    for (const TCall& call : Calls)
        if (call.Kind == kind)
            calls.push_back(call);
    return calls;
}

void TFakeUiServices::Message(QWidget*, receiver::TBoxKind kind, const QString& caption, const QString& text)
{
    Calls.push_back({TCallKind::Message, kind, caption, text, {}, {}});
    // The hook runs after recording, so it sees this box as the last call.
    if (WhileShown)
        WhileShown(Calls.back());
}

int TFakeUiServices::NonModalMessage(QWidget*, receiver::TBoxKind kind, const QString& caption, const QString& text)
{
    Calls.push_back({TCallKind::NonModalMessage, kind, caption, text, {}, {}});
    // Box numbers start at 1 and only grow, so a closed box's number is never reused.
    BoxesUp[++m_lastBox] = text;
    return m_lastBox;
}

TAnswer TFakeUiServices::Question(QWidget*, const QString& caption, const QString& text,
                                  receiver::TQuestionButtons buttons)
{
    // A question carries no box kind, so Box keeps Information.
    Calls.push_back({TCallKind::Question, receiver::TBoxKind::Information, caption, text, buttons, {}});
    // An empty queue answers Cancel, whatever buttons were asked for.
    if (Answers.empty())
        return TAnswer::Cancel;
    const TAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
}

QString TFakeUiServices::NextFileName()
{
    // An empty queue gives an empty name, as a cancelled dialog would.
    if (FileNames.empty())
        return {};
    QString name = FileNames.front();
    FileNames.pop_front();
    return name;
}

QString TFakeUiServices::OpenFileName(QWidget*, const receiver::TFileDialogRequest& request)
{
    Calls.push_back({TCallKind::OpenFile, {}, request.Caption, {}, {}, request});
    return NextFileName();
}

QString TFakeUiServices::SaveFileName(QWidget*, const receiver::TFileDialogRequest& request)
{
    Calls.push_back({TCallKind::SaveFile, {}, request.Caption, {}, {}, request});
    return NextFileName();
}

void TFakeUiServices::Beep()
{
    Calls.push_back({TCallKind::Beep, {}, {}, {}, {}, {}});
}

void TFakeUiServices::PlaySound(const QString& filePath)
{
    // The sound's path is stored in Text.
    Calls.push_back({TCallKind::PlaySound, {}, {}, filePath, {}, {}});
    m_playing = true;
}

void TFakeUiServices::StopSound()
{
    Calls.push_back({TCallKind::StopSound, {}, {}, {}, {}, {}});
    m_playing = false;
}

} // namespace tarvo::testsupport
