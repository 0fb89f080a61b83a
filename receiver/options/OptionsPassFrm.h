// Unit OptionsPassFrm: TOptionsPassFrm, the prompt for the options password that
// guards the settings import and export (and whatever else an operator must not change
// unasked). The password is kept only as a salted hash; the prompt checks the typed text
// against it and never holds it longer than its edit does. Window thread only.
//
// Shown --Ok, right password--> Accepted
// Shown --Ok, wrong password--> error box, Shown (edit emptied)
// Shown --Cancel--> Rejected
#pragma once

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QDialog>
#include <QString>

class QLineEdit;

namespace tarvo::receiver {

class TOptionsPassFrm : public QDialog {
    Q_OBJECT

public:
    // `stored`: the options password's stored form. `language` (may be null) translates
    // the prompt for its life.
    TOptionsPassFrm(QString stored, IUiServices& ui, TLanguage* language, QWidget* parent = nullptr);
    ~TOptionsPassFrm() override;

    void OkBtnClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_stored;
    IUiServices& m_ui;
    TLanguage* m_language;
    QLineEdit* m_edit;
};

// True when no options password is set, or the operator typed it into the prompt; false
// when the operator gave up.
bool OptionsPasswordAccepted(const QString& stored, IUiServices& ui, TLanguage* language, QWidget* parent);

} // namespace tarvo::receiver
