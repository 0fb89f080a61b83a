// The configurator built into the receiver: the configurator window (TMainFormFrm) with the
// built-in profile, opened hosted for one object of the grid. Its frames leave through the
// main window's send function (as "ZSnd=" lines of the object); the bytes of "ZRcv=" lines
// reach its device link under the configurator's LinkLock. The last settings file and
// firmware file of a window are remembered for the next opening, for as long as the main
// window lives. Its boxes, questions and file dialogs go through the receiver's UI services.
//
// no window --Create--> window, its link CurrentLink --ShowModal (returns when closed)-->
// --Destroy--> no window (the link freed under LinkLock; late bytes find none)
// Window thread only; the lock is held only while bytes are handed over.
#pragma once

#include "receiver/Conversations.h"
#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tarvo::configurator {
class TMainFormFrm;
}

namespace tarvo::receiver {

struct TBuiltInConfiguratorSetup {
    IUiServices* Ui = nullptr;  // required; outlives the configurator
    QString LanguageFile;       // the configurator's "ZLanguage.lng" as the program's paths find it
    QString RegistryFile;       // the current user's settings root ("Software\Pluvane")
    QWidget* Parent = nullptr;  // the main window, which owns the configurator window
    // TMainFrm.SendConfiguratorData: the window's bytes for its device.
    std::function<void(const TByteArray&)> Send;
};

class TBuiltInConfigurator final : public IBuiltInConfigurator {
public:
    explicit TBuiltInConfigurator(TBuiltInConfiguratorSetup setup);
    ~TBuiltInConfigurator() override;
    TBuiltInConfigurator(const TBuiltInConfigurator&) = delete;
    TBuiltInConfigurator& operator=(const TBuiltInConfigurator&) = delete;

    void LockLink() override;
    void UnlockLink() override;
    std::optional<QString> LinkedObject() const override;
    void HandleReceived(const TByteArray& bytes) override;
    bool IsOpen() const override;
    void Create(const QString& objectNumber) override;
    void ShowModal() override;
    void Destroy() override;
    void CloseQuietly() override;
    void HostReportsDisconnected() override;

    // The window while one exists, else null.
    configurator::TMainFormFrm* Window() const;
    // The settings and firmware files last used: what the next window starts with.
    const QString& LastSettingsFile() const;
    const QString& LastFirmwareFile() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::receiver
