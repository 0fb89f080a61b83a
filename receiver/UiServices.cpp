/*
 * Implements the dialogs and sounds of IUiServices with Qt: message boxes, questions, file
 * dialogs, the beep and sound playback. Every box shows its text as plain text. Modal boxes are
 * owned by a unique_ptr for the duration of exec. Non-modal boxes delete themselves on close and
 * are tracked by number through QPointer, so CloseNonModalMessage finds them. Sound uses one media
 * player made at the first request; when none can be made, or playback fails, the beep sounds and
 * the failure goes to the handler or is logged once.
 */
#include "receiver/UiServices.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUi, "tarvo.ui")

namespace tarvo::receiver {

namespace {

// A kind outside the switch gets no icon.
QMessageBox::Icon IconOf(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Information: return QMessageBox::Information;
    case TBoxKind::Warning: return QMessageBox::Warning;
    case TBoxKind::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// A value outside the switch gives a lone Ok button.
QMessageBox::StandardButtons ButtonsOf(TQuestionButtons buttons)
{
    switch (buttons) {
    case TQuestionButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TQuestionButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TQuestionButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// Texts come from the engine, devices and files: never let them be read as markup.
QMessageBox* NewBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                    QMessageBox::StandardButtons buttons, QWidget* parent)
{
    auto* box = new QMessageBox(icon, caption, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

QString RunFileDialog(QWidget* parent, const TFileDialogRequest& request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, request.Caption, request.Folder, request.Filter);
    dialog.setAcceptMode(mode);
    // MustExist applies only to opening; saving always accepts a new name.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen && request.MustExist ? QFileDialog::ExistingFile
                                                                             : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    // The option is the inverse of the request's flag.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.ConfirmOverwrite);
    // A cancelled dialog gives an empty name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

class TQtUiServices final : public IUiServices {
public:
    void Message(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text) override
    {
        // The box is deleted when exec returns.
        const std::unique_ptr<QMessageBox> box(NewBox(IconOf(kind), caption, text, QMessageBox::Ok, parent));
        box->exec();
    }

    int NonModalMessage(QWidget* parent, TBoxKind kind, const QString& caption, const QString& text) override
    {
        QMessageBox* box = NewBox(IconOf(kind), caption, text, QMessageBox::Ok, parent);
        // Closing deletes the box, and the QPointer held in m_boxes becomes null.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
        // Pruning on each new box keeps m_boxes from growing with closed ones.
        m_boxes.removeIf([](const auto& entry) { return entry.value().isNull(); }); // those closed since
        // Numbers start at 1 and are not reused, so an old number never names a newer box.
        const int number = ++m_lastBox;
        m_boxes.insert(number, box);
        return number;
    }

    void CloseNonModalMessage(int number) override
    {
        // An unknown number or an already closed box yields a null pointer, and nothing happens.
        if (const QPointer<QMessageBox> box = m_boxes.value(number))
            box->close();
    }

    TAnswer Question(QWidget* parent, const QString& caption, const QString& text, TQuestionButtons buttons) override
    {
        const std::unique_ptr<QMessageBox> box(NewBox(QMessageBox::Question, caption, text, ButtonsOf(buttons), parent));
        switch (box->exec()) {
        case QMessageBox::Yes: return TAnswer::Yes;
        case QMessageBox::No: return TAnswer::No;
        case QMessageBox::Ok: return TAnswer::Ok;
        // Every result other than Yes, No or Ok, Cancel included, maps to Cancel.
        default: return TAnswer::Cancel;
        }
    }

    QString OpenFileName(QWidget* parent, const TFileDialogRequest& request) override
    {
        return RunFileDialog(parent, request, QFileDialog::AcceptOpen);
    }

    QString SaveFileName(QWidget* parent, const TFileDialogRequest& request) override
    {
        return RunFileDialog(parent, request, QFileDialog::AcceptSave);
    }

    void Beep() override { QApplication::beep(); }

    void PlaySound(const QString& filePath) override
    {
        // Without a player, each call beeps and reports the same reason.
        if (!EnsurePlayer()) {
            Beep();
            Report(filePath, m_silentReason);
            return;
        }
        // Stopping first cuts off a sound still playing before the new source is set.
        m_player->stop();
        m_player->setSource(QUrl::fromLocalFile(filePath));
        m_player->play();
    }

    bool IsSoundPlaying() const override
    {
        // With no player, no sound is playing.
        return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    }

    void StopSound() override
    {
        if (m_player)
            m_player->stop();
    }

    void SetSoundProblemHandler(TSoundProblemHandler handler) override { m_problemHandler = std::move(handler); }

private:
    // The player is made at the first sound; without an audio output or a media backend
    // there is none, and every sound becomes the beep.
    bool EnsurePlayer()
    {
        if (m_player)
            return true;
        // Once a reason is recorded, making a player is not tried again.
        if (!m_silentReason.isEmpty())
            return false;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            m_silentReason = QStringLiteral("no audio output");
            return false;
        }
        // Held in a unique_ptr until both checks pass, so a refused player is destroyed here.
        auto player = std::make_unique<QMediaPlayer>();
        if (!player->isAvailable()) {
            m_silentReason = QStringLiteral("no media backend for the audio output ") + device.description();
            return false;
        }
        // The audio output is parented to the player and is deleted with it.
        player->setAudioOutput(new QAudioOutput(device, player.get()));
        // The player is the connection's context, so the handler goes away with the player.
        QObject::connect(player.get(), &QMediaPlayer::errorOccurred, player.get(),
                         [this](QMediaPlayer::Error, const QString& reason) {
                             Beep();
                             // Reports the file of the sound that failed, taken from the player's
                             // current source.
                             Report(m_player->source().toLocalFile(), reason);
                         });
        m_player = std::move(player);
        return true;
    }

    // The handler hears of every failure; without one, each is logged once per file and
    // reason, since an alarm repeats every second.
    void Report(const QString& filePath, const QString& reason)
    {
        if (m_problemHandler) {
            // The handler receives every failure; nothing is logged then.
            m_problemHandler(filePath, reason);
            return;
        }
        // File and reason form the key, so a new reason for the same file is logged again.
        const QString entry = filePath + QLatin1String(": ") + reason;
        if (!m_loggedErrors.contains(entry)) {
            m_loggedErrors.insert(entry);
            qCWarning(lcUi).noquote() << "cannot play" << entry << "- the beep sounds instead";
        }
    }

    // The non-modal boxes by number; a box closed since is null.
    QHash<int, QPointer<QMessageBox>> m_boxes;
    // The last number handed out; the next box gets one more.
    int m_lastBox = 0;
    std::unique_ptr<QMediaPlayer> m_player;
    QString m_silentReason; // why there is no player; empty while one may be made
    QSet<QString> m_loggedErrors;
    TSoundProblemHandler m_problemHandler;
};

} // namespace

std::unique_ptr<IUiServices> CreateQtUiServices()
{
    return std::make_unique<TQtUiServices>();
}

// Capitalises the first character and adds a full stop. For example, "no audio output" becomes "No
// audio output."; an empty reason gives ".".
QString AsSentence(QString reason)
{
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return reason + QLatin1Char('.');
}

} // namespace tarvo::receiver
