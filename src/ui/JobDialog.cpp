/*
 * Edits one synchronisation job in a dialog of four tabs and builds the edited job from the
 * widgets when asked. The constructor creates the pages first, then fills them from a stored copy
 * of the job, so the slots must cope with widgets that are not there yet. Schedule rules live in a
 * working list rather than in widgets: each change to that list is followed by a rebuild of the
 * visible list, which in turn refreshes button states and the preview. The stored copy is never
 * written to, so cancelling needs no undo. OK closes the dialog only after the assembled job
 * passes its checks.
 */
#include "ui/JobDialog.h"

#include "ui/TextColours.h"

#include "ftp/WireText.h"
#include "model/DisplayText.h"
#include "model/JobChoices.h"
#include "ui/ScheduleRuleDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

namespace {
// A light box of its own, so its text is dark whatever the palette: 14:1 on the box, and the grey
// of the next runs 7:1.
const QString previewStyle =
    QStringLiteral("QLabel { background:#f4f7f6; color:#1d2422; border:1px solid #d4dedb; "
                   "border-radius:3px; padding:6px; }");

// The interval's units, in the order the box lists them; the job keeps minutes whatever the unit.
struct IntervalUnit
{
    // The factor between the number in the box and the minutes the job keeps: 3 with a factor of
    // 60 is 180 minutes.
    int minutes;
    int most; // a week, the longest interval the box takes
    const char *singular;
    const char *plural;
};
// The order matters twice. A row's index is also its index in the unit box, and unitFor() searches
// from the end for the largest unit, so rows must run from small to large. Each row's limit comes
// to the same week: 10080 x 1, 168 x 60 and 7 x 1440 minutes.
constexpr IntervalUnit intervalUnits[] = {
    {1, 7 * 24 * 60, QT_TRANSLATE_NOOP("JobDialog", "minute"),
     QT_TRANSLATE_NOOP("JobDialog", "minutes")},
    {60, 7 * 24, QT_TRANSLATE_NOOP("JobDialog", "hour"), QT_TRANSLATE_NOOP("JobDialog", "hours")},
    {24 * 60, 7, QT_TRANSLATE_NOOP("JobDialog", "day"), QT_TRANSLATE_NOOP("JobDialog", "days")},
};

// The largest unit the interval is a whole number of, so that it reads as the user wrote it.
int unitFor(qint32 minutes)
{
    // Works down from days and stops before minutes. 2880 divides by 1440 and reads as 2 days; 120
    // fails for days but divides by 60, so it reads as 2 hours; 90 fails both and stays 90
    // minutes.
    for (int unit = int(std::size(intervalUnits)) - 1; unit > 0; --unit) {
        // Zero divides evenly by every unit, so without the first test an interval of 0 would come
        // out as days.
        if (minutes > 0 && minutes % intervalUnits[unit].minutes == 0)
            return unit;
    }
    // Minutes need no test of their own, as any whole number of minutes fits them.
    return 0;
}

// The text is shown as markup, so callers pass only the dialog's own wording. Text typed by the
// user would have to be escaped first.
QLabel *hintLabel(const QString &text)
{
    // Created without a parent; the layout that takes the label in gives it one, and with it an
    // owner.
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    return label;
}

quint16 usualPort(Security security)
{
    // A scratch config is asked for the port, so the rule for which protocol uses which port stays
    // in the model and is not repeated here.
    MirrorConfig config;
    setSecurity(config, security);
    return config.defaultPort();
}

// Each item holds its row's value as its data.
template <typename Row> void addChoices(QComboBox *combo, const QList<Row> &rows)
{
    // The value is stored as an int so that it can be cast back to its enum from currentData() and
    // found again by showChoice(). The label is translated in the JobDialog context.
    for (const Row &row : rows)
        combo->addItem(JobDialog::tr(row.label), int(row.value));
}

// Shows the value's item; a value no item holds shows the first, the default.
void showChoice(QComboBox *combo, int value)
{
    // findData() gives -1 when nothing matches, and index -1 would leave the box blank with no
    // data to read back. Raising it to 0 selects the first item instead.
    combo->setCurrentIndex(qMax(0, combo->findData(value)));
}

// Where a known host key is trusted from, in a few words.
QString trustedFrom(const KnownHosts::Trust &trust)
{
    if (!trust.ownFile) {
        // The trailing slash keeps a sibling folder from matching: with a home of /home/user, the
        // path /home/user2/keys must not be shortened.
        const QString home = QDir::homePath() + QLatin1Char('/');
        QString file = QDir::fromNativeSeparators(trust.file);
        if (file.startsWith(home))
            file = QStringLiteral("~/") + file.mid(home.size());
        // The path was compared with forward slashes, as QDir::homePath() gives them, and only
        // goes back to the platform's separators for display.
        return JobDialog::tr("trusted, from %1").arg(QDir::toNativeSeparators(file));
    }
    // A key can be in the user's own file with no usable date of acceptance, in which case the
    // date is left out rather than shown as an empty string.
    if (!trust.accepted.isValid())
        return JobDialog::tr("trusted by you");
    // Converted to local time before the date is taken, since an acceptance near midnight can fall
    // on another day in another time zone.
    return JobDialog::tr("trusted by you on %1")
        .arg(QLocale::c().toString(trust.accepted.toLocalTime().date(),
                                   QStringLiteral("d MMM yyyy")));
}

// Run times are shown with English names whatever the user's locale.
QString formatRunTime(const QDateTime &time)
{
    return QLocale::c().toString(time, QStringLiteral("ddd d MMM HH:mm"));
}
} // namespace

// The steps depend on each other: pages first, because the tab order and loadJob() use their
// widgets; then the job's values; then the rules, whose list refresh reads the radio buttons that
// loadJob() has set.
JobDialog::JobDialog(const SyncJob &job, QWidget *parent) : QDialog(parent), original(job)
{
    setWindowTitle(tr("Synchronisation job"));
    setModal(true);

    // Every widget a user works is named after its member, so tests find it as a user would.
    nameEdit = new QLineEdit;
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setPlaceholderText(tr("e.g. 2YYY overnight archive"));
    enabledCheck = new QCheckBox(tr("&Enabled"));
    enabledCheck->setObjectName(QStringLiteral("enabledCheck"));
    auto *nameLabel = new QLabel(tr("Job &name:"));
    nameLabel->setBuddy(nameEdit);
    auto *topRow = new QHBoxLayout;
    topRow->addWidget(nameLabel);
    topRow->addWidget(nameEdit, 1);
    topRow->addWidget(enabledCheck);

    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(buildServerTab(), tr("Se&rver"));
    tabs->addTab(buildFolderTab(), tr("&Folders"));
    tabs->addTab(buildSyncTab(), tr("S&ync"));
    tabs->addTab(buildScheduleTab(), tr("Sche&dule"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("okButton"));
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    testButton = buttons->addButton(tr("&Test Connection"), QDialogButtonBox::ActionRole);
    testButton->setObjectName(QStringLiteral("testButton"));
    // The job as entered, before it is saved: a wrong password is found while the dialog is open.
    connect(testButton, &QPushButton::clicked, this, [this] { Q_EMIT testRequested(this->job()); });
    // OK goes through this class's accept(), which can refuse and leave the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &JobDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &JobDialog::reject);

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(topRow);
    outer->addWidget(tabs);
    outer->addWidget(buttons);
    // Only once the box is inside the dialog does the dialog learn its default button; left
    // unset, showing the dialog would make the first push button in the focus chain the default.
    okButton->setDefault(true);
    chainTabOrder();

    // The rules are not loaded here. Previews drawn while the fields are being filled see an empty
    // rule list, and the refresh further down replaces them.
    loadJob();
    // The default rule that stands in for none, and the one a job away from set times holds,
    // nobody chose: the first rule added takes its place.
    placeholderRule = job.rules.isEmpty() ||
                      (job.scheduleMode != ScheduleMode::SetTimes && job.rules.size() == 1 &&
                       job.rules.constFirst().toStorage() == ScheduleRule().toStorage());
    // A copy, so adding, editing or removing rules touches nothing but this dialog until job() is
    // called.
    workingRules = job.rules;
    if (workingRules.isEmpty())
        workingRules << ScheduleRule(); // every day, every hour, minute 0

    refreshRuleList();
    updateEnabledStates();
    // Typing replaces the name given, as it does in any dialog that suggests one.
    nameEdit->selectAll();
    nameEdit->setFocus(Qt::OtherFocusReason);
    resize(560, 510);
}

QWidget *JobDialog::buildServerTab()
{
    // The fields are added straight to the page's own layout, which makes the page their parent.
    // showProblem() relies on that: it finds the tab to open through a field's parentWidget().
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);

    hostEdit = new QLineEdit;
    hostEdit->setObjectName(QStringLiteral("hostEdit"));
    hostEdit->setPlaceholderText(tr("ftp.example.com"));
    portSpin = new QSpinBox;
    portSpin->setObjectName(QStringLiteral("portSpin"));
    portSpin->setRange(1, 65535);
    userEdit = new QLineEdit;
    userEdit->setObjectName(QStringLiteral("userEdit"));
    passwordEdit = new QLineEdit;
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    securityCombo = new QComboBox;
    securityCombo->setObjectName(QStringLiteral("securityCombo"));
    // Filled before the signal is connected, because adding the first item changes the current
    // index and would run onSecurityChanged() at once, before the key fields it enables have been
    // created.
    addChoices(securityCombo, securityChoices());
    connect(securityCombo, &QComboBox::currentIndexChanged, this, &JobDialog::onSecurityChanged);
    keyFileEdit = new QLineEdit;
    keyFileEdit->setObjectName(QStringLiteral("keyFileEdit"));
    keyFileEdit->setPlaceholderText(tr("None: the SSH agent's keys and the password"));
    // Its label names the row, which holds the browse button too.
    keyFileEdit->setAccessibleName(tr("Key file"));
    keyFileBrowseButton = new QToolButton;
    keyFileBrowseButton->setObjectName(QStringLiteral("keyFileBrowseButton"));
    keyFileBrowseButton->setText(QStringLiteral("..."));
    keyFileBrowseButton->setToolTip(tr("Choose the private key file"));
    keyFileBrowseButton->setAccessibleName(tr("Choose the private key file"));
    connect(keyFileBrowseButton, &QToolButton::clicked, this, &JobDialog::onBrowseKeyFile);
    passphraseEdit = new QLineEdit;
    passphraseEdit->setObjectName(QStringLiteral("passphraseEdit"));
    passphraseEdit->setEchoMode(QLineEdit::Password);
    auto *keyFileRow = new QHBoxLayout;
    keyFileRow->addWidget(keyFileEdit);
    keyFileRow->addWidget(keyFileBrowseButton);
    timeoutSpin = new QSpinBox;
    timeoutSpin->setObjectName(QStringLiteral("timeoutSpin"));
    timeoutSpin->setRange(5, 600);
    timeoutSpin->setSuffix(tr(" seconds"));

    form->addRow(tr("&Host:"), hostEdit);
    form->addRow(tr("&Port:"), portSpin);
    form->addRow(tr("&Username:"), userEdit);
    form->addRow(tr("Pass&word:"), passwordEdit);
    form->addRow(tr("Proto&col:"), securityCombo);
    form->addRow(tr("&Key file:"), keyFileRow);
    form->addRow(tr("Key passphr&ase:"), passphraseEdit);
    hostKeyLabel = new QLabel;
    hostKeyLabel->setObjectName(QStringLiteral("hostKeyLabel"));
    hostKeyLabel->setTextFormat(Qt::PlainText);
    hostKeyLabel->setWordWrap(true);
    // Selectable, so that the fingerprint can be copied to compare.
    hostKeyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    form->addRow(tr("Host key:"), hostKeyLabel);
    // Gives the label its first text. It has to come after the label is created, which is why the
    // connections that call it again follow here as well.
    forgetHostKey();
    // A key learnt of one server says nothing of another.
    connect(hostEdit, &QLineEdit::textEdited, this, &JobDialog::forgetHostKey);
    // Unlike textEdited on the host, valueChanged also fires when code sets the port, as loadJob()
    // and onSecurityChanged() do. The result is the same: the shown key is dropped whenever the
    // port differs.
    connect(portSpin, &QSpinBox::valueChanged, this, &JobDialog::forgetHostKey);
    connect(securityCombo, &QComboBox::currentIndexChanged, this, &JobDialog::forgetHostKey);
    form->addRow(tr("Ti&meout:"), timeoutSpin);

    encodingCombo = new QComboBox;
    encodingCombo->setObjectName(QStringLiteral("encodingCombo"));
    // Editable so that an encoding missing from the list can still be typed. The text can
    // therefore differ from every item, which is why chosenEncoding() reads the text and not the
    // item's data.
    encodingCombo->setEditable(true);
    // This must stay the first item: chosenEncoding() compares the box's text with item 0 to
    // recognise the automatic choice, whose label is no encoding name.
    encodingCombo->addItem(tr("Automatic (UTF-8, else Windows-1252)"),
                           QString(WireText::autoEncoding));
    for (const char *name :
         {"Windows-1252", "ISO-8859-1", "ISO-8859-15", "Windows-1250", "Windows-1251", "KOI8-R",
          "Shift_JIS", "EUC-JP", "GB18030", "Big5", "EUC-KR"}) {
        // Offered only where the system can read it: Qt without ICU (on Windows) knows few.
        if (WireText::isKnownEncoding(QString::fromLatin1(name)))
            encodingCombo->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
    }
    encodingCombo->setToolTip(tr("How names that are not UTF-8 are read for their local names. "
                                 "Files are still asked for by the server's own bytes."));
    form->addRow(tr("Names not in UTF-&8:"), encodingCombo);
    // The box's text field is a control of its own to a screen reader.
    encodingCombo->lineEdit()->setAccessibleName(tr("Names not in UTF-8"));
    return page;
}

QWidget *JobDialog::buildFolderTab()
{
    // As on the server tab, the fields become direct children of this page, which showProblem()
    // needs to bring the right tab to the front.
    auto *page = new QWidget(this);
    auto *grid = new QGridLayout(page);

    remoteDirEdit = new QLineEdit;
    remoteDirEdit->setObjectName(QStringLiteral("remoteDirEdit"));
    remoteDirEdit->setPlaceholderText(QStringLiteral("/public_html/recordings"));
    localDirEdit = new QLineEdit;
    localDirEdit->setObjectName(QStringLiteral("localDirEdit"));
    browseButton = new QToolButton;
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setText(QStringLiteral("..."));
    browseButton->setToolTip(tr("Choose the local folder"));
    browseButton->setAccessibleName(tr("Choose the local folder"));
    connect(browseButton, &QToolButton::clicked, this, &JobDialog::onBrowseLocal);
    excludesEdit = new QLineEdit;
    excludesEdit->setObjectName(QStringLiteral("excludesEdit"));
    excludesEdit->setPlaceholderText(tr("*.tmp; cache*; .htaccess; drafts/*"));
    excludesEdit->setToolTip(
        tr("A pattern without / matches a name at any depth. One with / matches the path below "
           "the remote folder, its last folders wherever they are, or from the remote folder "
           "itself when it starts with /: * and ? stay within one folder, ** crosses folders "
           "(/archive/**/*.iso). What an exclusion matches is neither downloaded nor deleted."));
    recursiveCheck = new QCheckBox(tr("Include &sub-folders"));
    recursiveCheck->setObjectName(QStringLiteral("recursiveCheck"));

    auto *remoteLabel = new QLabel(tr("Re&mote folder:"));
    remoteLabel->setBuddy(remoteDirEdit);
    auto *localLabel = new QLabel(tr("&Local folder:"));
    localLabel->setBuddy(localDirEdit);
    auto *excludeLabel = new QLabel(tr("E&xclude:"));
    excludeLabel->setBuddy(excludesEdit);

    grid->addWidget(remoteLabel, 0, 0);
    grid->addWidget(remoteDirEdit, 0, 1, 1, 2);
    grid->addWidget(localLabel, 1, 0);
    grid->addWidget(localDirEdit, 1, 1);
    grid->addWidget(browseButton, 1, 2);
    grid->addWidget(excludeLabel, 2, 0);
    grid->addWidget(excludesEdit, 2, 1, 1, 2);
    grid->addWidget(hintLabel(tr("<i>Semicolon separated wildcards: one without / matches a name "
                                 "at any depth, one with / the path below the remote folder "
                                 "(* within one folder, ** across folders).</i>")),
                    3, 1, 1, 2);
    grid->addWidget(recursiveCheck, 4, 1, 1, 2);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget *JobDialog::buildSyncTab()
{
    auto *page = new QWidget(this);
    auto *box = new QVBoxLayout(page);

    syncModeCombo = new QComboBox;
    syncModeCombo->setObjectName(QStringLiteral("syncModeCombo"));
    // Both boxes are filled before the connection below. updateEnabledStates() writes to the
    // explanation label, which is created further down, so a signal sent while filling would reach
    // a null pointer.
    addChoices(syncModeCombo, syncModeChoices());
    compareByCombo = new QComboBox;
    compareByCombo->setObjectName(QStringLiteral("compareByCombo"));
    addChoices(compareByCombo, compareByChoices());
    connect(syncModeCombo, &QComboBox::currentIndexChanged, this, &JobDialog::updateEnabledStates);

    transfersSpin = new QSpinBox;
    transfersSpin->setObjectName(QStringLiteral("transfersSpin"));
    transfersSpin->setRange(MirrorConfig::minTransfers, MirrorConfig::maxTransfers);
    transfersSpin->setToolTip(tr("Each transfer uses a connection of its own. Lower it for a "
                                 "server that allows only a few connections."));
    rateLimitSpin = new QSpinBox;
    rateLimitSpin->setObjectName(QStringLiteral("rateLimitSpin"));
    rateLimitSpin->setRange(0, MirrorConfig::maxRateLimitKBps);
    rateLimitSpin->setSuffix(tr(" KiB/s"));
    // Shown in place of the number when the box is at its minimum, here 0, so 0 is stored and
    // means no limit.
    rateLimitSpin->setSpecialValueText(tr("No limit"));
    rateLimitSpin->setToolTip(tr("All of the job's transfers together stay below this rate "
                                 "(1 KiB is 1024 bytes)."));

    auto *whatGroup = new QGroupBox(tr("What to transfer"));
    auto *whatForm = new QFormLayout(whatGroup);
    whatForm->addRow(tr("Tr&ansfer:"), syncModeCombo);
    whatForm->addRow(tr("&Compare by:"), compareByCombo);
    whatForm->addRow(tr("S&imultaneous transfers:"), transfersSpin);
    whatForm->addRow(tr("&Bandwidth limit:"), rateLimitSpin);

    syncModeExplanation = hintLabel(QString());
    syncModeExplanation->setObjectName(QStringLiteral("syncModeExplanation"));

    auto *housekeeping = new QGroupBox(tr("Local housekeeping"));
    auto *housekeepingBox = new QVBoxLayout(housekeeping);
    pruneCheck = new QCheckBox(tr("Delete local files that no longer exist on the ser&ver"));
    pruneCheck->setObjectName(QStringLiteral("pruneCheck"));
    housekeepingBox->addWidget(pruneCheck);
    maxDeletesSpin = new QSpinBox;
    maxDeletesSpin->setObjectName(QStringLiteral("maxDeletesSpin"));
    // As with the bandwidth, the minimum of 0 stands for no limit and is shown in words. It does
    // not mean that no file may be deleted.
    maxDeletesSpin->setRange(0, 1000000);
    maxDeletesSpin->setSpecialValueText(tr("No limit"));
    maxDeletesSpin->setSuffix(tr(" files"));
    maxDeletesSpin->setToolTip(tr("A run that would delete more files than this deletes none "
                                  "and reports it."));
    auto *limitRow = new QHBoxLayout;
    auto *limitLabel = new QLabel(tr("Never delete &more than"));
    limitLabel->setBuddy(maxDeletesSpin);
    limitRow->addWidget(limitLabel);
    limitRow->addWidget(maxDeletesSpin);
    auto *limitSuffix = new QLabel(tr("in one run"));
    limitRow->addWidget(limitSuffix);
    limitRow->addStretch(1);
    housekeepingBox->addLayout(limitRow);
    massDeleteCheck =
        new QCheckBox(tr("&Let a folder lose more than half of its files (ten or more)"));
    massDeleteCheck->setObjectName(QStringLiteral("massDeleteCheck"));
    massDeleteCheck->setToolTip(tr("Without it, a run that would empty most of a folder of ten or "
                                   "more files, counted at every depth, deletes nothing and "
                                   "reports it: a server folder whose disk went missing lists as "
                                   "empty."));
    housekeepingBox->addWidget(massDeleteCheck);
    // The guards hold back deletions; without deleting there is nothing for them to hold.
    guardWidgets = {limitLabel, maxDeletesSpin, limitSuffix, massDeleteCheck};
    // Connected after the guard list is filled; from here on, ticking the box enables the limit
    // row and the mass deletion option together.
    connect(pruneCheck, &QCheckBox::toggled, this, &JobDialog::updateEnabledStates);
    housekeepingBox->addWidget(
        hintLabel(tr("<i>Turns the copy into a true mirror. A folder is only pruned when its "
                     "remote listing succeeded, so a dropped connection cannot wipe your local "
                     "files. What an exclusion matches is never deleted.</i>")));

    box->addWidget(whatGroup);
    box->addWidget(syncModeExplanation);
    box->addWidget(housekeeping);
    box->addStretch(1);
    return page;
}

QWidget *JobDialog::buildScheduleTab()
{
    auto *page = new QWidget(this);
    auto *box = new QVBoxLayout(page);
    box->setSpacing(8);

    // Both radio buttons are children of the page, so they exclude each other by themselves.
    intervalRadio = new QRadioButton(tr("E&very"), page);
    intervalRadio->setObjectName(QStringLiteral("intervalRadio"));
    intervalSpin = new QSpinBox;
    intervalSpin->setAccessibleName(tr("Interval"));
    intervalSpin->setObjectName(QStringLiteral("intervalSpin"));
    // A new unit box stands at its first item, minutes, so the range starts with that row's limit.
    // onIntervalChanged() adjusts it when the unit changes.
    intervalSpin->setRange(1, intervalUnits[0].most);
    intervalUnit = new QComboBox;
    intervalUnit->setObjectName(QStringLiteral("intervalUnit"));
    intervalUnit->setAccessibleName(tr("Interval unit"));
    // Items are added in table order, which lets onIntervalChanged() and showInterval() use the
    // box's index directly as an index into intervalUnits.
    for (const IntervalUnit &unit : intervalUnits)
        intervalUnit->addItem(tr(unit.plural), unit.minutes);
    auto *intervalRow = new QHBoxLayout;
    intervalRow->addWidget(intervalRadio);
    intervalRow->addWidget(intervalSpin);
    intervalRow->addWidget(intervalUnit);
    intervalRow->addStretch(1);
    setTimesRadio = new QRadioButton(tr("At &set times"), page);
    setTimesRadio->setObjectName(QStringLiteral("setTimesRadio"));

    // Holds the rule list and its buttons in one widget, so that a single setEnabled() switches
    // all of them when the schedule mode changes.
    rulesPanel = new QWidget;
    rulesPanel->setObjectName(QStringLiteral("rulesPanel"));
    auto *panelBox = new QHBoxLayout(rulesPanel);
    panelBox->setContentsMargins(20, 2, 0, 0);
    panelBox->setSpacing(8);
    ruleList = new QListWidget;
    ruleList->setAccessibleName(tr("Schedules"));
    ruleList->setObjectName(QStringLiteral("ruleList"));
    ruleList->setMinimumHeight(96);
    ruleList->setAlternatingRowColors(true);
    addRuleButton = new QPushButton(tr("&Add..."));
    addRuleButton->setObjectName(QStringLiteral("addRuleButton"));
    editRuleButton = new QPushButton(tr("Ed&it..."));
    editRuleButton->setObjectName(QStringLiteral("editRuleButton"));
    removeRuleButton = new QPushButton(tr("Re&move"));
    removeRuleButton->setObjectName(QStringLiteral("removeRuleButton"));
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addWidget(addRuleButton);
    buttonColumn->addWidget(editRuleButton);
    buttonColumn->addWidget(removeRuleButton);
    buttonColumn->addStretch(1);
    panelBox->addWidget(ruleList, 1);
    panelBox->addLayout(buttonColumn);

    previewLabel = hintLabel(QString());
    previewLabel->setObjectName(QStringLiteral("previewLabel"));
    previewLabel->setMinimumHeight(58);
    previewLabel->setStyleSheet(previewStyle);

    box->addLayout(intervalRow);
    box->addWidget(setTimesRadio);
    box->addWidget(rulesPanel);
    box->addWidget(hintLabel(
        tr("<i>Add more than one schedule to cover different parts of the week from a single "
           "job, for example hourly Monday to Friday plus a twice-daily pull at the weekend. "
           "The job runs whenever any of its schedules is due.</i>")));
    box->addWidget(previewLabel);
    box->addStretch(1);

    // The lambda drops the clicked item that the signal carries. onEditRule() works from the
    // list's current row, which the double click has already set.
    connect(ruleList, &QListWidget::itemDoubleClicked, this, [this] { onEditRule(); });
    connect(ruleList, &QListWidget::currentRowChanged, this, &JobDialog::updateEnabledStates);
    connect(addRuleButton, &QPushButton::clicked, this, &JobDialog::onAddRule);
    connect(editRuleButton, &QPushButton::clicked, this, &JobDialog::onEditRule);
    connect(removeRuleButton, &QPushButton::clicked, this, &JobDialog::onRemoveRule);
    // Watching one of the two radio buttons is enough: they exclude each other, so this one
    // toggles whenever the choice between them changes.
    connect(intervalRadio, &QRadioButton::toggled, this, &JobDialog::updateEnabledStates);
    connect(intervalSpin, &QSpinBox::valueChanged, this, &JobDialog::onIntervalChanged);
    // The signals are connected at the end, once everything the slots read on this page exists;
    // filling the unit box above therefore runs none of them.
    connect(intervalUnit, &QComboBox::currentIndexChanged, this, &JobDialog::onIntervalChanged);
    return page;
}

void JobDialog::chainTabOrder()
{
    // The pages are built before they are put into the tab widget, so the creation order alone
    // would not run top row, tabs, page fields, buttons. Hidden pages are skipped by Tab.
    const QList<QWidget *> chain = {nameEdit,
                                    enabledCheck,
                                    tabs,
                                    hostEdit,
                                    portSpin,
                                    userEdit,
                                    passwordEdit,
                                    securityCombo,
                                    keyFileEdit,
                                    keyFileBrowseButton,
                                    passphraseEdit,
                                    timeoutSpin,
                                    encodingCombo,
                                    remoteDirEdit,
                                    localDirEdit,
                                    browseButton,
                                    excludesEdit,
                                    recursiveCheck,
                                    syncModeCombo,
                                    compareByCombo,
                                    transfersSpin,
                                    rateLimitSpin,
                                    pruneCheck,
                                    maxDeletesSpin,
                                    massDeleteCheck,
                                    intervalRadio,
                                    intervalSpin,
                                    intervalUnit,
                                    setTimesRadio,
                                    ruleList,
                                    addRuleButton,
                                    editRuleButton,
                                    removeRuleButton,
                                    testButton,
                                    okButton,
                                    cancelButton};
    // setTabOrder() only places one widget after another, so the whole order is built from
    // neighbouring pairs, first to last. A new input widget needs its place in the list above, or
    // it falls outside this order.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void JobDialog::onSecurityChanged()
{
    // A port that is still the previous choice's usual one follows the new choice; one the user
    // typed stays as typed.
    const Security choice = chosenSecurity();
    // Compares with the usual port of the choice shown before. If that is 21 and the box holds 21,
    // the port moves with the choice; if the box holds 2121, it stays.
    if (portSpin->value() == usualPort(shownSecurity))
        portSpin->setValue(usualPort(choice));
    // Updated only after the comparison above, which still needs the old choice. Without this line
    // the next change would be compared with a choice that is no longer shown.
    shownSecurity = choice;
    showKeyFields();
}

void JobDialog::showKeyFields()
{
    // The fields are disabled but not cleared, so a key file entered earlier comes back when the
    // user returns to SFTP, and job() keeps it in the meantime.
    const bool sftp = chosenSecurity() == Security::Sftp;
    for (QWidget *field :
         {static_cast<QWidget *>(keyFileEdit), static_cast<QWidget *>(keyFileBrowseButton),
          static_cast<QWidget *>(passphraseEdit), static_cast<QWidget *>(hostKeyLabel)})
        field->setEnabled(sftp);
}

// Returns the row to its unchecked state without alarm, which also removes the red left by a
// changed or revoked key.
void JobDialog::forgetHostKey()
{
    showHostKeyText(tr("Not checked yet: Test Connection shows it"), false);
}

void JobDialog::showHostKey(const HostKeyCheck &check)
{
    using Verdict = KnownHosts::Verdict;
    // Tested before the verdict, because without a key there is nothing the verdict could be about
    // and no fingerprint to show.
    if (check.key.isNull()) {
        showHostKeyText(tr("Not checked: the test ended before the server showed it"), false);
        return;
    }
    switch (check.verdict) {
    case Verdict::Known:
        // Both values go into one arg() call. Chained calls would look for %2 in text that already
        // contains the first value.
        showHostKeyText(tr("%1 (%2)").arg(check.key.shown(), trustedFrom(check.trust)), false);
        return;
    case Verdict::Unknown:
        showHostKeyText(tr("%1 (unknown: not trusted yet)").arg(check.key.shown()), false);
        return;
    // More than one key can be on record for a server, so all of them are listed, joined by "or",
    // for the user to compare with the one just offered.
    case Verdict::Changed: {
        QStringList recorded;
        for (const SshHostKey &key : check.onRecord)
            recorded << key.shown();
        showHostKeyText(tr("%1 (CHANGED: the key on record is %2; refused)")
                            .arg(check.key.shown(), recorded.join(tr(" or "))),
                        true);
        return;
    }
    case Verdict::Revoked:
        showHostKeyText(tr("%1 (REVOKED: refused)").arg(check.key.shown()), true);
        return;
    }
}

void JobDialog::showHostKeyText(const QString &text, bool alarming)
{
    // The visible text and the accessible name are set together, so a screen reader also announces
    // which field the text belongs to.
    hostKeyLabel->setText(text);
    hostKeyLabel->setAccessibleName(tr("Host key: %1").arg(text));
    // The red is fitted to the dialog's palette, light or dark, for a readable contrast.
    QPalette palette;
    // this->palette() is the dialog's palette; the local variable of the same name would otherwise
    // hide it.
    if (alarming)
        palette.setColor(QPalette::WindowText, TextColours::warningOnWindow(this->palette()));
    // Set in the calm case too: a default palette overrides nothing, so it clears the red of an
    // earlier alarm and lets the label take its colours from the dialog again.
    hostKeyLabel->setPalette(palette);
}

void JobDialog::onBrowseKeyFile()
{
    // With no key file entered, the file dialog opens in the .ssh folder of the user's home;
    // otherwise it starts from the path already in the field.
    const QString start = keyFileEdit->text().isEmpty()
                              ? QDir::home().filePath(QStringLiteral(".ssh"))
                              : QDir::fromNativeSeparators(keyFileEdit->text());
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Choose the private key file"), start);
    // An empty result means the user cancelled, and the path already entered is kept.
    if (!chosen.isEmpty())
        keyFileEdit->setText(QDir::toNativeSeparators(chosen));
}

Security JobDialog::chosenSecurity() const
{
    // The item data is the enum's number, put there by addChoices(), so the choice does not depend
    // on the order or the translation of the labels.
    return Security(securityCombo->currentData().toInt());
}

void JobDialog::loadJob()
{
    // Values are read from the stored copy. Sealed secrets and other parts without a field are not
    // shown, but job() carries them over from the same copy.
    const MirrorConfig &config = original.config;
    nameEdit->setText(original.name);
    enabledCheck->setChecked(original.enabled);

    hostEdit->setText(config.host);
    {
        // The stored port is the user's, whatever the stored choice usually takes.
        const QSignalBlocker blocker(securityCombo);
        // Sets the choice that onSecurityChanged() compares with next time. With the box's signals
        // blocked, that slot does not do it.
        shownSecurity = securityOf(config);
        showChoice(securityCombo, int(shownSecurity));
    }
    portSpin->setValue(config.port);
    keyFileEdit->setText(QDir::toNativeSeparators(config.keyFile));
    passphraseEdit->setText(config.keyPassphrase);
    // An empty passphrase beside a non-empty sealed one means that a stored secret exists but
    // could not be read. The field stays empty and says so, instead of looking as if none was ever
    // set.
    if (config.keyPassphrase.isEmpty() && !original.sealedPassphrase.isEmpty())
        passphraseEdit->setPlaceholderText(
            tr("Stored, but it could not be opened: enter it again"));
    // Called by hand because the blocked signal above did not run it.
    showKeyFields();
    userEdit->setText(config.user);
    passwordEdit->setText(config.password);
    // The sealed one stays stored until a new one is entered here.
    if (config.password.isEmpty() && !original.sealedPassword.isEmpty())
        passwordEdit->setPlaceholderText(tr("Stored, but it could not be opened: enter it again"));
    // The job holds milliseconds and the box whole seconds: 30000 shows as 30. A stored 2500
    // becomes 2 by integer division, is raised to the minimum of 5, and is read back as 5000.
    timeoutSpin->setValue(config.timeout / 1000); // the box clamps to its range
    // MatchFixedString ignores case, so a stored "koi8-r" selects the item "KOI8-R". A name that
    // is not offered goes into the text field as it is and is not lost.
    const int known = encodingCombo->findData(config.encoding, Qt::UserRole, Qt::MatchFixedString);
    if (known >= 0)
        encodingCombo->setCurrentIndex(known);
    else
        encodingCombo->setEditText(config.encoding);

    remoteDirEdit->setText(config.remoteDir);
    localDirEdit->setText(QDir::toNativeSeparators(config.localDir));
    // job() splits this text at the semicolons again, so the separator used here has to contain
    // one. The space after it is only for reading and is trimmed off there.
    excludesEdit->setText(config.excludes.join(QStringLiteral("; ")));
    recursiveCheck->setChecked(config.recursive);

    showChoice(syncModeCombo, int(config.syncMode));
    showChoice(compareByCombo, int(config.compareBy));
    transfersSpin->setValue(config.transfers);
    rateLimitSpin->setValue(config.rateLimitKBps);
    pruneCheck->setChecked(config.deleteExtraneous);
    maxDeletesSpin->setValue(config.maxDeletes);
    massDeleteCheck->setChecked(config.allowMassDelete);

    // Neither button is checked beforehand, so the one that gets true becomes the choice and
    // passing false to the other changes nothing.
    setTimesRadio->setChecked(original.scheduleMode == ScheduleMode::SetTimes);
    intervalRadio->setChecked(original.scheduleMode == ScheduleMode::Interval);
    showInterval(original.intervalMins);
}

// Turns stored minutes into a number and a unit: 1440 shows as 1 day, 45 as 45 minutes. The box
// limits what it cannot hold, so 20160 minutes, which is 14 days, shows as 7 days, and 0 shows as
// 1 minute.
void JobDialog::showInterval(qint32 minutes)
{
    const int unit = unitFor(minutes);
    // Changing the unit would otherwise run onIntervalChanged() while the box still holds the old
    // number, which would be cut to the new unit's limit for nothing.
    const QSignalBlocker blocker(intervalUnit);
    intervalUnit->setCurrentIndex(unit);
    // The range has to be set before the value. With the limit still at 7 from days, a value of 45
    // minutes would be cut to 7.
    intervalSpin->setRange(1, intervalUnits[unit].most);
    intervalSpin->setValue(minutes / intervalUnits[unit].minutes);
    // Brings the unit names and the preview up to date even if the number did not change and the
    // box sent no signal.
    onIntervalChanged();
}

qint32 JobDialog::intervalMinutes() const
{
    // The unit's factor is its item data. The largest result is a week, 10080 minutes, so the
    // product cannot overflow.
    return intervalSpin->value() * intervalUnit->currentData().toInt();
}

// The number keeps its digits when the unit changes, as typed; the unit's name follows the
// number, "1 hour", "2 hours".
void JobDialog::onIntervalChanged()
{
    // The index is -1 when no item is selected; raising it to 0 keeps the table access in bounds.
    const IntervalUnit &unit = intervalUnits[qMax(0, intervalUnit->currentIndex())];
    // A number above the new limit is lowered: 30 minutes switched to days becomes 7. That change
    // of value calls this method again, but the inner call finds the number in range and ends
    // there.
    intervalSpin->setMaximum(unit.most);
    // Every item is renamed, not only the current one, so the opened list agrees with the number.
    // Renaming leaves the current index alone and so does not start this slot again.
    for (int i = 0; i < intervalUnit->count(); ++i) {
        const IntervalUnit &shown = intervalUnits[i];
        intervalUnit->setItemText(i, intervalSpin->value() == 1 ? tr(shown.singular)
                                                                : tr(shown.plural));
    }
    refreshPreview();
}

SyncJob JobDialog::job() const
{
    // Starts from the whole stored job, so everything without a field here, such as the time of
    // the last run and the sealed secrets, passes through unchanged. Nothing is checked; accept()
    // does that on the result, while Test Connection sends it as it stands.
    SyncJob result = original;
    MirrorConfig &config = result.config;
    result.name = nameEdit->text().trimmed();
    result.enabled = enabledCheck->isChecked();

    config.host = hostEdit->text().trimmed();
    config.port = quint16(portSpin->value());
    // User name and password are taken exactly as typed, because spaces at either end can be part
    // of them. The host above is trimmed, as a space there is only a slip from typing or pasting.
    config.user = userEdit->text();
    config.password = passwordEdit->text();
    setSecurity(config, chosenSecurity());
    config.keyFile = QDir::fromNativeSeparators(keyFileEdit->text().trimmed());
    config.keyPassphrase = passphraseEdit->text();
    // Back from the box's seconds to the job's milliseconds.
    config.timeout = timeoutSpin->value() * 1000;
    config.encoding = chosenEncoding();

    config.remoteDir = remoteDirEdit->text().trimmed();
    // An empty remote folder means the root of the server, so the config always leaves here with a
    // path.
    if (config.remoteDir.isEmpty())
        config.remoteDir = QStringLiteral("/");
    config.localDir = QDir::fromNativeSeparators(localDirEdit->text().trimmed());
    config.recursive = recursiveCheck->isChecked();
    // The copy still holds the stored patterns; without clearing, the typed ones would be added to
    // them and a removed pattern would come back.
    config.excludes.clear();
    // "*.tmp; ;cache*" splits into three parts, the middle one a single space. SkipEmptyParts
    // drops only parts without any character, so the trimmed text is tested again below, and two
    // patterns remain.
    const QStringList parts = excludesEdit->text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            config.excludes << pattern;
    }

    config.syncMode = SyncMode(syncModeCombo->currentData().toInt());
    config.compareBy = CompareBy(compareByCombo->currentData().toInt());
    config.transfers = transfersSpin->value();
    config.rateLimitKBps = rateLimitSpin->value();
    config.deleteExtraneous = pruneCheck->isChecked();
    config.maxDeletes = maxDeletesSpin->value();
    config.allowMassDelete = massDeleteCheck->isChecked();

    result.scheduleMode =
        intervalRadio->isChecked() ? ScheduleMode::Interval : ScheduleMode::SetTimes;
    // Interval and rules are both stored whatever the mode, so switching the mode later brings
    // back what was entered for the other one.
    result.intervalMins = intervalMinutes();
    result.rules = workingRules;
    // Keeps a job from being returned without a rule, even if the working list is empty at the
    // time of the call.
    if (result.rules.isEmpty())
        result.rules << ScheduleRule();
    return result;
}

void JobDialog::accept()
{
    // The first failure wins, so the user fixes one thing at a time.
    if (nameEdit->text().trimmed().isEmpty()) {
        warn(tr("Give the job a name so you can tell it apart from the others."));
        // Set after the message has been closed, so that the user can type the name at once.
        nameEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The same test the window and the runner refuse a job by, told as the fields show it.
    const QList<ConfigProblem> problems = job().config.problems();
    // Only the first problem is shown. The user mends it and presses OK again, which runs all the
    // checks from the start.
    if (!problems.isEmpty()) {
        showProblem(problems.constFirst());
        return;
    }
    // Unusable rules are tolerated while the job runs at an interval, since they do not decide
    // when it runs then.
    if (setTimesRadio->isChecked() && !hasUsableRule()) {
        warn(tr("Add at least one usable schedule on the Schedule tab, or switch the job to an "
                "interval ('Every')."));
        return;
    }
    // Reached only when every check has passed; the base class closes the dialog with the result
    // Accepted.
    QDialog::accept();
}

// Each case with a field of its own follows the same order: bring its tab to the front, show the
// message over it, then set the focus. The tab comes first because the field on a hidden page
// cannot show the focus.
void JobDialog::showProblem(const ConfigProblem &problem)
{
    using Field = ConfigProblem::Field;
    switch (problem.field) {
    case Field::Host:
        tabs->setCurrentWidget(hostEdit->parentWidget());
        warn(tr("Enter the FTP host on the Server tab."));
        hostEdit->setFocus(Qt::OtherFocusReason);
        return;
    case Field::LocalFolder:
        tabs->setCurrentWidget(localDirEdit->parentWidget());
        warn(tr("Choose a local folder on the Folders tab."));
        localDirEdit->setFocus(Qt::OtherFocusReason);
        return;
    case Field::RelativeLocalFolder:
        tabs->setCurrentWidget(localDirEdit->parentWidget());
        // The example path is built from the user's own home folder, so it has the form a full
        // path takes on this platform.
        warn(tr("The local folder on the Folders tab must be a full path, such as %1.")
                 .arg(QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/Mirror"))));
        localDirEdit->setFocus(Qt::OtherFocusReason);
        return;
    case Field::Exclusion:
        // An exclusion that is no wildcard would protect nothing, and pruning would delete what
        // the user meant to keep.
        tabs->setCurrentWidget(excludesEdit->parentWidget());
        warn(tr("The exclusion '%1' on the Folders tab is not a valid wildcard.")
                 .arg(problem.value));
        excludesEdit->setFocus(Qt::OtherFocusReason);
        return;
    case Field::Encoding:
        tabs->setCurrentWidget(encodingCombo->parentWidget());
        warn(tr("The encoding '%1' on the Server tab is not one this system knows.")
                 .arg(problem.value));
        encodingCombo->setFocus(Qt::OtherFocusReason);
        return;
    case Field::Port:
    case Field::Timeout:
    case Field::Mode:
    case Field::Comparison:
        // The boxes hold only values that can run.
        break;
    }
    // Problems without a case of their own above are told in the sentence they carry, with no tab
    // or field to lead the user to.
    warn(problem.sentence);
}

QString JobDialog::chosenEncoding() const
{
    // The current index may still point at an earlier item while other text has been typed, so the
    // visible text decides. Empty text and the label of the first item both mean automatic;
    // everything else is returned as a name for the config's checks to judge.
    const QString text = encodingCombo->currentText().trimmed();
    if (text.isEmpty() || text == encodingCombo->itemText(0))
        return QString(WireText::autoEncoding);
    return text;
}

bool JobDialog::hasUsableRule() const
{
    // A probe job carries the working rules in set-times mode, so the model's own test decides
    // what counts as usable and the answer does not depend on the radio buttons.
    SyncJob probe;
    probe.scheduleMode = ScheduleMode::SetTimes;
    probe.rules = workingRules;
    return probe.hasUsableSchedule();
}

// A message may quote what the user typed, which is never taken for markup.
void JobDialog::warn(const QString &message)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void JobDialog::onBrowseLocal()
{
    const QString typed = localDirEdit->text();
    // A field holding only spaces counts as empty, and the folder dialog then opens in the user's
    // home.
    const QString start = typed.trimmed().isEmpty() ? QDir::homePath() : typed;
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose the local folder"),
                                                             start, QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty string, which must not wipe the folder already entered.
    if (!chosen.isEmpty())
        localDirEdit->setText(QDir::toNativeSeparators(chosen));
}

// Derives every state anew from the widgets and the working rules, so it can be called at any time
// and as often as needed. It serves as the slot for several controls and as the last step of
// refreshRuleList().
void JobDialog::updateEnabledStates()
{
    // The sync tab is built before the schedule tab, so this can run before the latter exists.
    if (ruleList) {
        intervalSpin->setEnabled(intervalRadio->isChecked());
        intervalUnit->setEnabled(intervalRadio->isChecked());
        rulesPanel->setEnabled(setTimesRadio->isChecked());
        // The row is -1 when nothing is selected, which disables both Edit and Remove.
        const int row = ruleList->currentRow();
        editRuleButton->setEnabled(row >= 0);
        // The last rule cannot be removed, the same limit that onRemoveRule() checks for itself.
        removeRuleButton->setEnabled(row >= 0 && workingRules.size() > 1);
    }

    // Outside the block above because refreshPreview() makes its own check for a label that does
    // not exist yet.
    refreshPreview();

    // Looping over a const view keeps Qt's shared list from detaching, which would copy it for a
    // mere read.
    for (QWidget *guard : std::as_const(guardWidgets))
        guard->setEnabled(pruneCheck->isChecked());

    // The comparison only matters when changed files are downloaded; the box keeps its value.
    const SyncMode mode = SyncMode(syncModeCombo->currentData().toInt());
    compareByCombo->setEnabled(mode == SyncMode::NewAndChanged);
    switch (mode) {
    case SyncMode::NewOnly:
        syncModeExplanation->setText(
            tr("<i>Files already present locally are never touched, even if the server copy "
               "changed. Useful for archives you edit locally.</i>"));
        break;
    case SyncMode::FullSync:
        syncModeExplanation->setText(
            tr("<i>Every remote file is downloaded again on every run, regardless of local "
               "state. Slow and bandwidth hungry; use it to repair a local copy you no longer "
               "trust.</i>"));
        break;
    default:
        syncModeExplanation->setText(
            tr("<i>Downloads files that are missing locally or that differ from the server "
               "copy. This is the normal choice.</i>"));
        break;
    }
}

void JobDialog::refreshRuleList()
{
    // Remembered before the list is cleared, as clearing resets the current row to -1.
    const int row = ruleList->currentRow();
    ruleList->clear();
    for (const ScheduleRule &rule : qAsConst(workingRules)) {
        // Giving the list as parent appends the item and hands over its ownership, so no addItem()
        // follows. Items keep the order of workingRules, which lets the slots use a list row as an
        // index into the rules.
        auto *item = new QListWidgetItem(rule.label(), ruleList);
        if (rule.isUsable()) {
            item->setToolTip(
                tr("%1 per week.").arg(pluralCount(rule.runsPerWeek(), tr("run"), tr("runs"))));
        } else {
            // An unusable rule stays in the list, marked by the warning colour, so the user can
            // edit or remove it.
            item->setForeground(TextColours::warningOnBase(ruleList->palette()));
        }
    }

    // Keeps the selection in place if that row still exists. With three rules, removing row 1
    // selects the rule that moved up into it; removing row 2 leaves two rows, so the selection
    // goes to row 0.
    if (row >= 0 && row < ruleList->count())
        ruleList->setCurrentRow(row);
    else if (ruleList->count() > 0)
        ruleList->setCurrentRow(0);
    // The row may be the same as before while the rule count changed, which the remove button
    // depends on, so the states are refreshed here and not only on a row change.
    updateEnabledStates();
}

void JobDialog::refreshPreview()
{
    // The slots can run while the pages are still being built. Once the label exists, so do the
    // radio buttons and the interval fields read below, which are created before it.
    if (!previewLabel)
        return;

    // The preview describes a job that has not run yet, whatever the edited job did last.
    SyncJob probe = original;
    probe.scheduleMode =
        intervalRadio->isChecked() ? ScheduleMode::Interval : ScheduleMode::SetTimes;
    probe.intervalMins = intervalMinutes();
    probe.rules = workingRules;
    probe.lastRun = QDateTime();
    // Handled first, since without a usable rule there are no runs to list. At an interval the
    // state of the rules does not matter.
    if (probe.scheduleMode == ScheduleMode::SetTimes && !probe.hasUsableSchedule()) {
        previewLabel->setText(
            tr("<b>Nothing selected.</b> Add a schedule, or this job will never run."));
        return;
    }

    QStringList times;
    // Asks for the next four runs, counted from now, so the preview is only as fresh as the last
    // change that redrew it.
    const QList<QDateTime> runs = probe.upcomingRuns(QDateTime::currentDateTime(), 4);
    for (const QDateTime &run : runs)
        times << formatRunTime(run);

    QString text =
        QStringLiteral("<b>%1</b><br>%2").arg(probe.scheduleLabel(), probe.scheduleDetail());
    // The line of times is left out altogether when no run was found, so that "Next:" never stands
    // alone.
    if (!times.isEmpty()) {
        text += QStringLiteral("<br><span style='color:#555;'>%1 %2</span>")
                    .arg(tr("Next:"), times.join(QStringLiteral(" &nbsp;|&nbsp; ")));
    }
    previewLabel->setText(text);
}

void JobDialog::onAddRule()
{
    // Propose the days no rule covers yet, so a second rule naturally fills the gap.
    quint8 covered = 0;
    // Each rule's days are a set of bits; joining them with OR gives every day that at least one
    // rule covers.
    for (const ScheduleRule &rule : qAsConst(workingRules))
        covered |= rule.days;
    ScheduleRule proposal;
    // The complement is computed as an int and so has bits set beyond the days; the mask removes
    // them. If one rule covers Monday to Friday, Saturday and Sunday are left.
    proposal.days = quint8(~covered & ScheduleRule::everyDay);
    // With every day already covered nothing would be left to propose, and a rule without days is
    // no useful start, so the new rule starts with all days. This is also what happens beside the
    // untouched default rule, which covers the whole week.
    if (proposal.days == 0 || workingRules.isEmpty())
        proposal.days = ScheduleRule::everyDay;

    ScheduleRuleDialog dialog(proposal, this);
    // Cancelling returns before anything has changed, so the default rule also keeps its place.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Kept beside the new rule, the default would go on running the job every hour unseen.
    if (placeholderRule)
        workingRules.clear();
    // While this flag is true the list holds exactly one rule, the default. After the first
    // addition all rules are the user's and later additions must not clear them.
    placeholderRule = false;
    workingRules << dialog.rule();
    refreshRuleList();
    // refreshRuleList() keeps the old selection, so the new rule, which is appended last, is
    // selected explicitly.
    ruleList->setCurrentRow(ruleList->count() - 1);
}

void JobDialog::onEditRule()
{
    const int row = ruleList->currentRow();
    // The button is disabled without a selection, but a double click leads here too, so the row is
    // checked before it is used as an index.
    if (row < 0 || row >= workingRules.size())
        return;
    ScheduleRuleDialog dialog(workingRules.at(row), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    workingRules[row] = dialog.rule();
    // Once edited, the default rule is the user's own choice, and the next addition must join it
    // instead of replacing it.
    placeholderRule = false;
    refreshRuleList();
}

void JobDialog::onRemoveRule()
{
    const int row = ruleList->currentRow();
    if (row < 0 || row >= workingRules.size())
        return;
    // Keeps the working list from becoming empty. The default rule, being alone in the list, can
    // therefore be edited or replaced but not removed.
    if (workingRules.size() == 1) {
        QMessageBox::information(this, windowTitle(),
                                 tr("A job needs at least one schedule. Edit this one, or switch "
                                    "the job to an interval ('Every')."));
        return;
    }
    workingRules.removeAt(row);
    // Rebuilds the list so that its rows match the rules again, and disables Remove when only one
    // rule is left.
    refreshRuleList();
}
