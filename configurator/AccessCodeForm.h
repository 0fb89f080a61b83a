// The access code prompt (TAccessCodeFrm, AskAccessCode). Access codes travel as 6
// characters: a 4-digit code followed by "00", or a 6-digit code. The prompt offers the
// stored code (a 4-digit one without its "00"), takes up to 6 typed digits and closes with
// OK only on 4 or 6 characters; Cancel and Escape close it without a code. Created for
// one showing and registered with the language table while it lasts. Window thread only.
#pragma once

#include "configurator/ConfiguratorUi.h"
#include "configurator/ConfiguratorLanguage.h"

#include <QDialog>
#include <QString>

class QCheckBox;

namespace tarvo::configurator {

class TIntEdit;

// What the prompt's edit shows for a stored code: "0" for none, the first 4 characters
// of a code ending in "00" at characters 5 and 6, else the whole code.
QString AccessCodeShown(const QString& code);
// The code for what the edit holds: 6 characters as they are, anything else with "00".
QString AccessCodeOf(const QString& text);
// OK closes the prompt only on these lengths.
bool AccessCodeLengthAccepted(const QString& text);

class TAccessCodeFrm : public QDialog {
    Q_OBJECT

public:
    TAccessCodeFrm(IConfiguratorUi& ui, TZLanguage& language, QWidget* parent = nullptr);

    void SetCode(const QString& code);
    QString GetCode() const;
    // Without remembering, the edit is emptied: the code must be typed.
    void SetRemember(bool remember);
    bool GetRemember() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();

    IConfiguratorUi& m_ui;
    TZLanguage& m_language;
    TIntEdit* m_accessCodeEdt;
    QCheckBox* m_rememberChk;
};

// Asks for the access code. True with `code` and `remember` set on OK; false with both
// left alone when the prompt is closed any other way.
bool AskAccessCode(QString& code, bool& remember, TZLanguage& language, IConfiguratorUi& ui,
                   QWidget* parent = nullptr);

} // namespace tarvo::configurator
