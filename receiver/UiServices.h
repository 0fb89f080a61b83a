// Everything of the receiver's windows that waits for the operator or makes a noise:
// message boxes (modal and not), question boxes, the open and save file dialogs, the beep
// and the alarm sound. Windows take an IUiServices, so tests script it (the fake in
// tests/support) and never block. Every text is shown as plain text, never rich text.
// Window thread only.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tarvo::receiver {

enum class TBoxKind { Information, Warning, Error };

enum class TQuestionButtons { YesNo, YesNoCancel, OkCancel };

// The button the operator chose; Cancel also when the box was closed otherwise.
enum class TAnswer { Yes, No, Ok, Cancel };

struct TFileDialogRequest {
    QString Caption;
    QString Filter;        // Qt form: "Settings (*.ini);;All (*)"
    QString DefaultSuffix; // added to a typed name without one ("ini")
    QString Folder;        // where the dialog opens; empty: the current folder
    bool MustExist = true; // open: only an existing file can be chosen
    bool ConfirmOverwrite = true; // save: asks before an existing file is replaced
};

class IUiServices {
public:
    virtual ~IUiServices() = default;

    // A modal box; returns when the operator has closed it.
    virtual void Message(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text) = 0;
    // A box that stays up while the window goes on (the engine's "Msg=" texts): returns at
    // once with the box's number; the box frees itself when closed.
    virtual int NonModalMessage(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text) = 0;
    // Takes down a box of NonModalMessage that says what is no longer so; one the operator
    // has closed is gone already.
    virtual void CloseNonModalMessage(int box) = 0;
    // A modal question with a question icon.
    virtual TAnswer Question(QWidget* parent, const QString& caption, const QString& text,
                             TQuestionButtons buttons = TQuestionButtons::YesNo) = 0;

    // The chosen file's path, or empty when the dialog was cancelled.
    virtual QString OpenFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual QString SaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;

    virtual void Beep() = 0;
    // Plays an existing sound file, stopping what plays now. Where the file cannot be
    // played (no audio output, no media backend, a file the player cannot read), beeps
    // instead and tells the sound problem handler, at once or when the player finds out.
    virtual void PlaySound(const QString& filePath) = 0;
    virtual bool IsSoundPlaying() const = 0;
    virtual void StopSound() = 0;
    // Who is told, on the window thread, why a sound file could not be played: its path
    // and the reason. Without one, each reason is logged once per file.
    using TSoundProblemHandler = std::function<void(const QString& filePath, const QString& reason)>;
    virtual void SetSoundProblemHandler(TSoundProblemHandler handler) = 0;
};

// A reason written to go inside a longer text ("cannot ...", no full stop) made into a box's
// own sentence: first letter upper case, full stop at the end.
QString AsSentence(QString reason);

// The real boxes and dialogs (Qt Widgets) and sounds (Qt Multimedia).
std::unique_ptr<IUiServices> CreateQtUiServices();

} // namespace tarvo::receiver
