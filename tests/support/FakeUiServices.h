// A scripted IUiServices for window tests: records every call in order, answers questions
// and file dialogs from queues filled by the test, and never blocks. An empty queue
// answers Cancel (or no file), as an operator who closes the box would.
#pragma once

#include "receiver/UiServices.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace tarvo::testsupport {

class TFakeUiServices final : public receiver::IUiServices {
public:
    enum class TCallKind { Message, NonModalMessage, Question, OpenFile, SaveFile, Beep, PlaySound, StopSound };

    struct TCall {
        TCallKind Kind;
        receiver::TBoxKind Box = receiver::TBoxKind::Information;
        QString Caption;
        QString Text; // the box's text, or the sound file's path
        receiver::TQuestionButtons Buttons = receiver::TQuestionButtons::YesNo;
        receiver::TFileDialogRequest Request;
    };

    // Runs while a modal box is "up", as its event loop would: what the program receives
    // meanwhile.
    std::function<void(const TCall&)> WhileShown;
    std::deque<receiver::TAnswer> Answers;
    std::deque<QString> FileNames;
    std::vector<TCall> Calls;
    // The texts of the non-modal boxes still up, by number (closed by the program; the
    // fake's operator closes none).
    std::map<int, QString> BoxesUp;

    // The calls of one kind, in order.
    std::vector<TCall> CallsOf(TCallKind kind) const;
    // The sound that "plays" until StopSound() or FinishSound().
    void FinishSound() { m_playing = false; }

    void Message(QWidget*, receiver::TBoxKind kind, const QString& caption, const QString& text) override;
    int NonModalMessage(QWidget*, receiver::TBoxKind kind, const QString& caption, const QString& text) override;
    void CloseNonModalMessage(int box) override { BoxesUp.erase(box); }
    receiver::TAnswer Question(QWidget*, const QString& caption, const QString& text,
                               receiver::TQuestionButtons buttons) override;
    QString OpenFileName(QWidget*, const receiver::TFileDialogRequest& request) override;
    QString SaveFileName(QWidget*, const receiver::TFileDialogRequest& request) override;
    void Beep() override;
    void PlaySound(const QString& filePath) override;
    bool IsSoundPlaying() const override { return m_playing; }
    void StopSound() override;
    void SetSoundProblemHandler(TSoundProblemHandler handler) override { m_problemHandler = std::move(handler); }
    // What the player would report when it cannot play `filePath`.
    void SoundProblem(const QString& filePath, const QString& reason)
    {
        if (m_problemHandler)
            m_problemHandler(filePath, reason);
    }

private:
    QString NextFileName();
    bool m_playing = false;
    int m_lastBox = 0;
    TSoundProblemHandler m_problemHandler;
};

} // namespace tarvo::testsupport
