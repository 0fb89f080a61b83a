// Unit PasswordFrm: TPasswordDlg, which holds the module's serial number and password
// for the programming frame. Window thread only.
#pragma once

#include <QDialog>

class QLineEdit;

namespace tarvo::receiver {

class TPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit TPasswordDlg(QWidget* parent = nullptr);

    QString SerialNumber() const; // Edit1
    QString Password() const;     // Password

private:
    QLineEdit* m_edit1;
    QLineEdit* m_password;
};

// The programming frame with the dialog's serial number and password (ProgrammingFrame).
QString BuildProgrammingFrame(const TPasswordDlg& dialog, const QString& command);

} // namespace tarvo::receiver
