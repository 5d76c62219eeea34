#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

// Asks whether to trust a server's host key that is not known yet, showing its type and SHA-256
// fingerprint for the user to compare with what the server's administrator gives. Cancel is the
// default, so that Enter never trusts a key nobody read.
class HostKeyDialog : public QDialog
{
    Q_OBJECT
public:
    HostKeyDialog(const QString &host, const QString &keyType, const QString &fingerprint,
                  QWidget *parent = nullptr);

    QPushButton *trustButton() const { return trust; }
    QPushButton *cancelButton() const { return cancel; }

private:
    QPushButton *trust = nullptr;
    QPushButton *cancel = nullptr;
};
