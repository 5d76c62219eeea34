#pragma once

#include "model/JobChoices.h"
#include "model/SyncJob.h"
#include "sftp/HostKeyCheck.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

// Edits one job. The dialog turns a SyncJob into widgets and the widgets back into a SyncJob;
// it never touches settings or the job list, and it refuses OK while the job lacks a name or (at
// set times) a usable schedule, or could not run (MirrorConfig::problems, the test every other
// part refuses a job by).
class JobDialog : public QDialog
{
    Q_OBJECT
public:
    explicit JobDialog(const SyncJob &job, QWidget *parent = nullptr);

    // The edited job: the job given to the constructor with every shown field read back, so
    // the fields the dialog does not show pass through unchanged.
    SyncJob job() const;

    void accept() override;

public Q_SLOTS:
    // What the last Test learnt of the SFTP server's host key, shown until the server's
    // address or protocol is edited.
    void showHostKey(const HostKeyCheck &check);

Q_SIGNALS:
    // The user asked to test the connection of the job as the fields now hold it.
    void testRequested(const SyncJob &job);

private Q_SLOTS:
    void onBrowseLocal();
    void updateEnabledStates();

private:
    QWidget *buildServerTab();
    QWidget *buildFolderTab();
    QWidget *buildSyncTab();
    QWidget *buildScheduleTab();
    void refreshRuleList();
    void refreshPreview();
    void onAddRule();
    void onEditRule();
    void onRemoveRule();
    void onIntervalChanged();
    void showInterval(qint32 minutes);
    qint32 intervalMinutes() const;
    void onSecurityChanged();
    Security chosenSecurity() const;
    // The key file and its passphrase are offered for SFTP alone.
    void showKeyFields();
    void onBrowseKeyFile();
    // The host key line as it stands before a Test of the server as the fields hold it.
    void forgetHostKey();
    void showHostKeyText(const QString &text, bool alarming);

    void loadJob();
    void chainTabOrder();
    bool hasUsableRule() const;
    // The server encoding as entered: "auto" for the first choice, else the encoding's name.
    QString chosenEncoding() const;
    // Warns of the problem on the tab that holds its field.
    void showProblem(const ConfigProblem &problem);
    void warn(const QString &message);

    QLineEdit *nameEdit = nullptr;
    QCheckBox *enabledCheck = nullptr;

    QLineEdit *hostEdit = nullptr;
    QSpinBox *portSpin = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QComboBox *securityCombo = nullptr; // the protocol, and for FTP its security
    QLineEdit *keyFileEdit = nullptr;
    QToolButton *keyFileBrowseButton = nullptr;
    QLineEdit *passphraseEdit = nullptr;
    QLabel *hostKeyLabel = nullptr; // the host key's state after a Test
    QSpinBox *timeoutSpin = nullptr;
    QComboBox *encodingCombo = nullptr; // editable: any encoding the system knows

    QLineEdit *remoteDirEdit = nullptr;
    QLineEdit *localDirEdit = nullptr;
    QToolButton *browseButton = nullptr;
    QLineEdit *excludesEdit = nullptr;
    QCheckBox *recursiveCheck = nullptr;

    QComboBox *syncModeCombo = nullptr;
    QComboBox *compareByCombo = nullptr;
    QSpinBox *transfersSpin = nullptr;
    QSpinBox *maxDeletesSpin = nullptr;
    QCheckBox *massDeleteCheck = nullptr;
    QSpinBox *rateLimitSpin = nullptr;
    QCheckBox *pruneCheck = nullptr;
    QList<QWidget *> guardWidgets; // the delete guards, usable only while deleting is on
    QLabel *syncModeExplanation = nullptr;

    QRadioButton *intervalRadio = nullptr;
    QRadioButton *setTimesRadio = nullptr;
    QSpinBox *intervalSpin = nullptr;
    QComboBox *intervalUnit = nullptr;
    QWidget *rulesPanel = nullptr;
    QListWidget *ruleList = nullptr;
    QPushButton *addRuleButton = nullptr;
    QPushButton *editRuleButton = nullptr;
    QPushButton *removeRuleButton = nullptr;
    QLabel *previewLabel = nullptr;

    QTabWidget *tabs = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *cancelButton = nullptr;

    QList<ScheduleRule> workingRules;
    // The rules hold only the default, put there for a job that was not at set times.
    bool placeholderRule = false;
    Security shownSecurity = Security::PlainFtp; // the choice the port field last followed
    const SyncJob original;
};
