/*
 * Drives the job editing dialog through its widgets and checks what it shows, what OK accepts or
 * refuses, and which job it hands back. A typical test builds a SyncJob, opens a JobDialog on it,
 * reaches the widgets through DialogWidgets, types or clicks, and then reads dialog.job(). Rows
 * for a data-driven test come from the function of the same name ending in _data. A step that
 * opens a second, blocking window needs a ModalAnswerer or MessageBoxAnswerer alive beforehand,
 * because the click does not return until that window closes. The time zone and the default locale
 * are set once, before the first test, and shared by the rest.
 */
#include "MirrorRun.h"
#include "NamedChild.h"
#include "ScheduleFixtures.h"
#include "ScopedPalette.h"
#include "SshServer.h"
#include "mirror/MirrorWorker.h"
#include "model/AppSettings.h"
#include "ui/JobDialog.h"
#include "ui/ScheduleRuleDialog.h"
#include "ui/TextColours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <ctime>
#include <functional>
#include <unistd.h>

// The widgets of a dialog a user works, found by their object names.
struct DialogWidgets
{
    // The lookups all run here, so the dialog must have built its pages by the end of its own
    // constructor; a widget made later, say when its tab is first opened, would not be found. The
    // object names are therefore a contract with JobDialog: renaming a widget there means changing
    // the string here.
    explicit DialogWidgets(const JobDialog &dialog)
        : nameEdit(namedChild<QLineEdit>(dialog, QStringLiteral("nameEdit"))),
          enabledCheck(namedChild<QCheckBox>(dialog, QStringLiteral("enabledCheck"))),
          hostEdit(namedChild<QLineEdit>(dialog, QStringLiteral("hostEdit"))),
          portSpin(namedChild<QSpinBox>(dialog, QStringLiteral("portSpin"))),
          userEdit(namedChild<QLineEdit>(dialog, QStringLiteral("userEdit"))),
          passwordEdit(namedChild<QLineEdit>(dialog, QStringLiteral("passwordEdit"))),
          securityCombo(namedChild<QComboBox>(dialog, QStringLiteral("securityCombo"))),
          timeoutSpin(namedChild<QSpinBox>(dialog, QStringLiteral("timeoutSpin"))),
          encodingCombo(namedChild<QComboBox>(dialog, QStringLiteral("encodingCombo"))),
          remoteDirEdit(namedChild<QLineEdit>(dialog, QStringLiteral("remoteDirEdit"))),
          localDirEdit(namedChild<QLineEdit>(dialog, QStringLiteral("localDirEdit"))),
          browseButton(namedChild<QToolButton>(dialog, QStringLiteral("browseButton"))),
          excludesEdit(namedChild<QLineEdit>(dialog, QStringLiteral("excludesEdit"))),
          recursiveCheck(namedChild<QCheckBox>(dialog, QStringLiteral("recursiveCheck"))),
          syncModeCombo(namedChild<QComboBox>(dialog, QStringLiteral("syncModeCombo"))),
          compareByCombo(namedChild<QComboBox>(dialog, QStringLiteral("compareByCombo"))),
          transfersSpin(namedChild<QSpinBox>(dialog, QStringLiteral("transfersSpin"))),
          rateLimitSpin(namedChild<QSpinBox>(dialog, QStringLiteral("rateLimitSpin"))),
          pruneCheck(namedChild<QCheckBox>(dialog, QStringLiteral("pruneCheck"))),
          maxDeletesSpin(namedChild<QSpinBox>(dialog, QStringLiteral("maxDeletesSpin"))),
          massDeleteCheck(namedChild<QCheckBox>(dialog, QStringLiteral("massDeleteCheck"))),
          syncModeExplanation(namedChild<QLabel>(dialog, QStringLiteral("syncModeExplanation"))),
          intervalRadio(namedChild<QRadioButton>(dialog, QStringLiteral("intervalRadio"))),
          setTimesRadio(namedChild<QRadioButton>(dialog, QStringLiteral("setTimesRadio"))),
          intervalSpin(namedChild<QSpinBox>(dialog, QStringLiteral("intervalSpin"))),
          intervalUnit(namedChild<QComboBox>(dialog, QStringLiteral("intervalUnit"))),
          rulesPanel(namedChild<QWidget>(dialog, QStringLiteral("rulesPanel"))),
          ruleList(namedChild<QListWidget>(dialog, QStringLiteral("ruleList"))),
          addRuleButton(namedChild<QPushButton>(dialog, QStringLiteral("addRuleButton"))),
          editRuleButton(namedChild<QPushButton>(dialog, QStringLiteral("editRuleButton"))),
          removeRuleButton(namedChild<QPushButton>(dialog, QStringLiteral("removeRuleButton"))),
          previewLabel(namedChild<QLabel>(dialog, QStringLiteral("previewLabel"))),
          tabs(namedChild<QTabWidget>(dialog, QStringLiteral("tabs"))),
          okButton(namedChild<QPushButton>(dialog, QStringLiteral("okButton"))),
          cancelButton(namedChild<QPushButton>(dialog, QStringLiteral("cancelButton")))
    {}

    // Borrowed pointers: the widgets belong to the dialog, so this struct must not be used after
    // the dialog is gone. Tests declare the dialog first and this second, which gives that order.
    // The members are also initialised in the order written here, whatever the order of the
    // constructor's list, so keep the two in step.
    QLineEdit *nameEdit;
    QCheckBox *enabledCheck;
    QLineEdit *hostEdit;
    QSpinBox *portSpin;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QComboBox *securityCombo;
    QSpinBox *timeoutSpin;
    QComboBox *encodingCombo;
    QLineEdit *remoteDirEdit;
    QLineEdit *localDirEdit;
    QToolButton *browseButton;
    QLineEdit *excludesEdit;
    QCheckBox *recursiveCheck;
    QComboBox *syncModeCombo;
    QComboBox *compareByCombo;
    QSpinBox *transfersSpin;
    QSpinBox *rateLimitSpin;
    QCheckBox *pruneCheck;
    QSpinBox *maxDeletesSpin;
    QCheckBox *massDeleteCheck;
    QLabel *syncModeExplanation;
    QRadioButton *intervalRadio;
    QRadioButton *setTimesRadio;
    QSpinBox *intervalSpin;
    QComboBox *intervalUnit;
    QWidget *rulesPanel;
    QListWidget *ruleList;
    QPushButton *addRuleButton;
    QPushButton *editRuleButton;
    QPushButton *removeRuleButton;
    QLabel *previewLabel;
    QTabWidget *tabs;
    QPushButton *okButton;
    QPushButton *cancelButton;
};

// Qt Test finds the tests by running the private slots in the order they are declared, with
// initTestCase() first. A slot ending in _data is not a test itself: it runs before its namesake
// and fills the table of rows, and the namesake then runs once for each row. A column's name and
// type in addColumn() must match the QFETCH in the test.
class JobDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTripKeepsEveryField();
    void timeout_data();
    void timeout();
    void typedFields_data();
    void typedFields();
    void excludes_data();
    void excludes();
    void validation_data();
    void validation();
    void offersWhatTheUserNeedsNext();
    void invalidExclusionIsRefused_data();
    void invalidExclusionIsRefused();
    void choosesTheServerEncoding_data();
    void choosesTheServerEncoding();
    void portFollowsSecurity_data();
    void portFollowsSecurity();
    void sftpKeyFields();
    void hostKeyAfterTest_data();
    void hostKeyAfterTest();
    void hostKeyTexts_data();
    void hostKeyTexts();
    void compareByFollowsTransferMode_data();
    void compareByFollowsTransferMode();
    void scheduleModeSwitch();
    void emptyRulesGetDefaultRule();
    void ruleListMarksUnusableRules();
    void scheduleTextsReadable_data();
    void scheduleTextsReadable();
    void addProposesUncoveredDays_data();
    void addProposesUncoveredDays();
    void editKeepsRowSelected_data();
    void editKeepsRowSelected();
    void removeRules();
    void addReplacesTheDefaultRule_data();
    void addReplacesTheDefaultRule();
    void intervalInItsUnit_data();
    void intervalInItsUnit();
    void storedSchedulesKeepTheirText();
    void preview_data();
    void preview();
    void previewIgnoresLastRun();
    void browseLocal_data();
    void browseLocal();
    void tabOrder_data();
    void tabOrder();
    void keyboardAcceptAndCancel();

private:
    // Static and kept out of the private slots, so Qt Test does not take it for a test.
    static void typeInto(QWidget *field, const QString &text);
};

namespace {
// While a blocking call runs, hands each new modal dialog of type T to answer(), which must
// close it. Polling keeps the test free of any knowledge of when the dialog opens.
template <typename T> class ModalAnswerer
{
public:
    // Must be constructed before the call that blocks: the timer's ticks are delivered by the
    // event loop which the modal dialog runs, and that is where poll() gets its chance. In the
    // initialiser the inner "answer" is the parameter, moved into the member of the same name.
    explicit ModalAnswerer(std::function<void(T *)> answer) : answer(std::move(answer))
    {
        // The connection captures this and has no context object, so it lasts as long as the timer
        // does. That is enough here, as the timer is a member and goes with the object.
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(5);
    }
    // Number of different dialogs handed to answer(). Tests compare it with 1 to prove that the
    // dialog opened at all; without that check, values captured in the callback could be mere
    // initial values.
    int seen = 0;

private:
    // Runs on each tick. The JobDialog under test is modal too and is often the active modal
    // widget, but the cast gives null for it, as it does when no modal window is open, so just a
    // dialog of type T gets through.
    void poll()
    {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || dialog == answered)
            return;
        // Recorded before answer() is called. Should the callback process events, or the closed
        // dialog still be the active one at the next tick, poll() finds it already answered and
        // does not handle it twice.
        answered = dialog;
        ++seen;
        answer(dialog);
    }

    // Declared before the timer, so it is destroyed after it: no tick can reach a callback that is
    // already gone.
    std::function<void(T *)> answer;
    QTimer timer;
    // A QPointer turns null when its dialog is deleted. A later dialog that happens to get the
    // same address is then still seen as new, which a plain pointer would not guarantee.
    QPointer<T> answered;
};

// Closes every message box with OK, keeping what each one said.
class MessageBoxAnswerer
{
public:
    // Builds the inner answerer with a callback that notes the box's contents before closing it.
    // The order matters, since the box may be deleted once the blocking call that opened it
    // returns.
    MessageBoxAnswerer()
        : answerer([this](QMessageBox *box) {
              texts << box->text();
              titles << box->windowTitle();
              icons << box->icon();
              formats << box->textFormat();
              buttonCounts << box->buttons().size();
              // A box without an OK button is rejected instead, so that the blocking call returns
              // and the test fails on a comparison rather than hanging.
              box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
          })
    {}
    // These five lists grow together, one entry for each box, so index i describes the same box in
    // each of them. Tests compare the whole list of texts first, which also proves how many boxes
    // appeared, and then look at entry 0 of the others.
    QStringList texts;
    QStringList titles;
    QList<QMessageBox::Icon> icons;
    QList<Qt::TextFormat> formats;
    QList<qsizetype> buttonCounts;

private:
    // Kept last so that it is constructed after the lists its callback writes to, and destroyed
    // before them.
    ModalAnswerer<QMessageBox> answerer;
};

// Takes a mask of days, a mask of hours and a list of minutes. Bit 0 of the days is Monday and bit
// 0 of the hours is midnight: 31 (1+2+4+8+16) is Monday to Friday, 96 (32+64) the weekend, 127 the
// whole week, and 1u << 6 is six o'clock. So makeRule(31, 1u << 6, {0}) reads "Weekdays 06:00".
const auto makeRule = ScheduleFixtures::rule;

// Fills in the three things OK insists on: a name, a host and a full local path. Tests start from
// it so that the part they change is the part that decides the outcome. The rest keeps the
// defaults of SyncJob, among them interval mode and an interval of an hour.
SyncJob completeJob()
{
    SyncJob job;
    job.name = QStringLiteral("Nightly");
    job.config.host = QStringLiteral("ftp.example.org");
    job.config.localDir = QStringLiteral("/srv/mirror");
    return job;
}

// Gives the text the preview is expected to use for a run. It asks for the C locale by name
// because the default locale is German during these tests, which would give German day and month
// names.
QString formatRunTime(const QDateTime &time)
{
    return QLocale::c().toString(time, QStringLiteral("ddd d MMM HH:mm"));
}

// Focus often rests on an inner widget: a QTabWidget, for one, hands it to its tab bar.
// isAncestorOf() does not count the widget itself, hence the separate comparison. With no focus
// widget at all the answer is false.
bool focusIsIn(QWidget *widget)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}
} // namespace

// Runs once, before the first test. Both settings are global to the process, so dialogs and dates
// in later tests are subject to them.
void JobDialogTest::initTestCase()
{
    // Fixing the zone makes local times independent of the machine's own setting. tzset() has the
    // C library take up the variable just written, so the two calls belong together and must come
    // before dates are worked out.
    qputenv("TZ", "Europe/London");
    tzset();
    // Day and month names in the preview must stay English under any locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

// Sends real key events, so the field's own handling of input takes part, which setText() or
// setValue() would skip. For a spin box the caller should follow up with interpretText(), so that
// the value is read from the text at once rather than at Return or when the focus leaves.
void JobDialogTest::typeInto(QWidget *field, const QString &text)
{
    // Select everything and type over it, as a user replacing the field's contents would.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // Needed for an empty text: keyClicks() then sends nothing, and without this key the old
    // contents would merely stay selected.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Puts a filled job into a dialog, touches nothing, and compares the job that comes out field by
// field. A field that the dialog loads but does not save, or the reverse, shows up here. A new
// field of the job needs a line in both halves. The key file and passphrase of SFTP are covered by
// sftpKeyFields().
void JobDialogTest::roundTripKeepsEveryField()
{
    SyncJob in;
    in.name = QStringLiteral("Recordings");
    in.enabled = false;
    in.config.host = QStringLiteral("ftp.example.net");
    in.config.port = 2121;
    in.config.user = QStringLiteral("rec");
    // Blanks at both ends and a semicolon: a password that was trimmed like the name, or split
    // like the exclusions, would come back different.
    in.config.password = QStringLiteral(" s3cret ;x ");
    in.config.useTls = true;
    in.config.timeout = 45000;
    in.config.remoteDir = QStringLiteral("/public_html/recordings");
    in.config.localDir = QStringLiteral("/home/rec/archive");
    in.config.syncMode = SyncMode::FullSync;
    in.config.compareBy = CompareBy::TimeOnly;
    in.config.deleteExtraneous = true;
    in.config.recursive = false;
    in.config.excludes = QStringList{QStringLiteral("*.tmp"), QStringLiteral("cache*")};
    in.config.transfers = 7;
    in.config.maxDeletes = 25;
    in.config.allowMassDelete = true;
    in.config.rateLimitKBps = 750;
    in.config.encoding = QStringLiteral("ISO-8859-15");
    in.scheduleMode = ScheduleMode::SetTimes;
    // 135 minutes is two hours and a quarter, a whole number of neither hours nor days, so it
    // survives only if the dialog falls back to minutes as its unit.
    in.intervalMins = 135;
    // The second rule has no hour selected and could never run. It must come back all the same:
    // the dialog stores rules as they are and does not tidy them away.
    in.rules = {makeRule(31, 1u << 6, {0, 30}), makeRule(96, 0, {15})};
    // Fields the dialog never shows.
    in.lastRun = QDateTime(QDate(2026, 3, 1), QTime(4, 5, 6));
    // This and the neighbouring run state are carried along by the dialog without a widget of
    // their own. If job() started from a fresh SyncJob instead of the one passed in, they would be
    // lost.
    in.lastSummary = QStringLiteral("3 files, 1.2 MB");
    in.lastOk = false;
    in.nextRun = QDateTime(QDate(2026, 3, 2), QTime(6, 0));
    in.queued = true;
    in.running = true;

    JobDialog dialog(in);
    const DialogWidgets ui(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Synchronisation job"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(560, 510));
    // The list is joined with a semicolon and a blank for display, and the comparison of
    // out.config.excludes further down shows that splitting it again gives the same two patterns.
    QCOMPARE(ui.excludesEdit->text(), QStringLiteral("*.tmp; cache*"));
    QCOMPARE(ui.timeoutSpin->value(), 45);
    QCOMPARE(ui.rateLimitSpin->text(), QStringLiteral("750 KiB/s"));
    QCOMPARE(ui.passwordEdit->echoMode(), QLineEdit::Password);
    // displayText() is what appears on screen, mask characters included, whereas text() would
    // return the password itself.
    QVERIFY(!ui.passwordEdit->displayText().contains(QStringLiteral("s3cret")));
    QVERIFY(ui.setTimesRadio->isChecked());
    QVERIFY(!ui.intervalRadio->isChecked());
    QCOMPARE(ui.ruleList->count(), 2);

    // Read without pressing OK: job() reflects the fields at the moment it is called, and many
    // tests here rely on that.
    const SyncJob out = dialog.job();
    QCOMPARE(out.name, in.name);
    QCOMPARE(out.enabled, in.enabled);
    QCOMPARE(out.config.host, in.config.host);
    QCOMPARE(out.config.port, in.config.port);
    QCOMPARE(out.config.user, in.config.user);
    QCOMPARE(out.config.password, in.config.password);
    QCOMPARE(out.config.useTls, in.config.useTls);
    QCOMPARE(out.config.implicitTls, in.config.implicitTls);
    QCOMPARE(out.config.timeout, in.config.timeout);
    QCOMPARE(out.config.remoteDir, in.config.remoteDir);
    QCOMPARE(out.config.localDir, in.config.localDir);
    QCOMPARE(out.config.syncMode, in.config.syncMode);
    QCOMPARE(out.config.compareBy, in.config.compareBy);
    QCOMPARE(out.config.deleteExtraneous, in.config.deleteExtraneous);
    QCOMPARE(out.config.recursive, in.config.recursive);
    QCOMPARE(out.config.excludes, in.config.excludes);
    QCOMPARE(out.config.transfers, in.config.transfers);
    QCOMPARE(out.config.maxDeletes, in.config.maxDeletes);
    QCOMPARE(out.config.allowMassDelete, in.config.allowMassDelete);
    QCOMPARE(out.config.rateLimitKBps, in.config.rateLimitKBps);
    QCOMPARE(out.config.encoding, in.config.encoding);
    QCOMPARE(out.scheduleMode, in.scheduleMode);
    QCOMPARE(out.intervalMins, in.intervalMins);
    QCOMPARE(out.rules.size(), 2);
    // Compared member by member, so a failure names the part that differs.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(out.rules.at(i).days, in.rules.at(i).days);
        QCOMPARE(out.rules.at(i).hours, in.rules.at(i).hours);
        QCOMPARE(out.rules.at(i).minutes, in.rules.at(i).minutes);
    }
    QCOMPARE(out.lastRun, in.lastRun);
    QCOMPARE(out.lastSummary, in.lastSummary);
    QCOMPARE(out.lastOk, in.lastOk);
    QCOMPARE(out.nextRun, in.nextRun);
    QCOMPARE(out.queued, in.queued);
    QCOMPARE(out.running, in.running);
    // Without a limit the field says so in words, not as "0 KiB/s".
    const JobDialog unlimited{SyncJob()};
    // The temporary DialogWidgets holds pointers into the dialog, which outlives this statement,
    // so using it in passing is fine.
    QCOMPARE(DialogWidgets(unlimited).rateLimitSpin->text(), QStringLiteral("No limit"));
}

// The job keeps milliseconds, the box shows whole seconds from 5 to 600, and what is saved is the
// shown number times 1000. Opening and saving a job can therefore change a stored value that the
// box cannot show.
void JobDialogTest::timeout_data()
{
    QTest::addColumn<qint32>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<qint32>("saved");
    QTest::addRow("default") << 30000 << 30 << 30000;
    // 45999 / 1000 gives 45 in whole numbers, not the nearer 46, and 45 * 1000 is saved as 45000.
    QTest::addRow("fraction of a second truncated") << 45999 << 45 << 45000;
    QTest::addRow("below the range") << 1500 << 5 << 5000;
    QTest::addRow("zero") << 0 << 5 << 5000;
    // -30000 becomes -30 seconds, which the box lifts to its minimum of 5, the same as zero.
    QTest::addRow("negative") << -30000 << 5 << 5000;
    QTest::addRow("top of the range") << 600000 << 600 << 600000;
    QTest::addRow("above the range") << 3600000 << 600 << 600000;
}

// Nothing is typed here: the saved value comes purely from loading the stored one into the box and
// reading it back.
void JobDialogTest::timeout()
{
    QFETCH(qint32, stored);
    QFETCH(int, shown);
    QFETCH(qint32, saved);
    SyncJob job = completeJob();
    job.config.timeout = stored;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.timeoutSpin->value(), shown);
    QCOMPARE(ui.timeoutSpin->suffix(), QStringLiteral(" seconds"));
    QCOMPARE(dialog.job().config.timeout, saved);
}

// Expected values are text for each field, numbers included, so that one column serves them all;
// the test turns the job's numbers into text before comparing.
void JobDialogTest::typedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addRow("name trimmed") << "name"
                                  << "  Night run  "
                                  << "Night run";
    QTest::addRow("host trimmed") << "host"
                                  << " ftp.example.org\t"
                                  << "ftp.example.org";
    // User name and password are exempt from trimming, since a blank at either end may be part of
    // the credentials.
    QTest::addRow("user kept as typed") << "user"
                                        << "  rec "
                                        << "  rec ";
    QTest::addRow("password kept as typed") << "password"
                                            << " p@ss word; "
                                            << " p@ss word; ";
    // A remote folder left empty, or holding only blanks, means the server's root and is saved as
    // a slash. A relative one such as "pub" is not given a leading slash.
    QTest::addRow("remote folder empty") << "remote"
                                         << ""
                                         << "/";
    QTest::addRow("remote folder blank") << "remote"
                                         << "   "
                                         << "/";
    QTest::addRow("remote folder trimmed") << "remote"
                                           << " /pub/rec "
                                           << "/pub/rec";
    QTest::addRow("remote folder without slash") << "remote"
                                                 << "pub"
                                                 << "pub";
    QTest::addRow("local folder trimmed") << "local"
                                          << "  /srv/rec  "
                                          << "/srv/rec";
#ifdef Q_OS_WIN
    // On Windows the folder is stored with forward slashes, whatever separators were typed.
    QTest::addRow("local folder backslashes") << "local"
                                              << "D:\\rec\\nightly"
                                              << "D:/rec/nightly";
#else
    // Outside Windows a backslash is an ordinary file name character.
    QTest::addRow("local folder backslashes") << "local"
                                              << "/srv/a\\b"
                                              << "/srv/a\\b";
#endif
    // The box counts seconds and the job milliseconds: 120 * 1000 = 120000.
    QTest::addRow("timeout typed") << "timeout"
                                   << "120"
                                   << "120000";
    QTest::addRow("port typed") << "port"
                                << "990"
                                << "990";
    // In the unit shown: hours, for the default interval of an hour.
    QTest::addRow("interval typed") << "interval"
                                    << "36"
                                    << "2160";
}

// Types into one field of a complete job and checks the one value it should change. The interval
// row depends on the job's default of 60 minutes, shown as 1 hour: the unit box stays on hours, so
// 36 means 36 * 60 = 2160 minutes.
void JobDialogTest::typedFields()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    JobDialog dialog(completeJob());
    const DialogWidgets ui(dialog);
    // Maps the row's short name to the widget. A row with a new name needs an entry here and one
    // in the map of values below; without the first, value() gives a null pointer to type into,
    // and without the second an empty string to compare.
    const QHash<QString, QWidget *> fields = {
        {QStringLiteral("name"), ui.nameEdit},        {QStringLiteral("host"), ui.hostEdit},
        {QStringLiteral("user"), ui.userEdit},        {QStringLiteral("password"), ui.passwordEdit},
        {QStringLiteral("remote"), ui.remoteDirEdit}, {QStringLiteral("local"), ui.localDirEdit},
        {QStringLiteral("timeout"), ui.timeoutSpin},  {QStringLiteral("port"), ui.portSpin},
        {QStringLiteral("interval"), ui.intervalSpin}};
    typeInto(fields.value(field), typed);
    // A spin box may still be holding unfinished text after the last key. This has it take the
    // text as its value now, with no need to move the focus away.
    if (auto *spin = qobject_cast<QSpinBox *>(fields.value(field)))
        spin->interpretText();

    const SyncJob job = dialog.job();
    const QHash<QString, QString> values = {
        {QStringLiteral("name"), job.name},
        {QStringLiteral("host"), job.config.host},
        {QStringLiteral("user"), job.config.user},
        {QStringLiteral("password"), job.config.password},
        {QStringLiteral("remote"), job.config.remoteDir},
        {QStringLiteral("local"), job.config.localDir},
        {QStringLiteral("timeout"), QString::number(job.config.timeout)},
        {QStringLiteral("port"), QString::number(job.config.port)},
        {QStringLiteral("interval"), QString::number(job.intervalMins)}};
    QCOMPARE(values.value(field), stored);
}

// The field is cut at semicolons, each part is trimmed and empty parts are dropped. The first row
// is cut into five parts, " *.tmp ", "", " cache* ", ".htaccess" and "", of which three remain.
void JobDialogTest::excludes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("patterns");
    QTest::addRow("blanks, empty part and trailing semicolon")
        << " *.tmp ;; cache* ;.htaccess;"
        << QStringList{QStringLiteral("*.tmp"), QStringLiteral("cache*"),
                       QStringLiteral(".htaccess")};
    QTest::addRow("order kept") << "b*;a*"
                                << QStringList{QStringLiteral("b*"), QStringLiteral("a*")};
    QTest::addRow("inner blanks kept")
        << "my file.txt" << QStringList{QStringLiteral("my file.txt")};
    QTest::addRow("empty") << "" << QStringList{};
    QTest::addRow("only separators and blanks") << " ; ;  ;" << QStringList{};
}

void JobDialogTest::excludes()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, patterns);
    SyncJob job = completeJob();
    // Starting from a pattern that appears in no row proves that the typed text replaces the old
    // list. It matters most for the rows that expect an empty list, which would pass on a job that
    // had none to begin with.
    job.config.excludes = QStringList{QStringLiteral("old")};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    typeInto(ui.excludesEdit, typed);
    QCOMPARE(dialog.job().config.excludes, patterns);
}

// OK checks the name first, then the host, the local folder and the rules, and stops at the first
// failure. Several rows leave later parts faulty as well, to pin down that order: "everything
// missing" must complain about the name alone. An empty message means that the dialog accepts.
void JobDialogTest::validation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("setTimes");
    QTest::addColumn<bool>("usableRule");
    QTest::addColumn<QString>("message");
    const QString noName =
        QStringLiteral("Give the job a name so you can tell it apart from the others.");
    const QString noHost = QStringLiteral("Enter the FTP host on the Server tab.");
    const QString noLocal = QStringLiteral("Choose a local folder on the Folders tab.");
    const QString noRule = QStringLiteral("Add at least one usable schedule on the Schedule tab, "
                                          "or switch the job to an interval ('Every').");
    QTest::addRow("everything missing") << ""
                                        << ""
                                        << "" << true << false << noName;
    QTest::addRow("name of spaces") << "   "
                                    << "h"
                                    << "/l" << false << true << noName;
    QTest::addRow("host of spaces") << "n"
                                    << "   "
                                    << "/l" << false << true << noHost;
    QTest::addRow("host and folder missing") << "n"
                                             << ""
                                             << "" << true << false << noHost;
    QTest::addRow("folder of spaces") << "n"
                                      << "h"
                                      << "  " << true << false << noLocal;
    // The message offers an example path below the user's home folder in the system's own
    // separators, so the expected text has to be put together at run time.
    const QString relative =
        QStringLiteral("The local folder on the Folders tab must be a full path, such as %1.")
            .arg(QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/Mirror")));
    // A tilde is not expanded, so "~/recordings" counts as a relative path just like "recordings".
    // Without this refusal, where the files go would depend on the program's working directory.
    for (const char *folder : {".", "recordings", "~/recordings"})
        QTest::addRow("relative folder %s", folder) << "n"
                                                    << "h" << folder << false << true << relative;
    QTest::addRow("no usable rule at set times") << "n"
                                                 << "h"
                                                 << "/l" << true << false << noRule;
    // The rules do not count while the job runs at an interval, so a list of unusable ones must
    // not stop OK.
    QTest::addRow("no usable rule in interval mode") << "n"
                                                     << "h"
                                                     << "/l" << false << false << "";
    QTest::addRow("usable rule at set times") << "n"
                                              << "h"
                                              << "/l" << true << true << "";
}

// Opens a job with the row's faults, presses OK and follows one of two paths: accepted without a
// word, or one warning with the dialog still open and the user led to the faulty field.
void JobDialogTest::validation()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(QString, local);
    QFETCH(bool, setTimes);
    QFETCH(bool, usableRule);
    QFETCH(QString, message);
    SyncJob job;
    job.name = name;
    job.config.host = host;
    job.config.localDir = local;
    job.scheduleMode = setTimes ? ScheduleMode::SetTimes : ScheduleMode::Interval;
    // Each rule lacks one part; the usable one is added on top.
    job.rules = {makeRule(0, 1, {0}), makeRule(1, 0, {0}), makeRule(1, 1, {})};
    // A single usable rule among three unusable ones is enough for OK. This one stands for Monday
    // at 00:05.
    if (usableRule)
        job.rules << makeRule(1, 1, {5});

    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Tab 2 is the one page that no warning leads to. Starting there makes the later check of the
    // tab meaningful: 0 or 1 shows that the dialog switched, 2 that it stayed.
    ui.tabs->setCurrentIndex(2);
    // Focus starts on the button, so finding it on a field afterwards proves that the warning
    // moved it.
    ui.okButton->setFocus();

    // Has to exist before the click, which does not return while the message box is open.
    MessageBoxAnswerer answerer;
    QTest::mouseClick(ui.okButton, Qt::LeftButton);

    // The accepted case ends here. The rule count is compared with the job's own to show that
    // unusable rules are stored along with the others.
    if (message.isEmpty()) {
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.job().rules.size(), job.rules.size()); // stored as they are
        return;
    }
    // Only the first failing check speaks.
    QCOMPARE(answerer.texts, QStringList{message});
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Synchronisation job")});
    QCOMPARE(answerer.icons.value(0), QMessageBox::Warning);
    QCOMPARE(answerer.buttonCounts.value(0), 1);
    QVERIFY(dialog.isVisible());
    // QDialog's result is also 0, the value of Rejected, before the dialog has been closed, so the
    // check of visibility above is what shows that it is still open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // A missing host or folder takes the user to its field; other warnings leave the tab be.
    const bool hostWarning = message.startsWith(QStringLiteral("Enter the FTP host"));
    const bool folderWarning = message.contains(QStringLiteral("local folder"));
    QCOMPARE(ui.tabs->currentIndex(), hostWarning ? 0 : folderWarning ? 1 : 2);
    if (hostWarning)
        QCOMPARE(dialog.focusWidget(), ui.hostEdit);
    if (folderWarning)
        QCOMPARE(dialog.focusWidget(), ui.localDirEdit);
    const bool nameWarning = message.startsWith(QStringLiteral("Give the job a name"));
    // Works in both directions: a missing name moves the focus to the name field, and the other
    // warnings must not.
    QCOMPARE(dialog.focusWidget() == ui.nameEdit, nameWarning);
    QCOMPARE(ui.nameEdit->text(), name); // fields stay as typed
}

// The suggested name is selected so typing replaces it; the delete guards can be set only while
// deleting is on, and read as words; the Test button hands on the job as the fields hold it.
void JobDialogTest::offersWhatTheUserNeedsNext()
{
    // A job that is complete apart from its suggested name, so the fields can be read and the Test
    // button pressed without a warning getting in the way.
    SyncJob job;
    job.name = QStringLiteral("New job");
    job.config.host = QStringLiteral("ftp.example.test");
    job.config.localDir = QStringLiteral("/srv/mirror");
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.focusWidget(), ui.nameEdit);
    QCOMPARE(ui.nameEdit->selectedText(), QStringLiteral("New job"));
    // Plain keys rather than typeInto(), which would select the text itself and so hide a dialog
    // that failed to do it.
    QTest::keyClicks(ui.nameEdit, QStringLiteral("Nightly"));
    QCOMPARE(ui.nameEdit->text(), QStringLiteral("Nightly"));

    QVERIFY(!ui.pruneCheck->isChecked());
    // With deletion off, the limit and the mass deletion box are disabled. Ticking the box below
    // must enable both at once, without the dialog being reopened.
    QVERIFY(!ui.maxDeletesSpin->isEnabled());
    QVERIFY(!ui.massDeleteCheck->isEnabled());
    QCOMPARE(ui.maxDeletesSpin->text(), QStringLiteral("No limit"));
    ui.pruneCheck->setChecked(true);
    QVERIFY(ui.maxDeletesSpin->isEnabled());
    QVERIFY(ui.massDeleteCheck->isEnabled());

    // The spy must be listening before the click, or the signal would go unrecorded.
    QSignalSpy tests(&dialog, &JobDialog::testRequested);
    // Changed after the dialog was opened, so a signal that carried the job passed to the
    // constructor would still name the old host.
    ui.hostEdit->setText(QStringLiteral("other.example.test"));
    namedChild<QPushButton>(dialog, QStringLiteral("testButton"))->click();
    QCOMPARE(tests.size(), 1);
    // First signal, first argument: the spy keeps arguments as QVariant, from which the job is
    // copied out.
    const auto tested = tests.constFirst().constFirst().value<SyncJob>();
    QCOMPARE(tested.config.host, QStringLiteral("other.example.test"));
    QCOMPARE(tested.name, QStringLiteral("Nightly"));
    // Testing is a side step: it neither accepts nor closes the dialog.
    QVERIFY(dialog.isVisible());
}

// Patterns are checked one by one after the field has been split and trimmed, and the message
// names the first bad one. In the third row *.tmp passes, "[a-" and "[!" are both broken, and
// "[a-" is reported without its blanks.
void JobDialogTest::invalidExclusionIsRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("named"); // empty: the dialog accepts
    QTest::addRow("unclosed bracket") << "[notes"
                                      << "[notes";
    QTest::addRow("reversed range") << "*.tmp; [z-a]"
                                    << "[z-a]";
    QTest::addRow("the first of two, trimmed") << " *.tmp ;  [a- ; [! ;"
                                               << "[a-";
    // Text that looks like markup must reach the user as typed. The test therefore also checks
    // that the message box is set to plain text; read as rich text, the tag would vanish from the
    // pattern shown.
    QTest::addRow("markup in the pattern") << "<b>[x"
                                           << "<b>[x";
    QTest::addRow("in a path pattern") << "keep/*; /keep/[notes/*"
                                       << "/keep/[notes/*";
    QTest::addRow("path patterns are valid") << "keep/*; /x/**/y; logs/; **/*.tmp"
                                             << "";
    // Characters that would upset a regular expression are fine in a wildcard: an opening
    // parenthesis, a closing bracket on its own, a backslash. The empty part between the two
    // semicolons is dropped, not refused.
    QTest::addRow("brackets, blanks, a lone bracket and a backslash are valid")
        << "[ab]*; a]b ;; \\x ; (a"
        << "";
}

// An exclusion that is no wildcard would protect nothing from pruning: OK refuses it, names it
// and leads the user to the field.
void JobDialogTest::invalidExclusionIsRefused()
{
    // Shares its shape with validation(): start on another tab with the focus on OK, press it,
    // then see whether the dialog closed or led back to the field on the Folders tab.
    QFETCH(QString, typed);
    QFETCH(QString, named);
    JobDialog dialog(completeJob());
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // setText() is enough here, as the check happens at OK and not while typing.
    ui.excludesEdit->setText(typed);
    ui.tabs->setCurrentIndex(2);
    ui.okButton->setFocus();

    MessageBoxAnswerer answerer;
    QTest::mouseClick(ui.okButton, Qt::LeftButton);

    if (named.isEmpty()) {
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        return;
    }
    QCOMPARE(answerer.texts,
             QStringList{QStringLiteral("The exclusion '%1' on the Folders tab is not a valid "
                                        "wildcard.")
                             .arg(named)});
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Synchronisation job")});
    QCOMPARE(answerer.icons.value(0), QMessageBox::Warning);
    QCOMPARE(answerer.formats.value(0), Qt::PlainText);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ui.tabs->currentIndex(), 1);
    QCOMPARE(dialog.focusWidget(), ui.excludesEdit);
    QCOMPARE(ui.excludesEdit->text(), typed); // the field stays as typed
}

// Three outcomes: the stored name is kept when nothing is typed, a typed name replaces it, and an
// unknown name is refused. The "windows-1257" row guards against a loss: a box that could show
// just its own entries would silently swap a stored encoding for another one.
void JobDialogTest::choosesTheServerEncoding_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed"); // empty: left as shown
    QTest::addColumn<QString>("saved"); // empty: OK is refused
    QTest::addRow("automatic") << "auto"
                               << ""
                               << "auto";
    QTest::addRow("one of the list") << "Shift_JIS"
                                     << ""
                                     << "Shift_JIS";
    QTest::addRow("one typed") << "auto"
                               << "IBM037"
                               << "IBM037";
    QTest::addRow("stored, not on the list") << "windows-1257"
                                             << ""
                                             << "windows-1257";
    QTest::addRow("unknown") << "auto"
                             << "klingon"
                             << "";
}

// Names that are not UTF-8 are read in the job's encoding; one the system cannot read is refused
// at OK, where the user can mend it.
void JobDialogTest::choosesTheServerEncoding()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    SyncJob job = completeJob();
    job.config.encoding = stored;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Sets the text of the editable box without choosing an entry, as typing would. An empty row
    // leaves what the dialog loaded.
    if (!typed.isEmpty())
        ui.encodingCombo->setEditText(typed);
    // Moves off the Server tab, so that a refusal has to bring the user back to index 0.
    ui.tabs->setCurrentIndex(2);

    MessageBoxAnswerer answerer;
    QTest::mouseClick(ui.okButton, Qt::LeftButton);
    // The refused case checks the message and the tab, then stops, as there is no saved job to
    // compare.
    if (saved.isEmpty()) {
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("The encoding '%1' on the Server tab is not one this "
                                            "system knows.")
                                 .arg(typed)});
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(ui.tabs->currentIndex(), 0);
        return;
    }
    QVERIFY(answerer.texts.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.job().config.encoding, saved);
}

// The rows fit one rule: when the security choice changes, the port follows only if it is the
// usual port of the choice being left. Those are 21 for plain FTP and explicit FTPS, 990 for
// implicit FTPS and 22 for SFTP, which is index 3. From plain FTP on 21, picking 2 gives 990, and
// picking 0 from there gives 21 again. Port 2121 is usual for none of them, so it stays through
// both picks.
void JobDialogTest::portFollowsSecurity_data()
{
    // Security choices by their place in the box: 0 plain FTP, 1 explicit FTPS, 2 implicit FTPS.
    QTest::addColumn<int>("stored");     // the job's choice as it was saved
    QTest::addColumn<int>("storedPort"); // and its port
    // Zero is no port to connect to, so it is free to mean that nothing is typed.
    QTest::addColumn<int>("typedPort");  // typed before the first choice; 0 types nothing
    QTest::addColumn<QList<int>>("picks");
    QTest::addColumn<QList<int>>("ports"); // the port after each pick
    QTest::addRow("plain to implicit and back")
        << 0 << 21 << 0 << QList<int>{2, 0} << QList<int>{990, 21};
    QTest::addRow("explicit to implicit and back")
        << 1 << 21 << 0 << QList<int>{2, 1} << QList<int>{990, 21};
    QTest::addRow("plain to explicit keeps 21") << 0 << 21 << 0 << QList<int>{1} << QList<int>{21};
    QTest::addRow("implicit job to plain FTP") << 2 << 990 << 0 << QList<int>{0} << QList<int>{21};
    QTest::addRow("stored own port stays")
        << 0 << 2121 << 0 << QList<int>{2, 1} << QList<int>{2121, 2121};
    QTest::addRow("implicit on its own port stays")
        << 2 << 9990 << 0 << QList<int>{1} << QList<int>{9990};
    // 990 is no usual port of plain FTP: the user chose it, and it stays.
    QTest::addRow("plain FTP on 990 stays")
        << 0 << 990 << 0 << QList<int>{1, 2} << QList<int>{990, 990};
    QTest::addRow("typed port stays")
        << 0 << 21 << 2121 << QList<int>{2, 0} << QList<int>{2121, 2121};
    QTest::addRow("typed 21 for implicit stays")
        << 2 << 990 << 21 << QList<int>{1} << QList<int>{21};
    QTest::addRow("plain to SFTP and back")
        << 0 << 21 << 0 << QList<int>{3, 0} << QList<int>{22, 21};
    QTest::addRow("SFTP job to implicit FTPS") << 3 << 22 << 0 << QList<int>{2} << QList<int>{990};
    QTest::addRow("SFTP on its own port stays")
        << 3 << 2222 << 0 << QList<int>{0} << QList<int>{2222};
}

// Applies the picks in turn to one dialog, so each starts from the port that the previous one left
// behind. That is how the way back is tested as well as the way there.
void JobDialogTest::portFollowsSecurity()
{
    QFETCH(int, stored);
    QFETCH(int, storedPort);
    QFETCH(int, typedPort);
    QFETCH(QList<int>, picks);
    QFETCH(QList<int>, ports);
    SyncJob job = completeJob();
    // The index is looked up in securityChoices(), and the same index is expected in the combo
    // box, so the box must list the choices in that order. The comparison of counts below catches
    // an entry added to one side alone.
    setSecurity(job.config, securityChoices().at(stored).value);
    job.config.port = quint16(storedPort);
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.securityCombo->count(), securityChoices().size());
    QCOMPARE(ui.securityCombo->currentIndex(), stored);
    QCOMPARE(ui.portSpin->value(), storedPort); // loading moves no port
    // Typed before the first pick: a port the user entered has to be treated like a stored one.
    if (typedPort != 0) {
        typeInto(ui.portSpin, QString::number(typedPort));
        ui.portSpin->interpretText();
    }
    for (qsizetype i = 0; i < picks.size(); ++i) {
        ui.securityCombo->setCurrentIndex(picks.at(i));
        QCOMPARE(ui.portSpin->value(), ports.at(i));
    }
    const SyncJob out = dialog.job();
    QCOMPARE(int(out.config.port), ports.constLast());
    // The port and the security flags are saved separately, so both are compared with the last
    // pick.
    QCOMPARE(securityOf(out.config), securityChoices().at(picks.constLast()).value);
}

// The key file and its passphrase belong to SFTP: the fields are offered only for it, and what
// they hold is kept with the job.
void JobDialogTest::sftpKeyFields()
{
    // A job with the SFTP choice, its usual port and both key fields filled, so that the dialog
    // has something to load into each of them.
    SyncJob job = completeJob();
    setSecurity(job.config, Security::Sftp);
    job.config.port = MirrorConfig::sftpPort;
    job.config.keyFile = QStringLiteral("/home/me/.ssh/id_ed25519");
    job.config.keyPassphrase = QStringLiteral("words of the key");
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    auto *keyFile = namedChild<QLineEdit>(dialog, QStringLiteral("keyFileEdit"));
    auto *passphrase = namedChild<QLineEdit>(dialog, QStringLiteral("passphraseEdit"));
    auto *browse = namedChild<QToolButton>(dialog, QStringLiteral("keyFileBrowseButton"));
    QCOMPARE(ui.securityCombo->currentData().toInt(), int(Security::Sftp));
    // The field shows the path in the system's own separators while the job stores forward
    // slashes, so the text is converted back before it is compared.
    QCOMPARE(QDir::fromNativeSeparators(keyFile->text()), job.config.keyFile);
    QCOMPARE(passphrase->text(), job.config.keyPassphrase);
    QCOMPARE(passphrase->echoMode(), QLineEdit::Password);
    // A screen reader needs a name for this button, as its look alone says nothing to it.
    QVERIFY(!browse->accessibleName().isEmpty());
    QVERIFY(keyFile->isEnabled() && passphrase->isEnabled() && browse->isEnabled());
    SyncJob out = dialog.job();
    QCOMPARE(out.config.keyFile, job.config.keyFile);
    QCOMPARE(out.config.keyPassphrase, job.config.keyPassphrase);
    QVERIFY(out.config.sftp);

    // Index 0 is plain FTP, which has no use for a key: all three widgets must go off together,
    // and the job read afterwards must no longer be an SFTP one.
    ui.securityCombo->setCurrentIndex(0);
    QVERIFY(!keyFile->isEnabled() && !passphrase->isEnabled() && !browse->isEnabled());
    out = dialog.job();
    QVERIFY(!out.config.sftp);
}

// The percent-marked words stand for text known only at run time, today's date and the fingerprint
// of a freshly made key. The test puts them in before comparing.
void JobDialogTest::hostKeyAfterTest_data()
{
    QTest::addColumn<QString>("recorded"); // "none", "key", "other" or "no server"
    QTest::addColumn<QString>("state");    // the line after the key's type and fingerprint
    QTest::addRow("unknown") << "none"
                             << " (unknown: not trusted yet)";
    QTest::addRow("trusted by you") << "key"
                                    << " (trusted by you on %TODAY%)";
    QTest::addRow("changed") << "other"
                             << " (CHANGED: the key on record is %OTHER%; refused)";
    QTest::addRow("no server") << "no server"
                               << "Not checked: the test ended before the server showed it";
}

// The Test of an SFTP job against a real server leaves the host key's state in the dialog, in
// words and to a screen reader, until the server's address changes.
void JobDialogTest::hostKeyAfterTest()
{
    // Runs the whole path: the button emits testRequested, the run connects to the server, the
    // worker reports the host key, and the dialog shows it. What is on record beforehand decides
    // which state must appear.
    QFETCH(QString, recorded);
    QFETCH(QString, state);
    // Skipped, not failed, for an ordinary user. This comes first, before a server is started or a
    // folder created.
    if (::geteuid() != 0)
        QSKIP("The SSH server's user exists only in a namespace of its own, which needs root");
    // Declared before the server, so the folder is removed only after the server object has been
    // destroyed.
    QTemporaryDir served;
    SshServer server(SshServerOptions{served.path()});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir dir;
    SyncJob job = completeJob();
    setSecurity(job.config, Security::Sftp);
    job.config.host = server.host();
    job.config.port = server.port();
    job.config.user = SshServer::user();
    job.config.password = SshServer::password();
    job.config.remoteDir = served.path();
    // Known hosts are recorded in a temporary folder, so each row starts with an empty record of
    // its own.
    job.config.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    // Listening makes the system hand out a free port, and the end of the block closes it again.
    // The connection then fails before a key is seen, which is the case wanted here.
    if (recorded == QLatin1String("no server")) {
        QTcpServer closed; // a port nothing listens on once it is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        job.config.port = closed.serverPort();
    }
    // Stays null except in the "other" row, and the code below uses that to choose which key to
    // record.
    SshHostKey other;
    // A second, real key takes the place of the server's on record. It is read from the public
    // half of a client key pair, so it is well formed but has a different fingerprint.
    if (recorded == QLatin1String("other"))
        other = SshHostKey::fromText(
            QString::fromLatin1(MirrorFiles::read(server.addClientKey() + QStringLiteral(".pub"))));
    const SshHostKey key = server.hostKey();
    // Recorded before the test runs: the server's own key makes it trusted, the other one makes it
    // changed. In the remaining rows nothing is recorded, so the key must come out as unknown.
    if (recorded == QLatin1String("key") || !other.isNull()) {
        QString why;
        QVERIFY2(KnownHosts(job.config.knownHostsFile)
                     .accept(server.host(), server.port(), other.isNull() ? key : other, &why),
                 qPrintable(why));
    }

    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    auto *line = namedChild<QLabel>(dialog, QStringLiteral("hostKeyLabel"));
    QCOMPARE(line->text(), QStringLiteral("Not checked yet: Test Connection shows it"));
    // The dialog does not connect to the server itself; these two connections stand in for whoever
    // owns it. Both name the dialog as the receiver, so they end with it. The run is declared
    // after the dialog and is destroyed first.
    MirrorRun run;
    connect(&dialog, &JobDialog::testRequested, &dialog,
            [&](const SyncJob &tested) { run.test(tested.config); });
    connect(run.worker(), &MirrorWorker::hostKeyChecked, &dialog, &JobDialog::showHostKey);
    namedChild<QPushButton>(dialog, QStringLiteral("testButton"))->click();

    const QString keyText = key.type() + QLatin1Char(' ') + key.fingerprint();
    // The server's key cannot be shown when the test never reached it, so in that row the state is
    // the whole line, with no type and fingerprint in front.
    QString expected = recorded == QLatin1String("no server") ? state : keyText + state;
    expected.replace(QStringLiteral("%TODAY%"),
                     QLocale::c().toString(QDate::currentDate(), QStringLiteral("d MMM yyyy")));
    expected.replace(QStringLiteral("%OTHER%"),
                     other.type() + QLatin1Char(' ') + other.fingerprint());
    // The test goes on in the background after click() has returned, so this keeps processing
    // events until the text matches or the time runs out. The checks after it can then be made at
    // once.
    QTRY_COMPARE(line->text(), expected);
    QCOMPARE(line->accessibleName(), QStringLiteral("Host key: ") + expected);
    QVERIFY(line->isEnabled());

    // Another server is not the one tested.
    typeInto(ui.hostEdit, QStringLiteral("other.example"));
    // Typing a new host takes the old verdict away. A line left standing would vouch for a server
    // that was never contacted.
    QCOMPARE(line->text(), QStringLiteral("Not checked yet: Test Connection shows it"));
}

// Covers the wording without a server, including states such as "revoked" that hostKeyAfterTest()
// does not produce. An invalid QDateTime() means that no date of acceptance is known.
void JobDialogTest::hostKeyTexts_data()
{
    QTest::addColumn<QString>("verdict"); // known, unknown, changed or revoked
    QTest::addColumn<QString>("file");    // the file a known key is trusted from
    QTest::addColumn<bool>("ownFile");
    QTest::addColumn<QDateTime>("accepted");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("alarming");

    // Built from the home folder at run time. The expected text shortens that folder to a tilde.
    const QString userFile = QDir::home().filePath(QStringLiteral(".ssh/known_hosts"));
    QTest::addRow("from the user's known hosts") << "known" << userFile << false << QDateTime()
                                                 << " (trusted, from ~/.ssh/known_hosts)" << false;
    // Same file as in the next row but without a date: the key is still trusted by the user, and
    // the text just leaves out the "on ..." part.
    QTest::addRow("recorded by hand in the own file")
        << "known"
        << "/settings/Quorvane-known_hosts" << true << QDateTime() << " (trusted by you)" << false;
    QTest::addRow("recorded by this program")
        << "known"
        << "/settings/Quorvane-known_hosts" << true << QDateTime(QDate(2026, 12, 24), QTime(12, 0))
        << " (trusted by you on 24 Dec 2026)" << false;
    QTest::addRow("revoked") << "revoked" << QString() << false << QDateTime()
                             << " (REVOKED: refused)" << true;
    QTest::addRow("changed") << "changed" << QString() << false << QDateTime()
                             << " (CHANGED: the key on record is %ON RECORD%; refused)" << true;
}

// Each state in its words; a refused key in red, readable in a light and in a dark palette.
void JobDialogTest::hostKeyTexts()
{
    // Hands a made-up check straight to showHostKey() and looks at the words and the colour of the
    // line.
    QFETCH(QString, verdict);
    QFETCH(QString, file);
    QFETCH(bool, ownFile);
    QFETCH(QDateTime, accepted);
    QFETCH(QString, state);
    QFETCH(bool, alarming);
    // A key as SSH carries it: its type, then 32 bytes.
    const auto makeKey = [](char fill) {
        // The length is given because the literal contains zero bytes, at the first of which a
        // plain conversion would stop. It adds up to 4 bytes of length (11), the 11 letters of the
        // type, and 4 more bytes of length (32): 19 in all.
        QByteArray blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
        blob += QByteArray(32, fill);
        return SshHostKey{blob};
    };
    HostKeyCheck check;
    check.key = makeKey('k');
    // An unlisted word falls through to Unknown, so a misspelt verdict in a row shows up as a
    // wrong text.
    check.verdict = verdict == QLatin1String("known")     ? KnownHosts::Verdict::Known
                    : verdict == QLatin1String("revoked") ? KnownHosts::Verdict::Revoked
                    : verdict == QLatin1String("changed") ? KnownHosts::Verdict::Changed
                                                          : KnownHosts::Verdict::Unknown;
    check.trust = {file, ownFile, accepted};
    // Set for each verdict, though the "changed" text alone mentions it. The fill byte differs
    // from the key's own, so the two fingerprints cannot be mistaken for each other.
    check.onRecord = {makeKey('o')};
    state.replace(QStringLiteral("%ON RECORD%"),
                  QStringLiteral("ssh-ed25519 ") + check.onRecord.constFirst().fingerprint());
    // Makes sure that the hand-made bytes are understood as a key. Otherwise the texts below would
    // fail for a reason that has nothing to do with the dialog.
    QVERIFY(check.key.type() == QLatin1String("ssh-ed25519"));

    struct Theme
    {
        QColor base, window, text;
    };
    for (const Theme &theme :
         {Theme{Qt::white, QColor(0xef, 0xef, 0xef), Qt::black},
          Theme{QColor(0x1e, 0x1e, 0x1e), QColor(0x2d, 0x2d, 0x2d), QColor(0xee, 0xee, 0xee)}}) {
        // In place before the dialog is created, so the dialog picks its colours from this theme.
        // Each theme gets a dialog of its own.
        const ScopedPalette palette(theme.base, theme.window, theme.text);
        SyncJob job = completeJob();
        setSecurity(job.config, Security::Sftp);
        JobDialog dialog(job);
        auto *line = namedChild<QLabel>(dialog, QStringLiteral("hostKeyLabel"));
        dialog.showHostKey(check);
        QCOMPARE(line->text(), QStringLiteral("ssh-ed25519 ") + check.key.fingerprint() + state);
        const QColor shown = line->palette().color(QPalette::WindowText);
        // Checks both directions: a refused key must stand out from ordinary text, and a trusted
        // one must not.
        QCOMPARE(shown != theme.text, alarming);
        // Measured against the window colour, the background on which the label's text is drawn.
        const double contrast = TextColours::contrast(shown, theme.window);
        QVERIFY2(contrast >= TextColours::readableContrast, qPrintable(QString::number(contrast)));
    }
}

// Comparing matters only for the first mode, which has to decide whether a local file is out of
// date. The other two skip existing files or fetch everything again, so the box is off. The
// explanation column holds just the start of the text, which leaves the rest free to be reworded.
void JobDialogTest::compareByFollowsTransferMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("compareEnabled");
    QTest::addColumn<QString>("explanation");
    QTest::addRow("new and changed") << 0 << true << "<i>Downloads files that are missing locally";
    QTest::addRow("new only") << 1 << false << "<i>Files already present locally are never";
    QTest::addRow("full sync") << 2 << false << "<i>Every remote file is downloaded again";
}

void JobDialogTest::compareByFollowsTransferMode()
{
    QFETCH(int, mode);
    QFETCH(bool, compareEnabled);
    QFETCH(QString, explanation);
    SyncJob job = completeJob();
    // A choice the test can recognise later: if switching the mode reset the disabled box, the
    // saved value would differ.
    job.config.compareBy = CompareBy::SizeOnly;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.syncModeCombo->count(), 3);
    // The entry's data is the number stored in the job. The test picks by position, so it first
    // makes sure that position and data agree.
    QCOMPARE(ui.syncModeCombo->itemData(mode).toInt(), mode);
    QCOMPARE(ui.compareByCombo->currentText(), QStringLiteral("Size only"));

    ui.syncModeCombo->setCurrentIndex(mode);
    QCOMPARE(ui.compareByCombo->isEnabled(), compareEnabled);
    QVERIFY2(ui.syncModeExplanation->text().startsWith(explanation),
             qPrintable(ui.syncModeExplanation->text()));
    const SyncJob out = dialog.job();
    QCOMPARE(int(out.config.syncMode), mode);
    QCOMPARE(out.config.compareBy, CompareBy::SizeOnly); // kept even while the box is disabled
}

// Follows the two radio buttons from interval to set times and back. At each step the controls of
// the mode in force are on and those of the other are off.
void JobDialogTest::scheduleModeSwitch()
{
    SyncJob job = completeJob();
    job.rules = {makeRule(31, 1u << 6, {0})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);
    QVERIFY(ui.intervalRadio->isChecked());
    QVERIFY(ui.intervalSpin->isEnabled());
    QVERIFY(!ui.rulesPanel->isEnabled());

    // The arrow keys move between the two modes, as in any radio group.
    ui.intervalRadio->setFocus();
    QTest::keyClick(ui.intervalRadio, Qt::Key_Down);
    QVERIFY(ui.setTimesRadio->isChecked());
    QVERIFY(!ui.intervalRadio->isChecked());
    QVERIFY(!ui.intervalSpin->isEnabled());
    QVERIFY(ui.rulesPanel->isEnabled());
    QCOMPARE(dialog.job().scheduleMode, ScheduleMode::SetTimes);

    // Going back to the interval keeps the rules with the job.
    const QPoint indicator(6, ui.intervalRadio->height() / 2);
    // Clicks at x = 6, halfway down, where the round mark is. The widget can be wider than its
    // label, and a click on the empty part, such as its centre, need not count as a hit.
    QTest::mouseClick(ui.intervalRadio, Qt::LeftButton, {}, indicator);
    QVERIFY(ui.intervalRadio->isChecked());
    QVERIFY(ui.intervalSpin->isEnabled());
    const SyncJob out = dialog.job();
    QCOMPARE(out.scheduleMode, ScheduleMode::Interval);
    QCOMPARE(out.rules.size(), 1);
    QCOMPARE(out.rules.at(0).days, quint8(31));
}

// A job that arrives without rules is given one, and job() returns it even though nothing was
// edited and the job runs at an interval. The masks read as 7 bits for the days and 24 bits for
// the hours, with minute 0.
void JobDialogTest::emptyRulesGetDefaultRule()
{
    SyncJob job = completeJob();
    job.rules.clear();
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.ruleList->count(), 1);
    QCOMPARE(ui.ruleList->item(0)->text(), QStringLiteral("Every hour at :00"));
    const QList<ScheduleRule> rules = dialog.job().rules;
    QCOMPARE(rules.size(), 1);
    QCOMPARE(rules.at(0).days, quint8(0x7F));
    QCOMPARE(rules.at(0).hours, quint32(0xFFFFFF));
    QCOMPARE(rules.at(0).minutes, QList<qint32>{0});
}

// The second of three rules has no day and can never run. It stays in the list, marked by its
// colour and by the missing count of runs, while the rules around it look normal.
void JobDialogTest::ruleListMarksUnusableRules()
{
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules = {makeRule(31, 1u << 6, {0}), makeRule(0, 1u << 6, {0}), makeRule(127, 1, {0})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.ruleList->count(), 3);
    QCOMPARE(ui.ruleList->currentRow(), 0);

    const QListWidgetItem *weekdays = ui.ruleList->item(0);
    QCOMPARE(weekdays->text(), QStringLiteral("Weekdays 06:00"));
    // Days times hours times minutes: 5 * 1 * 1 = 5. The last rule, on all seven days at midnight,
    // gives 7 in the same way.
    QCOMPARE(weekdays->toolTip(), QStringLiteral("5 runs per week."));
    const QListWidgetItem *never = ui.ruleList->item(1);
    QCOMPARE(never->text(), QStringLiteral("Never (nothing selected)"));
    QVERIFY(never->toolTip().isEmpty());
    QCOMPARE(never->foreground().color(), TextColours::warningOnBase(ui.ruleList->palette()));
    // A brush can carry a colour and still paint nothing, so the style is checked along with the
    // colour.
    QCOMPARE(never->foreground().style(), Qt::SolidPattern);
    QCOMPARE(ui.ruleList->item(2)->toolTip(), QStringLiteral("7 runs per week."));
}

// The same two themes as in hostKeyTexts(), one light and one dark, as base, window and text
// colours.
void JobDialogTest::scheduleTextsReadable_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    QTest::addRow("light") << QColor(Qt::white) << QColor(0xef, 0xef, 0xef) << QColor(Qt::black);
    QTest::addRow("dark") << QColor(0x1e, 0x1e, 0x1e) << QColor(0x2d, 0x2d, 0x2d)
                          << QColor(0xee, 0xee, 0xee);
}

// The marked rule and the preview stay readable in a light and a dark palette: the preview is a
// light box of its own, whose text must not take the dark palette's light colour.
void JobDialogTest::scheduleTextsReadable()
{
    QFETCH(QColor, base);
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    // Set before the dialog is built, because the colours of the marked rule and of the preview
    // are read from the finished dialog below.
    const ScopedPalette palette(base, window, text);

    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules = {makeRule(0, 1u << 6, {0}), makeRule(31, 1u << 6, {0})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);
    // Row 0 is the rule without a day, the one drawn in the warning colour. It sits on the list's
    // base colour, not on that of the window.
    const double marked = TextColours::contrast(ui.ruleList->item(0)->foreground().color(),
                                                ui.ruleList->palette().color(QPalette::Base));
    QVERIFY2(marked >= TextColours::readableContrast, qPrintable(QString::number(marked)));
    // The preview's background is its own and not the palette's, so it is written out here. If the
    // box is ever given another colour, this value has to follow.
    const double shown = TextColours::contrast(
        ui.previewLabel->palette().color(QPalette::WindowText), QColor(0xf4, 0xf7, 0xf6));
    QVERIFY2(shown >= TextColours::readableContrast, qPrintable(QString::number(shown)));
}

// The proposal is the days that no rule covers, and the whole week if none are left. With 31 that
// is 127 - 31 = 96, the weekend; with 1 and 2 it is 127 - 3 = 124, Wednesday to Sunday; with 31
// and 96 nothing remains, so 127 is offered.
void JobDialogTest::addProposesUncoveredDays_data()
{
    QTest::addColumn<QList<int>>("existingDays");
    QTest::addColumn<quint8>("proposed");
    QTest::addColumn<bool>("acceptIt");
    QTest::addRow("weekdays covered") << QList<int>{31} << quint8(96) << true;
    QTest::addRow("two rules cover Mon and Tue") << QList<int>{1, 2} << quint8(124) << true;
    QTest::addRow("every day covered") << QList<int>{31, 96} << quint8(127) << true;
    QTest::addRow("unusable rule with no days") << QList<int>{0} << quint8(127) << true;
    QTest::addRow("cancelled") << QList<int>{31} << quint8(96) << false;
}

// Presses Add and records what the rule editor proposes, then accepts or cancels it unchanged. The
// job is at set times with rules of its own, so accepting adds a row beside the existing ones;
// addReplacesTheDefaultRule() covers the case where one is replaced.
void JobDialogTest::addProposesUncoveredDays()
{
    QFETCH(QList<int>, existingDays);
    QFETCH(quint8, proposed);
    QFETCH(bool, acceptIt);
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules.clear();
    for (int days : existingDays)
        job.rules << makeRule(quint8(days), 1u << 6, {0});
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);

    quint8 shownDays = 0;
    quint32 shownHours = 0;
    QList<int> shownMinutes;
    QWidget *shownParent = nullptr;
    // The callback runs inside the click below, while the editor is open. The editor may be gone
    // by the time the click returns, so its values are copied out here and compared later.
    ModalAnswerer<ScheduleRuleDialog> answerer([&](ScheduleRuleDialog *rules) {
        shownDays = rules->daysMask();
        shownHours = rules->hoursMask();
        shownMinutes = rules->minuteList();
        shownParent = rules->parentWidget();
        acceptIt ? rules->accept() : rules->reject();
    });
    QTest::mouseClick(ui.addRuleButton, Qt::LeftButton);
    // Comes before the comparisons of the captured values, which mean something only if the editor
    // was really shown.
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(shownDays, proposed);
    QCOMPARE(shownHours, quint32(0xFFFFFF));
    QCOMPARE(shownMinutes, QList<int>{0});
    // The editor belongs to the job dialog, so it opens on top of it and blocks it.
    QCOMPARE(shownParent, &dialog);

    const int expectedCount = existingDays.size() + (acceptIt ? 1 : 0);
    QCOMPARE(ui.ruleList->count(), expectedCount);
    QCOMPARE(dialog.job().rules.size(), expectedCount);
    if (acceptIt) {
        // The new rule becomes the selected row, ready for Edit or Remove. After a cancel the
        // selection stays where the dialog put it at the start.
        QCOMPARE(ui.ruleList->currentRow(), expectedCount - 1);
        QCOMPARE(dialog.job().rules.last().days, proposed);
    } else {
        QCOMPARE(ui.ruleList->currentRow(), 0);
    }
}

void JobDialogTest::editKeepsRowSelected_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("acceptIt");
    QTest::addRow("Edit button") << false << true;
    QTest::addRow("double click") << true << true;
    QTest::addRow("cancelled") << false << false;
}

// Edits the second of two rules. Row 0 would be a poor choice, since a list that lost its
// selection and fell back to the first row would then go unnoticed.
void JobDialogTest::editKeepsRowSelected()
{
    QFETCH(bool, doubleClick);
    QFETCH(bool, acceptIt);
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules = {makeRule(127, 1u << 6, {0}), makeRule(96, 1u << 9, {15, 45})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);
    ui.ruleList->setCurrentRow(1);

    quint8 shownDays = 0;
    QString shownMinutes;
    ModalAnswerer<ScheduleRuleDialog> answerer([&](ScheduleRuleDialog *rules) {
        shownDays = rules->daysMask();
        // The editor's first line edit is taken to be its minutes field; the comparison with "15,
        // 45" below confirms that.
        shownMinutes = rules->findChild<QLineEdit *>()->text();
        // Also done in the cancelled row, on purpose for the check below: the change made in the
        // editor must not reach the job unless it is accepted.
        rules->setDays(31);
        acceptIt ? rules->accept() : rules->reject();
    });
    if (doubleClick) {
        const QRect row = ui.ruleList->visualItemRect(ui.ruleList->item(1));
        // Item views receive the mouse on their viewport, and visualItemRect() gives coordinates
        // in it. The single click comes first, as with a real double click.
        QTest::mouseClick(ui.ruleList->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(ui.ruleList->viewport(), Qt::LeftButton, {}, row.center());
    } else {
        QTest::mouseClick(ui.editRuleButton, Qt::LeftButton);
    }
    // One editor for each request: a double click that opened it twice would be caught here.
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(shownDays, quint8(96));
    QCOMPARE(shownMinutes, QStringLiteral("15, 45"));

    QCOMPARE(ui.ruleList->currentRow(), 1);
    const QList<ScheduleRule> rules = dialog.job().rules;
    QCOMPARE(rules.size(), 2);
    QCOMPARE(rules.at(1).days, acceptIt ? quint8(31) : quint8(96));
    // The extra parentheses keep the comma in the braces from being read as a separator between
    // the macro's arguments.
    QCOMPARE(rules.at(1).minutes, (QList<qint32>{15, 45}));
    QCOMPARE(ui.ruleList->item(1)->text(), acceptIt ? QStringLiteral("Weekdays 09:15, 09:45")
                                                    : QStringLiteral("Weekends 09:15, 09:45"));
}

// Removes rules until one is left and then tries to remove that one too. The days 1, 2 and 4
// differ, so the mask tells which rule remains.
void JobDialogTest::removeRules()
{
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes;
    job.rules = {makeRule(1, 1, {0}), makeRule(2, 1, {0}), makeRule(4, 1, {0})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);

    // Removing the last row of three selects row 0.
    ui.ruleList->setCurrentRow(2);
    QVERIFY(ui.removeRuleButton->isEnabled());
    QTest::mouseClick(ui.removeRuleButton, Qt::LeftButton);
    QCOMPARE(ui.ruleList->count(), 2);
    QCOMPARE(ui.ruleList->currentRow(), 0);
    QVERIFY(ui.removeRuleButton->isEnabled());

    // Removing a middle row keeps the same row index selected.
    ui.ruleList->setCurrentRow(1);
    QTest::mouseClick(ui.removeRuleButton, Qt::LeftButton);
    QCOMPARE(ui.ruleList->count(), 1);
    QCOMPARE(ui.ruleList->currentRow(), 0);
    // The rules with days 4 and 2 have gone, in that order, so Monday's is the one that must be
    // left.
    QCOMPARE(dialog.job().rules.at(0).days, quint8(1));

    // The last rule stays: the button is off, and any other way in is refused with a message.
    QVERIFY(!ui.removeRuleButton->isEnabled());
    QVERIFY(ui.editRuleButton->isEnabled());
    MessageBoxAnswerer answerer;
    // A disabled button ignores click() and the mouse, so the signal is emitted directly to reach
    // the check behind it.
    Q_EMIT ui.removeRuleButton->clicked(); // as a click that slipped past the button would
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("A job needs at least one schedule. Edit "
                                                        "this one, or switch the job to an "
                                                        "interval ('Every').")});
    QCOMPARE(answerer.icons.value(0), QMessageBox::Information);
    QCOMPARE(answerer.titles.value(0), QStringLiteral("Synchronisation job"));
    // The message was an explanation and not a question: closing it with OK leaves the rule in
    // place.
    QCOMPARE(dialog.job().rules.size(), 1);
}

// The hourly default gives way to the first added rule when the user never chose it: in an
// interval job that still has it, or in a job that came without rules. The mode the job had when
// the dialog opened decides, so the same hourly rule is kept if the job was already at set times.
void JobDialogTest::addReplacesTheDefaultRule_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<ScheduleRule>>("rules");
    QTest::addColumn<int>("kept"); // rules kept beside the added one
    // A rule built without arguments runs every hour, on the hour, and is what the dialog treats
    // as the default.
    const ScheduleRule everyHour;
    const ScheduleRule weekdayMornings = makeRule(31, 1u << 6, {0});
    QTest::addRow("interval job with the default rule")
        << int(ScheduleMode::Interval) << QList<ScheduleRule>{everyHour} << 0;
    QTest::addRow("job without rules") << int(ScheduleMode::SetTimes) << QList<ScheduleRule>{} << 0;
    // Chosen at set times, or a rule of its own: the user's, kept.
    QTest::addRow("every hour chosen at set times")
        << int(ScheduleMode::SetTimes) << QList<ScheduleRule>{everyHour} << 1;
    QTest::addRow("interval job with a rule of its own")
        << int(ScheduleMode::Interval) << QList<ScheduleRule>{weekdayMornings} << 1;
}

// Picking "At set times" and adding a rule must not leave the hourly default running beside it.
void JobDialogTest::addReplacesTheDefaultRule()
{
    QFETCH(int, mode);
    QFETCH(QList<ScheduleRule>, rules);
    QFETCH(int, kept);
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode(mode);
    job.rules = rules;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ui.tabs->setCurrentIndex(3);
    // Switched after the dialog has opened: an interval job has to be recognised by how it
    // arrived, not by the mode showing when Add is pressed.
    ui.setTimesRadio->setChecked(true);

    const ScheduleRule added = makeRule(96, 1u << 9, {15});
    // Enters a whole rule, weekends at 09:15, so that it cannot be confused with the default or
    // with the weekday rule of the last row.
    ModalAnswerer<ScheduleRuleDialog> answerer([&](ScheduleRuleDialog *editor) {
        editor->setDays(added.days);
        editor->setHours(added.hours);
        namedChild<QLineEdit>(*editor, QStringLiteral("minutes"))->setText(QStringLiteral("15"));
        editor->accept();
    });
    QTest::mouseClick(ui.addRuleButton, Qt::LeftButton);
    QCOMPARE(answerer.seen, 1);
    const QList<ScheduleRule> out = dialog.job().rules;
    QCOMPARE(out.size(), kept + 1);
    // Compares the stored text of the two rules, which takes in days, hours and minutes in one go.
    // The added rule goes at the end, so last() is the place to look.
    QCOMPARE(out.last().toStorage(), added.toStorage());
    QCOMPARE(ui.ruleList->count(), kept + 1);
    if (kept > 0)
        QCOMPARE(out.first().toStorage(), rules.first().toStorage());
}

// 1500 minutes is 25 * 60 but no whole number of days, so it shows as 25 hours. 10080 is 7 * 1440
// and shows as 7 days. 90 divides by neither 60 nor 1440 and stays in minutes. At a number of one
// the unit is singular, and the label drops the number.
void JobDialogTest::intervalInItsUnit_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("label");
    QTest::addRow("a minute") << 1 << 1 << "minute"
                              << "Every minute";
    QTest::addRow("90 minutes") << 90 << 90 << "minutes"
                                << "Every 90 minutes";
    QTest::addRow("an hour") << 60 << 1 << "hour"
                             << "Every hour";
    QTest::addRow("25 hours") << 1500 << 25 << "hours"
                              << "Every 25 hours";
    QTest::addRow("a day") << 1440 << 1 << "day"
                           << "Every day";
    QTest::addRow("a week") << 10080 << 7 << "days"
                            << "Every 7 days";
}

// The interval shows in the largest unit it is a whole number of, reads back as the same
// minutes, and the unit's name follows the number.
void JobDialogTest::intervalInItsUnit()
{
    QFETCH(int, stored);
    QFETCH(int, number);
    QFETCH(QString, unit);
    QFETCH(QString, label);
    SyncJob job = completeJob();
    job.intervalMins = stored;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    QCOMPARE(ui.intervalSpin->value(), number);
    QCOMPARE(ui.intervalUnit->currentText(), unit);
    QCOMPARE(dialog.job().intervalMins, stored);
    QVERIFY2(ui.previewLabel->text().startsWith(QStringLiteral("<b>%1</b>").arg(label)),
             qPrintable(ui.previewLabel->text()));

    // Two of the next unit up: the number stays, the minutes follow the unit.
    const struct
    {
        const char *name;
        int minutes;
    } units[] = {{"minutes", 1}, {"hours", 60}, {"days", 1440}};
    // The array above is in the order of the unit box, so one index serves both. The minimum holds
    // it at 2, since there is no unit beyond days: a job of 1 day stays in days and ends up at 2 *
    // 1440 = 2880 minutes.
    const int next = qMin(ui.intervalUnit->currentIndex() + 1, 2);
    ui.intervalUnit->setCurrentIndex(next);
    // Two makes the expected unit name plural in each row, so a name that failed to follow the
    // number, such as "hour" left over from 1, would be noticed.
    ui.intervalSpin->setValue(2);
    QCOMPARE(ui.intervalUnit->currentText(), QLatin1String(units[next].name));
    QCOMPARE(dialog.job().intervalMins, 2 * units[next].minutes);
}

// The schedule keys of a settings file read and saved through the dialog come out as they were
// written: the unit box and the rule editing change what is shown, never the stored text.
void JobDialogTest::storedSchedulesKeepTheirText()
{
    AppSettings written;
    written.savePasswords = false;
    // Intervals paired with rules, covering minutes, hours and days as well as a rule that cannot
    // run. Each pair is written once in either mode, which makes ten jobs.
    const QList<QPair<int, QList<ScheduleRule>>> schedules = {
        {90, {ScheduleRule()}},
        {60, {makeRule(31, 0xFFFFFF, {0})}},
        {1440, {makeRule(31, 1u << 6, {0, 30}), makeRule(96, 0, {15})}},
        {1500, {makeRule(127, 0xFFFFFF, {5, 35})}},
        {10080, {ScheduleRule()}},
    };
    for (const auto &[minutes, rules] : schedules) {
        for (const ScheduleMode mode : {ScheduleMode::Interval, ScheduleMode::SetTimes}) {
            SyncJob job = completeJob();
            // Numbered from the jobs already in the list, so each name is different: "Job 1", "Job
            // 2" and so on.
            job.name = QStringLiteral("Job %1").arg(written.jobs.size() + 1);
            job.scheduleMode = mode;
            job.intervalMins = minutes;
            job.rules = rules;
            written.jobs << job;
        }
    }
    // Saved once before a dialog is involved, to get the reference text. The second save further
    // down goes to the same file, so the contents have to be read and the file closed in between.
    QVERIFY(written.save());
    QFile file(AppSettings::fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A separate object, so that what the dialogs receive has really come from the file and not
    // from the jobs in memory.
    AppSettings read;
    read.load();
    QCOMPARE(read.jobs.size(), written.jobs.size());
    // Each job passes through a dialog that is never shown: built from the job, asked for its
    // result and destroyed at the end of the statement.
    for (SyncJob &job : read.jobs)
        job = JobDialog(job).job();
    QVERIFY(read.save());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // Splitting into lines makes a failure point at the first differing line instead of printing
    // the whole file.
    QCOMPARE(after.split('\n'), before.split('\n'));
}

// "start" is the beginning of the preview's markup up to the first run time. "nextTime" is a
// pattern that each listed run must match; where it is empty the times are not looked at, as they
// depend on the clock.
void JobDialogTest::preview_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("nextTime");
    QTest::addRow("set times, nothing usable")
        << int(ScheduleMode::SetTimes) << 60 << false
        << "<b>Nothing selected.</b> Add a schedule, or this job will never run."
        << "";
    QTest::addRow("set times, Monday 06:00")
        << int(ScheduleMode::SetTimes) << 60 << true
        << "<b>Mon 06:00</b><br>1 schedule, 1 run per week at most.<br>"
           "<span style='color:#555;'>Next: Mon "
        << "^Mon \\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 06:00$";
    QTest::addRow("interval ignores unusable rules")
        << int(ScheduleMode::Interval) << 90 << false
        << "<b>Every 90 minutes</b><br>Runs every 90 minutes, measured from the end of the "
           "previous "
           "run.<br><span style='color:#555;'>Next: "
        << "";
}

// Checks the fixed part of the text first and then takes the list of coming runs apart. The
// preview is filled as soon as the dialog is built, so it need not be shown.
void JobDialogTest::preview()
{
    QFETCH(int, mode);
    QFETCH(int, interval);
    QFETCH(bool, usable);
    QFETCH(QString, start);
    QFETCH(QString, nextTime);
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode(mode);
    job.intervalMins = interval;
    // The unusable variant has the same day and hour but no minute, which is enough to keep it
    // from running.
    job.rules = {usable ? makeRule(1, 1u << 6, {0}) : makeRule(1, 1u << 6, {})};
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    const QString text = ui.previewLabel->text();
    QVERIFY2(text.startsWith(start), qPrintable(text));
    // With nothing to run there is no list of times either, so the text must end where "start"
    // does.
    if (!usable && ScheduleMode(mode) == ScheduleMode::SetTimes) {
        QCOMPARE(text, start);
        return;
    }
    QVERIFY(text.endsWith(QStringLiteral("</span>")));
    if (nextTime.isEmpty())
        return;
    // Skips the 6 characters of "Next: " and cuts the 7 of the closing span tag, which leaves the
    // run times and the separators between them.
    const QString times = text.mid(text.indexOf(QStringLiteral("Next: ")) + 6).chopped(7);
    const QStringList runs = times.split(QStringLiteral(" &nbsp;|&nbsp; "));
    QCOMPARE(runs.size(), 4);
    for (const QString &run : runs)
        QVERIFY2(QRegularExpression(nextTime).match(run).hasMatch(), qPrintable(run));
    // A set drops duplicates, so a size of 4 shows four different dates. The rule runs once a
    // week, hence four different Mondays.
    QCOMPARE(QSet<QString>(runs.begin(), runs.end()).size(), 4);
}

// Gives the job a last run a minute ago. Counting from it, the next run of an hourly job would be
// 59 minutes away, but the preview must show it as due now.
void JobDialogTest::previewIgnoresLastRun()
{
    SyncJob job = completeJob();
    job.intervalMins = 60;
    // Taken on either side of building the dialog. The times show minutes only, and the minute may
    // change in between, so the preview may match either one.
    const QDateTime before = QDateTime::currentDateTime();
    job.lastRun = before.addSecs(-60);
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    const QDateTime after = QDateTime::currentDateTime();
    // Previewed as a job that never ran: due at once, not 59 minutes from now.
    const QString text = ui.previewLabel->text();
    const QString next = text.section(QStringLiteral("Next: "), 1);
    QVERIFY2(next.startsWith(formatRunTime(before)) || next.startsWith(formatRunTime(after)),
             qPrintable(text));
    QVERIFY(!text.contains(formatRunTime(before.addSecs(59 * 60))));

    // The interval box rewrites the preview at once, in the unit the hour was shown in.
    ui.intervalSpin->setValue(2);
    // The 60 minutes were shown as 1 hour, so setting the number to 2 means two hours and not two
    // minutes.
    QVERIFY(ui.previewLabel->text().startsWith(QStringLiteral("<b>Every 2 hours</b>")));
}

// "typed" is a marker, not a path: the test swaps it for a temporary folder, which does not exist
// yet when the rows are made.
void JobDialogTest::browseLocal_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("choose");
    QTest::addRow("empty field starts at home") << "" << true;
    QTest::addRow("blank field starts at home") << "   " << true;
    QTest::addRow("typed folder, cancelled") << "typed" << false;
}

// Opens the folder picker from the dialog, checks where it starts and then chooses a folder or
// cancels.
void JobDialogTest::browseLocal()
{
    QFETCH(QString, typed);
    QFETCH(bool, choose);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Creates both levels in one go. The picker can start in, or move to, only a folder that
    // exists.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("start/chosen")));
    const QString start = root.filePath(QStringLiteral("start"));
    const QString chosen = root.filePath(QStringLiteral("start/chosen"));
    if (typed == QStringLiteral("typed"))
        typed = QDir::toNativeSeparators(start);

    SyncJob job = completeJob();
    job.config.localDir = typed;
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(ui.localDirEdit->text(), typed);

    QString title;
    QString startDir;
    bool dirsOnly = false;
    // Notes the picker's title and folder before doing anything to it, since setDirectory() below
    // would overwrite the starting point.
    ModalAnswerer<QFileDialog> answerer([&](QFileDialog *picker) {
        title = picker->windowTitle();
        startDir = picker->directory().absolutePath();
        dirsOnly = picker->testOption(QFileDialog::ShowDirsOnly);
        if (!choose) {
            picker->reject();
            return;
        }
        picker->setDirectory(chosen);
        // QFileDialog makes accept() protected while QDialog has it public, so the call goes
        // through the base class. The function is virtual, and QFileDialog's own version still
        // runs and closes the picker.
        static_cast<QDialog *>(picker)->accept(); // as the Choose button does
    });
    QTest::mouseClick(ui.browseButton, Qt::LeftButton);
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(title, QStringLiteral("Choose the local folder"));
    QVERIFY(dirsOnly);
    // A field of blanks counts as empty and starts in the home folder, just like one with nothing
    // in it.
    const QString expectedStart = typed.trimmed().isEmpty() ? QDir::homePath() : start;
    QCOMPARE(startDir, QDir(expectedStart).absolutePath());
    // A chosen folder appears in the system's own separators. A cancelled picker leaves the
    // field's text as it was.
    QCOMPARE(ui.localDirEdit->text(), choose ? QDir::toNativeSeparators(chosen) : typed);
}

// Lists the fields of each page in the order Tab must visit them. They are names rather than
// pointers because no dialog exists yet when the rows are made; the test looks them up.
void JobDialogTest::tabOrder_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("fields");
    QTest::addRow("Server") << 0
                            << QStringList{QStringLiteral("host"),     QStringLiteral("port"),
                                           QStringLiteral("user"),     QStringLiteral("password"),
                                           QStringLiteral("security"), QStringLiteral("timeout"),
                                           QStringLiteral("encoding")};
    QTest::addRow("Folders") << 1
                             << QStringList{QStringLiteral("remote"), QStringLiteral("local"),
                                            QStringLiteral("browse"), QStringLiteral("excludes"),
                                            QStringLiteral("recursive")};
    QTest::addRow("Sync") << 2
                          << QStringList{QStringLiteral("mode"),      QStringLiteral("compare"),
                                         QStringLiteral("transfers"), QStringLiteral("rateLimit"),
                                         QStringLiteral("prune"),     QStringLiteral("maxDeletes"),
                                         QStringLiteral("massDelete")};
    // The two radio buttons are one stop, as in any exclusive group; arrows move between them.
    QTest::addRow("Schedule") << 3
                              << QStringList{
                                     QStringLiteral("scheduleMode"), QStringLiteral("interval"),
                                     QStringLiteral("unit"),         QStringLiteral("rules"),
                                     QStringLiteral("add"),          QStringLiteral("edit"),
                                     QStringLiteral("remove")};
}

void JobDialogTest::tabOrder()
{
    QFETCH(int, tab);
    QFETCH(QStringList, fields);
    SyncJob job = completeJob();
    job.scheduleMode = ScheduleMode::SetTimes; // every schedule field enabled, so Tab visits each
    // Remove is off while there is just one rule, and Tab passes over disabled widgets, so the job
    // needs a further rule for that button to be a stop.
    job.rules << makeRule(96, 1, {0});
    job.config.deleteExtraneous = true; // the delete guards are off without it
    JobDialog dialog(job);
    const DialogWidgets ui(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    ui.tabs->setCurrentIndex(tab);
    // The interval box is off at set times; a user who wants it picks "Every" first.
    ui.intervalSpin->setEnabled(true);
    ui.intervalUnit->setEnabled(true);

    // Each name stands for one stop of the Tab key, which may consist of several widgets: for the
    // two radio buttons either may hold the focus. A name missing here would give an empty stop
    // that no focus can satisfy.
    const QHash<QString, QList<QWidget *>> widgets = {
        {QStringLiteral("host"), {ui.hostEdit}},
        {QStringLiteral("port"), {ui.portSpin}},
        {QStringLiteral("user"), {ui.userEdit}},
        {QStringLiteral("password"), {ui.passwordEdit}},
        {QStringLiteral("security"), {ui.securityCombo}},
        {QStringLiteral("timeout"), {ui.timeoutSpin}},
        {QStringLiteral("encoding"), {ui.encodingCombo}},
        {QStringLiteral("remote"), {ui.remoteDirEdit}},
        {QStringLiteral("local"), {ui.localDirEdit}},
        {QStringLiteral("browse"), {ui.browseButton}},
        {QStringLiteral("excludes"), {ui.excludesEdit}},
        {QStringLiteral("recursive"), {ui.recursiveCheck}},
        {QStringLiteral("mode"), {ui.syncModeCombo}},
        {QStringLiteral("compare"), {ui.compareByCombo}},
        {QStringLiteral("transfers"), {ui.transfersSpin}},
        {QStringLiteral("rateLimit"), {ui.rateLimitSpin}},
        {QStringLiteral("maxDeletes"), {ui.maxDeletesSpin}},
        {QStringLiteral("massDelete"), {ui.massDeleteCheck}},
        {QStringLiteral("prune"), {ui.pruneCheck}},
        {QStringLiteral("scheduleMode"), {ui.intervalRadio, ui.setTimesRadio}},
        {QStringLiteral("interval"), {ui.intervalSpin}},
        {QStringLiteral("unit"), {ui.intervalUnit}},
        {QStringLiteral("rules"), {ui.ruleList}},
        {QStringLiteral("add"), {ui.addRuleButton}},
        {QStringLiteral("edit"), {ui.editRuleButton}},
        {QStringLiteral("remove"), {ui.removeRuleButton}}};
    // The full round in order: the enabled box, the tab bar, the page's fields, then Test, OK and
    // Cancel. The name field is left out because the focus is there at the start.
    QList<QList<QWidget *>> expected = {{ui.enabledCheck}, {ui.tabs}};
    for (const QString &field : fields)
        expected << widgets.value(field);
    expected << QList<QWidget *>{namedChild<QPushButton>(dialog, QStringLiteral("testButton"))}
             << QList<QWidget *>{ui.okButton} << QList<QWidget *>{ui.cancelButton};
    const auto focusIsInAny = [](const QList<QWidget *> &stop) {
        return std::any_of(stop.begin(), stop.end(), focusIsIn);
    };

    // The dialog opens in the name field; Tab walks the top row, the tab bar, the fields of
    // the page on show and the buttons, and Shift+Tab walks back.
    QVERIFY(focusIsIn(ui.nameEdit));
    for (const QList<QWidget *> &next : expected) {
        // The key goes to whichever widget has the focus at that moment, as a real key press
        // would, so each step starts from where the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(focusIsInAny(next), QApplication::focusWidget()->metaObject()->className());
    }
    // The forward walk ends on Cancel, so Cancel is not a stop on the way back. Turned round, the
    // list begins with OK and Test and ends with the enabled box; the name field is added as the
    // final stop.
    expected.removeLast();
    std::reverse(expected.begin(), expected.end());
    expected << QList<QWidget *>{ui.nameEdit};
    for (const QList<QWidget *> &previous : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY2(focusIsInAny(previous), QApplication::focusWidget()->metaObject()->className());
    }
}

// Shows one dialog three times, for Return in a field, Escape, and Return on a button. The result
// of one part remains until the next sets its own, which is why the order of accepting first and
// cancelling second tells the two apart.
void JobDialogTest::keyboardAcceptAndCancel()
{
    JobDialog dialog(completeJob());
    const DialogWidgets ui(dialog);
    QVERIFY(ui.okButton->isDefault());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(focusIsIn(ui.nameEdit));

    // Return in a text field is OK.
    ui.tabs->setCurrentIndex(0);
    ui.hostEdit->setFocus();
    typeInto(ui.hostEdit, QStringLiteral("ftp.example.com"));
    QTest::keyClick(ui.hostEdit, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The fields can still be read after the dialog has closed, which is when a caller collects
    // the job.
    QCOMPARE(dialog.job().config.host, QStringLiteral("ftp.example.com"));

    // Escape is Cancel.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    ui.nameEdit->setFocus();
    // The result was Accepted until here, so finding Rejected afterwards proves that this key
    // press closed the dialog.
    QTest::keyClick(ui.nameEdit, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    // Return on a focused button presses that button, not OK.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    ui.tabs->setCurrentIndex(3);
    ui.setTimesRadio->setChecked(true);
    ui.addRuleButton->setFocus();
    // Closes the rule editor at once, since opening it is all this part needs. It has to exist
    // before the key press, which blocks while the editor is open.
    ModalAnswerer<ScheduleRuleDialog> answerer([](ScheduleRuleDialog *rules) { rules->reject(); });
    QTest::keyClick(ui.addRuleButton, Qt::Key_Return);
    QCOMPARE(answerer.seen, 1);
    // Had Return gone to the default button, OK would have closed the dialog and no editor would
    // have been seen.
    QVERIFY(dialog.isVisible());
}

// Provides main() with the application object that widgets need, and runs the tests. The moc file
// is included afterwards because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_MAIN(JobDialogTest)
#include "tst_jobdialog.moc"
