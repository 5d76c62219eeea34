#include "mirror/SessionFactory.h"
#include "model/DisplayText.h"
#include "model/LoginStart.h"
#include "ui/JobTableModel.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBarDelegate.h"
#include "ui/TextColours.h"
#include "ui/TransfersView.h"
#include "ui/VfdPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace {
using Column = JobTableModel::Column;

// The columns of texts of any length, which share what width the others leave.
const QList<Column> stretchedColumns{Column::Name, Column::Server, Column::LastResult};

const char syncButtonStyle[] =
    "QPushButton { background:#1d6b4f; color:#eafff6; border:1px solid #2c9c74; "
    "border-radius:3px; font-weight:600; }"
    "QPushButton:hover:!disabled { background:#237f5d; }"
    "QPushButton:focus { border:2px solid #eafff6; }"
    "QPushButton:disabled { background:#2f3a36; color:#78847f; border-color:#3a453f; }";

// A cell whose text is cut off shows the whole of it as its tooltip, where it has no other.
class CutOffTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip || index.data(Qt::ToolTipRole).isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty() && sizeHint(option, index).width() > option.rect.width()) {
            QToolTip::showText(event->globalPos(), text, view, option.rect);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
};

QPushButton *makeButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // These are minimums, not fixed sizes, so a longer translated label can still widen its
    // button.
    button->setMinimumHeight(32);
    button->setMinimumWidth(84);
    return button;
}
} // namespace

// Builds the regions top to bottom, then connects them, so no handler runs on a half-built
// window. The jobs and the log share the room below the panel as the user divides it.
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

    auto *jobsPane = new QWidget(central);
    auto *jobsLayout = new QVBoxLayout(jobsPane);
    jobsLayout->setContentsMargins(0, 0, 0, 0);
    jobsLayout->addLayout(buildFilter(jobsPane));
    jobsLayout->addWidget(buildTable(jobsPane), 1);
    jobsLayout->addLayout(buildButtons(jobsPane), 0);

    splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(jobsPane);
    splitter->addWidget(buildLogTabs(central));
    // The jobs get the larger share; the user moves the divider, and it is remembered.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    resize(880, 760);

    buildStatusBar();
    // The tray menu shares the menus' Stop.
    buildMenus();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        buildTrayIcon();
    connectControls();
}

QHBoxLayout *MainWindow::buildFilter(QWidget *parent)
{
    filterEdit = new QLineEdit(parent);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(tr("Name, server or folder"));
    filterEdit->setClearButtonEnabled(true);
    auto *label = new QLabel(tr("&Filter:"), parent);
    label->setBuddy(filterEdit);
    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(filterEdit, 1);
    return row;
}

QTableView *MainWindow::buildTable(QWidget *parent)
{
    table = new QTableView(parent);
    table->setObjectName(QStringLiteral("table"));
    table->setAccessibleName(tr("Jobs"));
    tableModel = new JobTableModel(*jobs, table);
    // Sorted and filtered in the view only: the list keeps the order the user gave the jobs.
    tableFilter = new QSortFilterProxyModel(table);
    tableFilter->setSourceModel(tableModel);
    tableFilter->setSortRole(JobTableModel::sortRole);
    tableFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    tableFilter->setFilterKeyColumn(-1);
    tableFilter->setFilterRole(Qt::DisplayRole);
    table->setModel(tableFilter);
    table->setItemDelegate(new CutOffTextDelegate(table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control rather than from cell to cell.
    table->setTabKeyNavigation(false);
    fitSelectionColours();
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    // Unsorted until the user clicks a header: the rows are in the user's own order.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    table->horizontalHeader()->setSectionsMovable(true);
    table->setItemDelegateForColumn(int(Column::Progress),
                                    new ProgressBarDelegate(JobTableModel::fractionRole, table));
    sizeColumns();
    table->viewport()->installEventFilter(this);
    buildColumnChooser();
    return table;
}

// A style's selection colour may be too light for its own highlighted text; it is darkened
// until the selected row reads.
void MainWindow::fitSelectionColours()
{
    QPalette palette = QGuiApplication::palette();
    const QColor text = palette.color(QPalette::HighlightedText);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight,
                         TextColours::readableOn(palette.color(group, QPalette::Highlight), text));
    table->setPalette(palette);
}

// The header's own menu shows and hides columns; the job's name always stays.
void MainWindow::buildColumnChooser()
{
    QHeaderView *header = table->horizontalHeader();
    header->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (int column = 0; column < JobTableModel::numberOfColumns; ++column) {
        if (Column(column) == Column::Name)
            continue;
        QString title = tableModel->headerData(column, Qt::Horizontal).toString();
        if (title.isEmpty())
            title = tr("Enabled");
        auto *action = new QAction(title, header);
        action->setCheckable(true);
        action->setChecked(true);
        action->setData(column);
        connect(action, &QAction::toggled, header,
                [header, column](bool shown) { header->setSectionHidden(column, !shown); });
        header->addAction(action);
        columnActions << action;
    }
}

// The widths, order, hidden columns and sort of the table and the division between table and
// log come back as the user left them.
void MainWindow::restoreViewState()
{
    QHeaderView *header = table->horizontalHeader();
    if (!appSettings.tableState.isEmpty() && header->restoreState(appSettings.tableState)) {
        for (QAction *action : std::as_const(columnActions))
            action->setChecked(!header->isSectionHidden(action->data().toInt()));
    }
    if (!appSettings.splitterState.isEmpty())
        splitter->restoreState(appSettings.splitterState);
}

void MainWindow::keepViewState()
{
    appSettings.tableState = table->horizontalHeader()->saveState();
    appSettings.splitterState = splitter->saveState();
}

// Restored geometry from another screen or scale may not fit: the window stays within the
// screen's available area, never taller than it.
void MainWindow::fitToScreen()
{
    const QScreen *shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shownOn)
        return;
    const QRect room = shownOn->availableGeometry();
    QRect frame = frameGeometry();
    const QSize margins = frame.size() - size();
    const QSize fitted = size().boundedTo(room.size() - margins);
    if (fitted != size())
        resize(fitted);
    frame = frameGeometry();
    frame.moveLeft(qBound(room.left(), frame.left(), room.right() - frame.width() + 1));
    frame.moveTop(qBound(room.top(), frame.top(), room.bottom() - frame.height() + 1));
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

// Wide enough for the usual texts on one line; a longer one is elided, never wrapped and cut.
void MainWindow::sizeColumns()
{
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(int(Column::Enabled), QHeaderView::Fixed);
    header->resizeSection(int(Column::Enabled), 28);
    for (Column column : stretchedColumns)
        header->setSectionResizeMode(int(column), QHeaderView::Stretch);
    const QFontMetrics metrics = table->fontMetrics();
    const auto fit = [&](Column column, const char *text) {
        const int width =
            qMax(metrics.horizontalAdvance(QLatin1String(text)) + 24, titleWidth(int(column)));
        header->setSectionResizeMode(int(column), QHeaderView::Interactive);
        header->resizeSection(int(column), width);
    };
    fit(Column::Mode, "NEW + CHANGED");
    fit(Column::Schedule, "Every 15 minutes");
    fit(Column::NextRun, "Wed 00:00:00");
    fit(Column::Progress, "100%");
    // Rows as dense as a file manager's, so that a long list shows more than a handful even in
    // a small window; the check box still fits.
    const int rowHeight =
        qMax(metrics.height() + 8,
             table->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, table) + 6);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    // Two rows at the least, so that a window on a small screen still fits it.
    table->setMinimumHeight(header->sizeHint().height() + 2 * rowHeight + 2 * table->frameWidth());
}

// Titles are drawn in bold, and each stays whole.
int MainWindow::titleWidth(int column) const
{
    QFont titleFont = table->horizontalHeader()->font();
    titleFont.setBold(true);
    const QString title = tableModel->headerData(column, Qt::Horizontal).toString();
    return QFontMetrics(titleFont).horizontalAdvance(title) + 16;
}

// The columns that share the table's width are held at their titles' width where it runs short,
// and the table then scrolls sideways instead of cutting the titles.
void MainWindow::fitStretchedColumns()
{
    QHeaderView *header = table->horizontalHeader();
    int fixed = 0;
    int least = 0;
    int stretched = 0;
    for (int column = 0; column < JobTableModel::numberOfColumns; ++column) {
        if (header->isSectionHidden(column))
            continue;
        if (stretchedColumns.contains(Column(column))) {
            least = qMax(least, titleWidth(column));
            ++stretched;
        } else {
            fixed += header->sectionSize(column);
        }
    }
    const bool roomy = stretched == 0 || (table->viewport()->width() - fixed) / stretched >= least;
    for (Column column : stretchedColumns) {
        if (roomy) {
            header->setSectionResizeMode(int(column), QHeaderView::Stretch);
        } else if (header->sectionResizeMode(int(column)) == QHeaderView::Stretch) {
            header->setSectionResizeMode(int(column), QHeaderView::Interactive);
            header->resizeSection(int(column), least);
        }
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table->viewport() && event->type() == QEvent::Resize)
        fitStretchedColumns();
    return QMainWindow::eventFilter(watched, event);
}

QHBoxLayout *MainWindow::buildButtons(QWidget *parent)
{
    addButton = makeButton(tr("&Add..."), parent);
    addButton->setObjectName(QStringLiteral("addButton"));
    editButton = makeButton(tr("&Edit..."), parent);
    editButton->setObjectName(QStringLiteral("editButton"));
    removeButton = makeButton(tr("&Remove"), parent);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    testButton = makeButton(tr("&Test"), parent);
    testButton->setObjectName(QStringLiteral("testButton"));
    syncButton = makeButton(tr("Sync &Now"), parent);
    syncButton->setObjectName(QStringLiteral("syncButton"));
    syncButton->setStyleSheet(QLatin1String(syncButtonStyle));
    stopButton = makeButton(tr("&Stop"), parent);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    autoCheck = new QCheckBox(QStringLiteral("A&UTO"), parent);
    autoCheck->setObjectName(QStringLiteral("autoCheck"));
    autoCheck->setToolTip(tr("Run every enabled job whenever its schedule falls due"));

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

QTabWidget *MainWindow::buildLogTabs(QWidget *parent)
{
    logTabs = new QTabWidget(parent);
    logTabs->setObjectName(QStringLiteral("logTabs"));
    logTabs->setDocumentMode(true);
    logTabs->addTab(buildLogPane(logTabs), tr("&Log"));
    transfersView = new TransfersView(logTabs);
    transfersView->setObjectName(QStringLiteral("transfersView"));
    transfersView->setAccessibleName(tr("Transfers"));
    logTabs->addTab(transfersView, tr("&Transfers"));
    // Shown for a run over several connections only; one file at a time is the panel's.
    logTabs->setTabVisible(logTabs->indexOf(transfersView), false);
    return logTabs;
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
    versionLabel->setStyleSheet(
        QStringLiteral("color:%1;").arg(TextColours::mutedOnWindow(versionLabel->palette())));
    statusBar()->addPermanentWidget(versionLabel);
}

void MainWindow::connectControls()
{
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onSelectionChanged);
    // A double click, or Return, as the platform activates a row.
    connect(table, &QTableView::activated, this, &MainWindow::onEditJob);
    connect(filterEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        tableFilter->setFilterFixedString(text);
        updateButtons();
    });
    connect(tableModel, &JobTableModel::enableRequested, this, &MainWindow::onEnableRequested);
    connect(addButton, &QPushButton::clicked, this, &MainWindow::onAddJob);
    connect(editButton, &QPushButton::clicked, this, &MainWindow::onEditJob);
    connect(removeButton, &QPushButton::clicked, this, &MainWindow::onRemoveJob);
    connect(testButton, &QPushButton::clicked, this, &MainWindow::onTestConnection);
    connect(syncButton, &QPushButton::clicked, this, &MainWindow::onSyncSelected);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::onStop);
    connect(autoCheck, &QCheckBox::toggled, this, &MainWindow::onAutoToggled);
}

// The tray menu offers what a user reaches for without the window: show it while it is hidden,
// run, stop, AUTO, quit.
void MainWindow::buildTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Quorvane.png")), this);
    showTrayToolTip();
    auto *menu = new QMenu(this);
    QAction *showAction = menu->addAction(tr("Show Window"), this, &MainWindow::showFromTray);
    menu->addAction(tr("Sync All Jobs Now"), this, &MainWindow::onSyncAll);
    menu->addAction(stopAction);
    QAction *autoAction = menu->addAction(QStringLiteral("AUTO"));
    autoAction->setCheckable(true);
    connect(autoAction, &QAction::triggered, autoCheck, &QCheckBox::setChecked);
    menu->addSeparator();
    menu->addAction(tr("Quit"), this, &MainWindow::quitForReal);
    connect(menu, &QMenu::aboutToShow, this, [this, showAction, autoAction] {
        showAction->setVisible(!isVisible());
        autoAction->setChecked(autoCheck->isChecked());
    });
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onTrayActivated);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::onNotificationClicked);
    trayIcon->show();
}

void MainWindow::onTrayActivated(int reason)
{
    // Only a click or double click toggles the window. A right click also arrives here as a
    // reason, and must leave the window alone while the context menu opens. The reason is an int
    // because the header only forward-declares QSystemTrayIcon and so cannot name its enum.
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
    // Only the minimised bit is cleared: minimised plus maximised becomes maximised plus active.
    // The state is set before show(), so a hidden window appears already restored.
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
    // A program started at login that runs nothing is rarely what the user meant: the option
    // beside it is ticked for them, and stays theirs to untick.
    if (on && LoginStart::isEnabled() && !appSettings.runOnStart) {
        runOnStartOption->setChecked(true);
        appendLog(tr("AUTO will switch on at launch, so scheduled jobs run after you log in; "
                     "untick \"Switch to AUTO on launch\" to keep it off."),
                  LogLevel::Info);
    }
}

void MainWindow::quitForReal()
{
    // The flag must be set before close(), because closeEvent() reads it to tell a real quit from
    // closing to the tray. Otherwise, with "Close to the system tray" on, Quit would only hide the
    // window.
    quitting = true;
    close();
}

// Commands read in title case, options that are on or off in sentence case; each has a
// mnemonic, and the common ones the desktop's usual shortcut.
void MainWindow::buildMenus()
{
    const QString appName = QCoreApplication::applicationName();
    QMenu *appMenu = menuBar()->addMenu(QLatin1Char('&') + appName);
    appMenu->addAction(tr("Sync &All Jobs Now"), this, &MainWindow::onSyncAll);
    stopAction = appMenu->addAction(tr("&Stop"), this, &MainWindow::onStop);
    stopAction->setShortcut(Qt::Key_Escape);
    appMenu->addSeparator();
    loginStartOption = appMenu->addAction(tr("Start %1 when I &log in").arg(appName));
    loginStartOption->setCheckable(true);
    loginStartOption->setChecked(LoginStart::isEnabled());
    connect(loginStartOption, &QAction::triggered, this, &MainWindow::onLoginStartTriggered);
    // The entry is the state, and the desktop's own settings may change it at any time.
    connect(appMenu, &QMenu::aboutToShow, this,
            [this] { loginStartOption->setChecked(LoginStart::isEnabled()); });
    runOnStartOption =
        addOption(appMenu, tr("Switch to AUTO o&n launch"), &AppSettings::runOnStart);
    trayOption = addOption(appMenu, tr("&Close to the system tray"), &AppSettings::minimiseToTray);
    verboseOption = addOption(appMenu, tr("Show FTP protocol c&hatter"), &AppSettings::verbose);
    appMenu->addSeparator();
    QAction *quit = appMenu->addAction(tr("E&xit"), this, &MainWindow::quitForReal);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *jobsMenu = menuBar()->addMenu(tr("&Jobs"));
    jobsMenu->addAction(tr("&Add..."), this, &MainWindow::onAddJob)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    editAction = jobsMenu->addAction(tr("&Edit..."), this, &MainWindow::onEditJob);
    editAction->setShortcut(Qt::Key_F2);
    duplicateAction = jobsMenu->addAction(tr("D&uplicate"), this, &MainWindow::onDuplicateJob);
    duplicateAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    removeAction = jobsMenu->addAction(tr("&Remove"), this, &MainWindow::onRemoveJob);
    removeAction->setShortcut(QKeySequence::Delete);
    jobsMenu->addSeparator();
    testAction = jobsMenu->addAction(tr("&Test Connection"), this, &MainWindow::onTestConnection);
    testAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    previewAction = jobsMenu->addAction(tr("&Preview"), this, &MainWindow::onPreview);
    previewAction->setObjectName(QStringLiteral("previewAction"));
    previewAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    syncAction = jobsMenu->addAction(tr("Sync &Selected Now"), this, &MainWindow::onSyncSelected);
    syncAction->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});
    jobsMenu->addSeparator();
    openFolderAction =
        jobsMenu->addAction(tr("&Open Local Folder"), this, &MainWindow::onOpenLocalFolder);
    buildTableMenu();

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(tr("%1 &Help").arg(appName), this, &MainWindow::onHelp)
        ->setShortcut(QKeySequence::HelpContents);
    helpMenu->addSeparator();
    helpMenu->addAction(tr("Check for &Updates..."), this, &MainWindow::onCheckForUpdates);
    updatesOption =
        addOption(helpMenu, tr("Check automatically on &launch"), &AppSettings::checkForUpdates);
    helpMenu->addSeparator();
    helpMenu->addAction(tr("&About %1").arg(appName), this, &MainWindow::onAbout);
}

// A right click on a row selects it first, so these act on the job clicked. F2 and Delete act
// on the row only while the table has the focus: in the filter box they edit text.
void MainWindow::buildTableMenu()
{
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto separator = [this] {
        auto *line = new QAction(table);
        line->setSeparator(true);
        return line;
    };
    table->addActions({editAction, duplicateAction, removeAction, separator(), syncAction,
                       previewAction, stopAction, separator(), openFolderAction});
    for (QAction *action : {editAction, removeAction})
        action->setShortcutContext(Qt::WidgetShortcut);
}

// The desktop's file manager opens the folder; one not made yet is said to be missing.
void MainWindow::onOpenLocalFolder()
{
    const SyncJob *job = jobs->find(selectedJob());
    if (!job)
        return;
    const QString folder = job->config.localDir;
    if (!QFileInfo(folder).isDir()) {
        showBox(QMessageBox::Information,
                tr("The local folder %1 does not exist yet; the job's first run makes it.")
                    .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showBox(QMessageBox::Warning,
                tr("No file manager could open %1.").arg(QDir::toNativeSeparators(folder)));
}

// The toggle handler is connected after the initial state is set, so building saves nothing.
QAction *MainWindow::addOption(QMenu *menu, const QString &text, bool AppSettings::*field)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(appSettings.*field);
    // The lambda captures the pointer to member by value, so one handler serves every option: with
    // &AppSettings::verbose it writes appSettings.verbose. toggled also fires on a setChecked()
    // that changes the state, so a change made in code is stored too.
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
    // The result shown is the shown job's own, also when it has none: another job's failure
    // must not colour this one's countdown, nor its summary sit beside this one's name.
    panel->setLastRun(job.lastRun, summaryInTodaysUnits(job.lastSummary));
    const bool failed = job.lastRun.isValid() && !job.lastOk;
    if (failed)
        panel->setLink(VfdPanel::Error, job.lastWarning.section(QLatin1Char('\n'), 0, 0));
    else if (panel->state().link == VfdPanel::Error)
        panel->setLink(VfdPanel::Offline, QString());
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
    // exec() runs an event loop until a button is clicked, so reports from the worker and timer
    // ticks are handled in the meantime. Callers must not rely on rows or run state checked before
    // the call; onRemoveJob() tests its row again for this reason.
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
    // The commands on a job need one; a job may be edited while another runs, and a run asked
    // for waits its turn.
    for (QAction *action :
         {editAction, duplicateAction, removeAction, testAction, syncAction, openFolderAction})
        action->setEnabled(haveJob);
}

// The view's rows are the filter's; the job list's rows are the model's.
JobId MainWindow::selectedJob() const
{
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return tableModel->jobAt(
        tableFilter->mapToSource(rows.isEmpty() ? table->currentIndex() : rows.first()));
}

void MainWindow::selectJob(JobId id)
{
    const QModelIndex shown =
        tableFilter->mapFromSource(tableModel->index(tableModel->rowOf(id), 0));
    if (shown.isValid())
        table->selectRow(shown.row());
    else if (tableFilter->rowCount() > 0)
        table->selectRow(0);
}

void MainWindow::onSelectionChanged()
{
    // selectRow() leads here as well as a click does, so code that moves the selection gets its
    // buttons and panel updated without asking for it.
    updateButtons();
    refreshPanel();
}
