#pragma once

// Small helpers the main-window tests share: an isolated settings store, jobs, a worker that
// only records what it was asked, the window's widgets and menu commands, log inspection and an
// answerer for modal dialogs.

#include "NamedChild.h"
#include "mirror/MirrorResult.h"
#include "model/AppSettings.h"
#include "model/ProgramIdentity.h"
#include "model/SyncJob.h"
#include "ui/JobTableModel.h"
#include "ui/MainWindow.h"
#include "ui/TextColours.h"
#include "ui/VfdPanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace WindowTests {

inline void setIdentity()
{
    ProgramIdentity::apply();
    QApplication::setQuitOnLastWindowClosed(false);
}

// Points the per-user settings store into a fresh folder, so every test starts from an empty
// store and nothing reaches the real user's settings.
class IsolatedStore
{
public:
    IsolatedStore()
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        // No window of a test may reach beyond loopback for its automatic update check.
        QSettings seed(fileName(), QSettings::IniFormat);
        seed.setValue(QStringLiteral("checkForUpdates"), false);
        seed.setValue(QStringLiteral("updateEndpoint"),
                      QStringLiteral("https://127.0.0.1:9/api/latest.json"));
    }
    QString fileName() const
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope,
                         ProgramIdentity::organisation(), ProgramIdentity::application())
            .fileName();
    }
    QByteArray contents() const
    {
        QFile file(fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// The window's widgets, found by the object names it gives them.
inline VfdPanel *statusPanel(const MainWindow &window)
{
    return namedChild<VfdPanel>(window, QStringLiteral("panel"));
}
inline QSystemTrayIcon *trayIcon(const MainWindow &window)
{
    return window.findChild<QSystemTrayIcon *>();
}

inline QTableView *jobTable(const MainWindow &window)
{
    return namedChild<QTableView>(window, QStringLiteral("table"));
}
// What the job table shows in a cell, in the role given.
inline QVariant cell(const MainWindow &window, int row, JobTableModel::Column column,
                     int role = Qt::DisplayRole)
{
    const QAbstractItemModel *model = jobTable(window)->model();
    return model->data(model->index(row, int(column)), role);
}
inline QString cellText(const MainWindow &window, int row, JobTableModel::Column column)
{
    return cell(window, row, column).toString();
}
// Clicks the check box of the job in row, as the user does.
inline void clickCheckBox(const MainWindow &window, int row)
{
    QTableView *table = jobTable(window);
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.rect =
        table->visualRect(table->model()->index(row, int(JobTableModel::Column::Enabled)));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    const QRect box =
        table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}
inline QPlainTextEdit *logView(const MainWindow &window)
{
    return namedChild<QPlainTextEdit>(window, QStringLiteral("logView"));
}
inline QCheckBox *autoCheck(const MainWindow &window)
{
    return namedChild<QCheckBox>(window, QStringLiteral("autoCheck"));
}
inline QLabel *statusLabel(const MainWindow &window)
{
    return namedChild<QLabel>(window, QStringLiteral("statusLabel"));
}
inline QTimer *tickTimer(const MainWindow &window)
{
    return namedChild<QTimer>(window, QStringLiteral("tickTimer"));
}
// "addButton", "editButton", "removeButton", "testButton", "syncButton" or "stopButton".
inline QPushButton *button(const MainWindow &window, const char *name)
{
    return namedChild<QPushButton>(window, QLatin1String(name));
}

// The colours the job table gives a failure, a warning and a job that never ran, in the
// application's palette.
inline QString failureColour()
{
    return TextColours::failure(QGuiApplication::palette()).name();
}
inline QString warningColour()
{
    return TextColours::warning(QGuiApplication::palette()).name();
}
inline QString mutedColour()
{
    return TextColours::muted(QGuiApplication::palette()).name();
}

// A command of the menus or the tray menu, by the text it shows, its mnemonic marks aside; null
// when there is none.
inline QAction *menuAction(const MainWindow &window, const QString &text)
{
    const auto plain = [](QString shown) { return shown.remove(QLatin1Char('&')); };
    for (QAction *action : window.findChildren<QAction *>()) {
        if (plain(action->text()) == plain(text))
            return action;
    }
    return nullptr;
}

// Triggers a menu command, as a user's click on it does.
inline void trigger(const MainWindow &window, const QString &text)
{
    QAction *action = menuAction(window, text);
    QVERIFY2(action, qPrintable(text));
    action->trigger();
}

// The row the table shows selected, or the current one without a selection; -1 for none.
inline int selectedRow(const MainWindow &window)
{
    const QTableView *table = jobTable(window);
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? table->currentIndex().row() : rows.first().row();
}

// The rows of the jobs waiting for the worker, the front first.
inline QList<int> waitingRows(const MainWindow &window)
{
    QList<int> rows;
    for (JobId id : window.runQueue().waiting())
        rows << window.jobList().rowOf(id);
    return rows;
}

// The row of the running job; -1 when nothing runs, and -2 while a job removed from the list
// runs to its end.
inline int runningRow(const MainWindow &window)
{
    if (!window.runQueue().isBusy())
        return -1;
    const int row = window.jobList().rowOf(window.runQueue().runningJob());
    return row < 0 ? -2 : row;
}

// Starts a run of the job in that row by hand, as "Sync Selected Now" does.
inline void syncRow(const MainWindow &window, int row)
{
    jobTable(window)->selectRow(row);
    trigger(window, QStringLiteral("Sync &Selected Now"));
}

// Saves jobs into the settings store, over whatever it holds, for the next window to load.
inline void storeJobs(const QList<SyncJob> &jobs)
{
    AppSettings seed;
    seed.load();
    seed.jobs = jobs;
    QVERIFY(seed.save());
}

// Cuts the window off from its worker: run, test and preview requests are still signalled, but
// nothing carries them out.
inline void detachWorker(MainWindow &window)
{
    QObject::disconnect(&window, &MainWindow::startSyncRequested, nullptr, nullptr);
    QObject::disconnect(&window, &MainWindow::testConnectionRequested, nullptr, nullptr);
    QObject::disconnect(&window, &MainWindow::previewRequested, nullptr, nullptr);
}

inline SyncJob makeJob(const QString &name, const QString &host = QStringLiteral("127.0.0.1"),
                       const QString &localDir = QStringLiteral("/tmp/quorvane-test-unused"))
{
    SyncJob job;
    job.name = name;
    job.config.host = host;
    job.config.localDir = localDir;
    return job;
}

// A job whose last run, at 08:00 on 5 January 2026, failed to log in.
inline SyncJob failedJob(const QString &name)
{
    SyncJob job = makeJob(name);
    job.lastRun = QDateTime(QDate(2026, 1, 5), QTime(8, 0));
    job.lastOk = false;
    job.lastSummary = QStringLiteral("0 NEW · 0 SAME · 0 DEL · 0 FAIL · 0 B");
    job.lastWarning = QStringLiteral("Login rejected by the server");
    return job;
}

inline MirrorResult okResult(int downloaded = 0, int upToDate = 0, int deleted = 0,
                             qint64 bytes = 0)
{
    MirrorResult result;
    result.ok = true;
    result.downloaded = downloaded;
    result.upToDate = upToDate;
    result.deleted = deleted;
    result.bytes = bytes;
    return result;
}

inline QStringList logLines(const QPlainTextEdit *log)
{
    QStringList lines;
    if (log->document()->isEmpty())
        return lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// The text of a log line without its "[yyyy-MM-dd HH:mm:ss] " stamp.
inline QStringList logMessages(const QPlainTextEdit *log)
{
    QStringList messages;
    for (const QString &line : logLines(log))
        messages << line.mid(22);
    return messages;
}

// The colour the message part of the last log line is drawn in.
inline QString lastLineColour(const QPlainTextEdit *log)
{
    const QTextBlock block = log->document()->lastBlock();
    QString colour;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        colour = it.fragment().charFormat().foreground().color().name();
    return colour;
}

// Answers the next modal dialog as soon as it is up, from a chain of single shots, and keeps
// what it saw. Stops looking when it goes out of scope.
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(QWidget *)> answer) : answer(std::move(answer))
    {
        poll();
    }
    ~ModalAnswerer() { *alive = false; }

    // Clicks the button of a message box and keeps its text and the format it is shown in.
    static std::function<void(QWidget *)> click(QMessageBox::StandardButton button,
                                                QString *text = nullptr,
                                                Qt::TextFormat *format = nullptr)
    {
        return [button, text, format](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            QVERIFY(box);
            if (text)
                *text = box->text();
            if (format)
                *format = box->textFormat();
            box->button(button)->click();
        };
    }

    bool answered = false;

private:
    void poll()
    {
        std::shared_ptr<bool> stillAlive = alive;
        QTimer::singleShot(20, [this, stillAlive] {
            if (!*stillAlive)
                return;
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal) {
                poll();
                return;
            }
            answered = true;
            answer(modal);
        });
    }

    std::function<void(QWidget *)> answer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The line edit or spin box that a label with the given text names as its buddy.
template <typename T> T *fieldByLabel(QWidget *dialog, const QString &label)
{
    for (QLabel *candidate : dialog->findChildren<QLabel *>()) {
        if (QString(candidate->text()).remove(QLatin1Char('&')) ==
            QString(label).remove(QLatin1Char('&')))
            return qobject_cast<T *>(candidate->buddy());
    }
    return nullptr;
}

} // namespace WindowTests

// What every window test program starts from: the program's identity, a settings store of its
// own for each test, and on request a window cut off from its worker. Include
// "moc_tst_mainwindow_common.cpp" once at the end of a test program that uses it.
class MainWindowFixture : public QObject
{
    Q_OBJECT
protected:
    // A window started on these jobs from the settings store, cut off from its worker, its log
    // empty; started records every run request it sends.
    void start(const QList<SyncJob> &jobs)
    {
        WindowTests::storeJobs(jobs);
        window = std::make_unique<MainWindow>();
        WindowTests::detachWorker(*window);
        started = std::make_unique<QSignalSpy>(window.get(), &MainWindow::startSyncRequested);
        namedChild<QPushButton>(*window, QStringLiteral("clearLogButton"))->click();
    }

    // The "Next run" column, top to bottom.
    QStringList nextRunCells() const
    {
        QStringList cells;
        const int rows = WindowTests::jobTable(*window)->model()->rowCount();
        for (int row = 0; row < rows; ++row)
            cells << WindowTests::cellText(*window, row, JobTableModel::Column::NextRun);
        return cells;
    }

    std::unique_ptr<WindowTests::IsolatedStore> store;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> started;

private Q_SLOTS:
    void initTestCase() { WindowTests::setIdentity(); }
    void init() { store = std::make_unique<WindowTests::IsolatedStore>(); }
    void cleanup()
    {
        started.reset();
        window.reset();
        store.reset();
    }
};
