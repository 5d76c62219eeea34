#include "mirror/SessionFactory.h"
#include "model/DisplayText.h"
#include "model/LoginStart.h"
#include "ui/JobTableModel.h"
#include "ui/MainWindow.h"
#include "ui/VfdPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

namespace {
using Column = JobTableModel::Column;

constexpr int logLineCap = 5000;

const char syncButtonStyle[] =
    "QPushButton { background:#1d6b4f; color:#eafff6; border:1px solid #2c9c74; "
    "border-radius:3px; font-weight:600; }"
    "QPushButton:hover:!disabled { background:#237f5d; }"
    "QPushButton:disabled { background:#2f3a36; color:#78847f; border-color:#3a453f; }";

const char logStyle[] = "QPlainTextEdit { background:#06080a; color:#56f0e2; border:1px solid "
                        "#14201f; border-radius:3px; padding:6px; }";

QString logColour(LogLevel level)
{
    static const QString colours[] = {QStringLiteral("#56f0e2"), QStringLiteral("#cc9235"),
                                      QStringLiteral("#e54838"), QStringLiteral("#2e8f86")};
    return colours[qBound(0, int(level), 3)];
}

// Server text is made printable first, so no control character or line separator reaches the
// document, where it could start a log line of its own. The lines of a multi-line reply run on
// with blanks between them. Then the markup: escaping "&" last would turn the other escapes into
// visible text.
QString logHtml(const QString &text)
{
    QString escaped = printableText(text, true);
    escaped.replace(QLatin1Char('\n'), QLatin1Char(' '));
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QPushButton *makeButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setMinimumHeight(32);
    button->setMinimumWidth(84);
    return button;
}
} // namespace

// Builds the regions top to bottom, then connects them, so no handler runs on a half-built
// window.
void MainWindow::buildUi()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    // The widgets a user works are named after their members, so tests find them as a user would.
    panel = new VfdPanel(central);
    panel->setObjectName(QStringLiteral("panel"));
    layout->addWidget(panel, 0);
    layout->addWidget(buildTable(central), 1);
    layout->addLayout(buildButtons(central), 0);
    layout->addWidget(buildLog(central), 1);
    setCentralWidget(central);
    resize(880, 760);

    buildStatusBar();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        buildTrayIcon();
    buildMenus();
    connectControls();
}

QTableView *MainWindow::buildTable(QWidget *parent)
{
    table = new QTableView(parent);
    table->setObjectName(QStringLiteral("table"));
    tableModel = new JobTableModel(*jobs, table);
    table->setModel(tableModel);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setMinimumHeight(140);
    table->setWordWrap(false);
    sizeColumns();
    return table;
}

// Wide enough for the usual texts on one line; a longer one is elided, never wrapped and cut.
void MainWindow::sizeColumns()
{
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(int(Column::Enabled), QHeaderView::Fixed);
    header->resizeSection(int(Column::Enabled), 28);
    for (Column column : {Column::Name, Column::Server, Column::LastResult})
        header->setSectionResizeMode(int(column), QHeaderView::Stretch);
    const QFontMetrics metrics = table->fontMetrics();
    const auto fit = [&](Column column, const char *text) {
        header->setSectionResizeMode(int(column), QHeaderView::Interactive);
        header->resizeSection(int(column), metrics.horizontalAdvance(QLatin1String(text)) + 24);
    };
    fit(Column::Mode, "NEW + CHANGED");
    fit(Column::Schedule, "Every 15 minutes");
    fit(Column::NextRun, "Wed 00:00:00");
}

QHBoxLayout *MainWindow::buildButtons(QWidget *parent)
{
    addButton = makeButton(tr("Add"), parent);
    addButton->setObjectName(QStringLiteral("addButton"));
    editButton = makeButton(tr("Edit"), parent);
    editButton->setObjectName(QStringLiteral("editButton"));
    removeButton = makeButton(tr("Remove"), parent);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    testButton = makeButton(tr("Test"), parent);
    testButton->setObjectName(QStringLiteral("testButton"));
    syncButton = makeButton(tr("Sync Now"), parent);
    syncButton->setObjectName(QStringLiteral("syncButton"));
    syncButton->setStyleSheet(QLatin1String(syncButtonStyle));
    stopButton = makeButton(tr("Stop"), parent);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    autoCheck = new QCheckBox(tr("Auto"), parent);
    autoCheck->setObjectName(QStringLiteral("autoCheck"));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(addButton);
    buttons->addWidget(editButton);
    buttons->addWidget(removeButton);
    buttons->addSpacing(12);
    buttons->addWidget(testButton);
    buttons->addWidget(syncButton);
    buttons->addWidget(stopButton);
    buttons->addSpacing(8);
    buttons->addWidget(autoCheck);
    buttons->addStretch();
    return buttons;
}

QPlainTextEdit *MainWindow::buildLog(QWidget *parent)
{
    logView = new QPlainTextEdit(parent);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(logLineCap);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setMinimumHeight(120);
    QFont logFont(QStringLiteral("Consolas"), 9);
    logFont.setStyleHint(QFont::Monospace);
    logView->setFont(logFont);
    logView->setStyleSheet(QLatin1String(logStyle));
    return logView;
}

void MainWindow::buildStatusBar()
{
    statusLabel = new QLabel(tr("Idle"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // It shows names from the server, which must never be taken for markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(statusLabel, 1);
    versionLabel =
        new QLabel(QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()), this);
    versionLabel->setStyleSheet(QStringLiteral("color:#2e8f86;"));
    statusBar()->addPermanentWidget(versionLabel);
}

void MainWindow::connectControls()
{
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onSelectionChanged);
    connect(table, &QTableView::doubleClicked, this, &MainWindow::onEditJob);
    connect(tableModel, &JobTableModel::enableRequested, this, &MainWindow::onEnableRequested);
    connect(addButton, &QPushButton::clicked, this, &MainWindow::onAddJob);
    connect(editButton, &QPushButton::clicked, this, &MainWindow::onEditJob);
    connect(removeButton, &QPushButton::clicked, this, &MainWindow::onRemoveJob);
    connect(testButton, &QPushButton::clicked, this, &MainWindow::onTestConnection);
    connect(syncButton, &QPushButton::clicked, this, &MainWindow::onSyncSelected);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::onStop);
    connect(autoCheck, &QCheckBox::toggled, this, &MainWindow::onAutoToggled);
}

void MainWindow::buildTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Quorvane.png")), this);
    trayIcon->setToolTip(QCoreApplication::applicationName());
    auto *menu = new QMenu(this);
    menu->addAction(tr("Show window"), this, &MainWindow::showFromTray);
    menu->addAction(tr("Sync all jobs now"), this, &MainWindow::onSyncAll);
    menu->addSeparator();
    menu->addAction(tr("Quit"), this, &MainWindow::quitForReal);
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
    trayIcon->show();
}

void MainWindow::onTrayActivated(int reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isVisible())
        hide();
    else
        showFromTray();
}

void MainWindow::showFromTray()
{
    bringToFront();
}

// Restoring from minimised keeps the window maximised when it was, which showNormal would not.
void MainWindow::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::showAtLaunch(bool minimised)
{
    if (!minimised)
        show();
    else if (!trayIcon)
        showMinimized();
}

// A failed change is told, and the item shows what the entry now says, not what was asked.
void MainWindow::onLoginStartTriggered(bool on)
{
    QString why;
    if (!LoginStart::setEnabled(on, &why))
        showBox(QMessageBox::Warning, why);
    loginStartOption->setChecked(LoginStart::isEnabled());
}

void MainWindow::quitForReal()
{
    quitting = true;
    close();
}

void MainWindow::buildMenus()
{
    const QString appName = QCoreApplication::applicationName();
    QMenu *appMenu = menuBar()->addMenu(appName);
    appMenu->addAction(tr("Sync &All Jobs Now"), this, &MainWindow::onSyncAll);
    appMenu->addAction(tr("&Stop"), this, &MainWindow::onStop);
    appMenu->addSeparator();
    loginStartOption = appMenu->addAction(tr("Start %1 when I log in").arg(appName));
    loginStartOption->setCheckable(true);
    loginStartOption->setChecked(LoginStart::isEnabled());
    connect(loginStartOption, &QAction::triggered, this, &MainWindow::onLoginStartTriggered);
    // The entry is the state, and the desktop's own settings may change it at any time.
    connect(appMenu, &QMenu::aboutToShow, this,
            [this] { loginStartOption->setChecked(LoginStart::isEnabled()); });
    runOnStartOption = addOption(appMenu, tr("Switch to AUTO on launch"), &AppSettings::runOnStart);
    trayOption = addOption(appMenu, tr("Close to the system tray"), &AppSettings::minimiseToTray);
    verboseOption = addOption(appMenu, tr("Show FTP protocol chatter"), &AppSettings::verbose);
    appMenu->addSeparator();
    appMenu->addAction(tr("E&xit"), this, &MainWindow::quitForReal);

    QMenu *jobsMenu = menuBar()->addMenu(tr("&Jobs"));
    jobsMenu->addAction(tr("&Add..."), this, &MainWindow::onAddJob);
    QAction *edit = jobsMenu->addAction(tr("&Edit..."), this, &MainWindow::onEditJob);
    jobsMenu->addAction(tr("D&uplicate"), this, &MainWindow::onDuplicateJob);
    jobsMenu->addAction(tr("&Remove"), this, &MainWindow::onRemoveJob);
    jobsMenu->addSeparator();
    QAction *test =
        jobsMenu->addAction(tr("&Test Connection"), this, &MainWindow::onTestConnection);
    previewAction = jobsMenu->addAction(tr("&Preview"), this, &MainWindow::onPreview);
    previewAction->setObjectName(QStringLiteral("previewAction"));
    QAction *sync =
        jobsMenu->addAction(tr("Sync &Selected Now"), this, &MainWindow::onSyncSelected);
    buildTableMenu({edit, test, previewAction, sync});

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(tr("Check for &Updates..."), this, &MainWindow::onCheckForUpdates);
    updatesOption =
        addOption(helpMenu, tr("Check automatically on launch"), &AppSettings::checkForUpdates);
    helpMenu->addSeparator();
    helpMenu->addAction(tr("&About %1").arg(appName), this, &MainWindow::onAbout);
}

// A right click on a row selects it first, so these act on the job clicked.
void MainWindow::buildTableMenu(const QList<QAction *> &commands)
{
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    table->addActions(commands);
}

// The toggle handler is connected after the initial state is set, so building saves nothing.
QAction *MainWindow::addOption(QMenu *menu, const QString &text, bool AppSettings::*field)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(appSettings.*field);
    connect(action, &QAction::toggled, this, [this, field](bool on) {
        appSettings.*field = on;
        saveSettings();
    });
    return action;
}

void MainWindow::refreshPanel()
{
    const bool autoOn = jobs->isAuto();
    // A preview is always the user's own and, like a run, owns the panel while it lasts.
    const bool previewing = runs->isPreviewing();
    const bool busy = runs->isBusy() || previewing;
    VfdPanel::Mode mode = VfdPanel::Off;
    if (autoOn)
        mode = VfdPanel::Auto;
    else if (previewing || (busy && runs->isManualRun()))
        mode = VfdPanel::Manual;
    panel->setMode(mode);
    if (busy)
        return; // the panel keeps showing the running job

    const JobId soonest = autoOn ? jobs->idAt(soonestPendingJob(jobs->jobs())) : noJob;
    const SyncJob *shown = jobs->find(soonest != noJob ? soonest : selectedJob());
    if (!shown) {
        panel->setJobName(QString());
        panel->setHost(QString());
        panel->setNextRun(QDateTime());
        return;
    }
    const SyncJob &job = *shown;
    panel->setJobName(job.name);
    panel->setHost(job.config.host);
    panel->setProtocol(SessionFactory::label(job.config));
    panel->setSyncModeLabel(job.syncModeLabel());
    panel->setNextRun(autoOn ? job.nextRun : QDateTime());
    if (job.lastRun.isValid())
        panel->setLastRun(job.lastRun, job.lastSummary);
}

void MainWindow::appendLog(const QString &text, LogLevel level)
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One substitution pass, so that "%1" inside the text is never taken for a placeholder.
    const QString line = QStringLiteral("<span style='color:#2e8f86;'>[%1]</span> "
                                        "<span style='color:%2;'>%3</span>")
                             .arg(stamp, logColour(level), logHtml(text));
    // The view follows new lines only from its end, so a user reading back keeps their place.
    QScrollBar *bar = logView->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    logView->appendHtml(line);
    if (atEnd)
        bar->setValue(bar->maximum());
}

// The status line shows file names from the server: a control character or a line feed in one
// must neither reach the screen nor break the line.
void MainWindow::showStatus(const QString &text)
{
    statusLabel->setText(printableText(text));
}

// Job names and the server's own words are shown as they are, never taken for markup; the
// answer is the button clicked.
QMessageBox::StandardButton MainWindow::showBox(QMessageBox::Icon icon, const QString &text,
                                                QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QCoreApplication::applicationName(), text, buttons, this);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

void MainWindow::updateButtons()
{
    const bool busy = runs->isBusy();
    const bool haveJob = selectedJob() != noJob;
    addButton->setEnabled(!busy);
    for (QPushButton *button : {editButton, removeButton, testButton, syncButton})
        button->setEnabled(haveJob && !busy);
    // As during a run: a test would only wait behind the preview in the worker. A run asked for
    // meanwhile waits in the queue instead, where Stop still reaches it.
    testButton->setEnabled(testButton->isEnabled() && !runs->isPreviewing());
    previewAction->setEnabled(haveJob && !runs->hasPreview());
    stopButton->setEnabled(busy || !runs->waiting().isEmpty() || runs->hasPreview());
}

JobId MainWindow::selectedJob() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return tableModel->jobAt(rows.isEmpty() ? table->currentIndex() : rows.first());
}

void MainWindow::selectJob(JobId id)
{
    const int row = tableModel->rowOf(id);
    if (row >= 0)
        table->selectRow(row);
    else if (tableModel->rowCount() > 0)
        table->selectRow(0);
}

void MainWindow::onSelectionChanged()
{
    updateButtons();
    refreshPanel();
}
