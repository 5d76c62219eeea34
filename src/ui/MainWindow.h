#pragma once

// src/ui: the window, the job table's model over the core's job list (JobTableModel, its progress
// bars drawn by ProgressBarDelegate), the status panel (VfdPanel, with its clock and colours), the
// Transfers view of a run's connections (TransfersView) and the dialogs. They show and command what
// the core holds and talk to the worker through signals; all of it runs on the main (GUI) thread.

#include "mirror/MirrorResult.h"
#include "mirror/RunProgress.h"
#include "model/AppSettings.h"
#include "model/JobList.h"
#include "model/RunQueue.h"
#include "update/UpdateInfo.h"

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QThread;
class QTimer;
class HostKeyDialog;
class JobTableModel;
class TransfersView;
class MirrorWorker;
class UpdateChecker;
class HelpDialog;
class VfdPanel;

// The one top-level window. Its concerns are split across files:
// MainWindow.cpp (lifecycle), MainWindowLayout.cpp (widgets, the job table's view, menus),
// MainWindowLog.cpp (the log and what the user does to it),
// MainWindowRunner.cpp (runs of the RunQueue), MainWindowSchedule.cpp (AUTO and its tick),
// MainWindowCommands.cpp (job commands), MainWindowPreview.cpp (a job's preview),
// MainWindowUpdates.cpp (update flow).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The jobs as the window shows them, and what of them waits for the worker and what it runs.
    const JobList &jobList() const { return *jobs; }
    const RunQueue &runQueue() const { return *runs; }
    // Shows the window; started minimised, it waits hidden in the tray (minimised without one).
    void showAtLaunch(bool minimised);
    // The preferences as the window holds them, each change saved at once with the jobs; the
    // jobs themselves are the job list's.
    const AppSettings &settings() const { return appSettings; }
    // Where the window asks for updates: the address set, or the built-in one.
    QUrl updateEndpointUrl() const;

public Q_SLOTS:
    // Shows the window wherever it is (hidden in the tray, minimised, behind others) and gives
    // it the focus; another start of the program asks for this.
    void bringToFront();
    // The worker's reports, connected to it in wireWorker(). A test that cuts the window off
    // from its worker stands in for it by calling them.
    void onWorkerLog(const QString &message, LogLevel level);
    void onWorkerProgress(const QString &file, qint64 done, qint64 total);
    void onWorkerStatus(RunStatus status, const QString &detail);
    void onWorkerRunProgress(const RunProgress &progress);
    void onWorkerFinished(const MirrorResult &result);
    void onTestFinished(bool ok, const QString &message);
    // The tick timer's, every second while AUTO is on: queues the jobs now due. A test ticks
    // through it rather than wait for the timer.
    void onTick();

Q_SIGNALS:
    void startSyncRequested(const MirrorConfig &config);
    void testConnectionRequested(const MirrorConfig &config);
    void previewRequested(const MirrorConfig &config);
    // What the desktop was just told through the tray's notification.
    void notificationShown(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onHelp();
    void onAbout();
    void onCheckForUpdates();
    void onUpdateFound(const UpdateInfo &info, bool manual);
    void onUpdateFailed(const QString &reason, bool manual);
    void onAddJob();
    void onEditJob();
    void onDuplicateJob();
    void onRemoveJob();
    void onTestConnection();
    void onPreview();
    void onSyncSelected();
    void onSyncAll();
    void onStop();
    void onAutoToggled(bool enabled);
    void onSelectionChanged();
    void onEnableRequested(JobId id, bool enabled);

private:
    // The offscreen platform the tests run on has no tray: the lifecycle and runner tests build
    // the icon the window would have on a desktop with one, and check where the worker lives.
    friend class MainWindowLifecycleTest;
    friend class MainWindowRunnerTest;

    // Lifecycle (MainWindow.cpp).
    void wireJobs();
    void wireWorker();
    void saveSettings();
    QStringList checkLoadedSettings() const;
    void stopWorkerThread();

    // Layout, table and log (MainWindowLayout.cpp).
    void buildUi();
    QHBoxLayout *buildFilter(QWidget *parent);
    QTableView *buildTable(QWidget *parent);
    void sizeColumns();
    // The width a column's title needs; the shared columns held at it where the table is narrow.
    int titleWidth(int column) const;
    void fitStretchedColumns();
    void buildColumnChooser();
    void fitSelectionColours();
    void restoreViewState();
    // Keeps the table's and the splitter's state in the settings, to be saved with them.
    void keepViewState();
    void fitToScreen();
    QHBoxLayout *buildButtons(QWidget *parent);
    // The log's pane, and beside it the Transfers view of a run over several connections.
    QTabWidget *buildLogTabs(QWidget *parent);
    void buildStatusBar();
    void buildTrayIcon();
    void buildMenus();
    void buildTableMenu();
    void onOpenLocalFolder();
    // Says once, at start, that scheduled jobs will not run while AUTO stays off.
    void tellAutoIsOff();
    void showTrayToolTip();
    void connectControls();
    QAction *addOption(QMenu *menu, const QString &text, bool AppSettings::*field);
    void onTrayActivated(int reason);
    void showFromTray();
    void quitForReal();
    void onLoginStartTriggered(bool on);
    void refreshPanel();

    // The log (MainWindowLog.cpp): every line is kept with its level, so that the view can be
    // narrowed to some levels and widened again.
    struct LogLine
    {
        QDateTime when;
        QString text;
        LogLevel level;
    };
    QWidget *buildLogPane(QWidget *parent);
    void appendLog(const QString &text, LogLevel level);
    QString logLineHtml(const LogLine &line) const;
    void showLog();
    void clearLog();
    void findInLog();
    bool saveLog(const QString &path, QString *why) const;
    void onSaveLog();

    void showStatus(const QString &text);
    QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    void updateButtons();
    // The job of the selected row, or of the current one; noJob for none.
    JobId selectedJob() const;
    // Selects the job's row, or the first row when the job is not in the list.
    void selectJob(JobId id);

    // Run queue (MainWindowRunner.cpp); the bookkeeping is the RunQueue's.
    // True when the job joined the queue.
    bool enqueue(JobId id, bool manual);
    void startRun(JobId id);
    void requestTest(const MirrorConfig &config);
    // Shows the unknown host key the test met; trusted, the test runs again accepting it, which
    // records it among the program's known hosts.
    void offerToTrustHostKey();
    // A run or preview started by hand met a host key not known yet: the user is asked, and
    // the worker waits for the answer.
    void onHostKeyQuestion(int question, const QString &host, const QString &keyType,
                           const QString &fingerprint);
    // The settings a run or preview is handed, asking about unknown host keys when byHand.
    static MirrorConfig runConfig(const SyncJob &job, bool byHand);
    // The panel as a run or preview of job begins.
    void showJobOnPanel(const SyncJob &job);
    // Once a run or preview has ended: the status, the buttons, and the next waiting run.
    void moveQueueOn();
    void logOutcome(JobId id, const QString &name, const MirrorResult &result);
    // The status bar during a run: the file the panel shows and the run's totals.
    void showRunStatus();
    // Forgets the run's progress in the table, the Transfers view and the status bar.
    void clearRunProgress();
    // "[name] Failed: why", as the log and the notifications tell how a run ended.
    static QString outcomeLine(const QString &name, RunOutcome outcome, const QString &detail);
    // A desktop notification about the job; icon is a QSystemTrayIcon::MessageIcon.
    void notify(JobId id, const QString &text, int icon);
    void onNotificationClicked();

    // A job's preview (MainWindowPreview.cpp); it takes the worker as a run would.
    void startPreview(JobId id);
    void onPreviewFinished(const MirrorResult &result);
    void logPreview(const QString &name, const MirrorResult &result);
    void showPreviewDialog(JobId id, const QString &name, const MirrorResult &result);

    // Job commands (MainWindowCommands.cpp).
    bool runJobDialog(const SyncJob &job, bool adding, SyncJob *edited);
    // Asks before a job is removed; true when the user confirmed.
    bool confirmRemove(const QString &name);
    void startTest(const SyncJob &job);

    // Update flow (MainWindowUpdates.cpp).
    void wireUpdates();

    VfdPanel *panel = nullptr;
    QLineEdit *filterEdit = nullptr;
    QTableView *table = nullptr;
    JobTableModel *tableModel = nullptr;
    QSortFilterProxyModel *tableFilter = nullptr;
    QList<QAction *> columnActions;
    QSplitter *splitter = nullptr;
    QPlainTextEdit *logView = nullptr;
    QComboBox *logLevelCombo = nullptr;
    QLineEdit *logSearch = nullptr;
    QList<LogLine> logLines;
    QTabWidget *logTabs = nullptr;
    TransfersView *transfersView = nullptr;
    HelpDialog *helpDialog = nullptr; // made when first asked for, then kept
    // The tray tooltip's lines below the program's name; empty when there is nothing to tell.
    QString trayAutoNotice;
    QString trayLastOutcome;
    QString runTotalsText; // the running job's totals as the status bar shows them
    QPushButton *addButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *testButton = nullptr;
    QPushButton *syncButton = nullptr;
    QPushButton *stopButton = nullptr;
    QCheckBox *autoCheck = nullptr;
    UpdateChecker *updater = nullptr;
    QAction *previewAction = nullptr;
    QAction *editAction = nullptr;
    QAction *duplicateAction = nullptr;
    QAction *removeAction = nullptr;
    QAction *testAction = nullptr;
    QAction *syncAction = nullptr;
    QAction *stopAction = nullptr;
    QAction *openFolderAction = nullptr;
    QAction *trayOption = nullptr;
    QAction *updatesOption = nullptr;
    QAction *verboseOption = nullptr;
    QAction *runOnStartOption = nullptr;
    QAction *loginStartOption = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QThread *workerThread = nullptr;
    MirrorWorker *worker = nullptr;
    QTimer *tickTimer = nullptr;
    // Its jobs are the job list's once loaded; a save writes the list's.
    AppSettings appSettings;
    // The run queue and the table's model hold on to it; as the first child it is deleted before
    // them, but neither touches a job while being deleted.
    JobList *jobs = nullptr;
    RunQueue *runs = nullptr;
    // The job the last notification told of, which a click on it opens the window at.
    JobId notifiedJob = noJob;
    bool quitting = false;
    // The connection test under way, and the host key it met that is not known yet: the user,
    // who asked for the test, is asked whether to trust it once the test ends.
    MirrorConfig testedConfig;
    QString unknownKeyType;
    QString unknownKeyFingerprint;
    // The question a run or preview asks about a host key, while it is open; the run's end
    // closes it.
    QPointer<HostKeyDialog> hostKeyPrompt;
};
