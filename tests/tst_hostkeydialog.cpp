/*
 * Builds the dialog with a fixed host, key type and fingerprint, reads its labels by object name,
 * and answers it by key or button. The table in answers_data pairs an action text with the
 * expected result code, and answers runs once per row on a new dialog, so no answer carries over.
 * Renaming a label's object breaks showsTheKey, since findChild then returns null.
 */
#include "ui/HostKeyDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The prompt for a host key not known yet: what it shows, and that only Trust trusts.
class HostKeyDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsTheKey();
    void answers_data();
    void answers();
};

namespace {
const QString fingerprint = QStringLiteral("SHA256:qKjGmG369ctcsb/2rFuRezKKVQxdDS1SZgAfZSR2PyY");
}

void HostKeyDialogTest::showsTheKey()
{
    HostKeyDialog dialog(QStringLiteral("files.example.test"), QStringLiteral("ssh-ed25519"),
                         fingerprint);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("keyTypeLabel"))->text(),
             QStringLiteral("ssh-ed25519"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("fingerprintLabel"))->text(), fingerprint);
    // Return presses a dialog's default button, so this is what makes the Enter row end in
    // Rejected.
    QVERIFY(dialog.cancelButton()->isDefault());
    QVERIFY(!dialog.trustButton()->isDefault());
}

void HostKeyDialogTest::answers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    // Enter, pressed out of habit, must not trust a key nobody compared.
    QTest::addRow("Enter") << "enter" << int(QDialog::Rejected);
    QTest::addRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::addRow("Cancel") << "cancel" << int(QDialog::Rejected);
    QTest::addRow("Trust") << "trust" << int(QDialog::Accepted);
}

void HostKeyDialogTest::answers()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    HostKeyDialog dialog(QStringLiteral("files.example.test"), QStringLiteral("ssh-ed25519"),
                         fingerprint);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // An action text other than the three named here clicks Trust, so a misspelt one would accept
    // the key.
    if (action == QLatin1String("enter"))
        QTest::keyClick(&dialog, Qt::Key_Return);
    else if (action == QLatin1String("escape"))
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else if (action == QLatin1String("cancel"))
        dialog.cancelButton()->click();
    else
        dialog.trustButton()->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
}

QTEST_MAIN(HostKeyDialogTest)
#include "tst_hostkeydialog.moc"
