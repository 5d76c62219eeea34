#include "model/DisplayText.h"
#include "ui/MainWindow.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {
constexpr int logLineCap = 5000;

const char logStyle[] = "QPlainTextEdit { background:#06080a; color:#56f0e2; border:1px solid "
                        "#14201f; border-radius:3px; padding:6px; }";
// The stamp's colour, on the log's own dark background.
const char stampColour[] = "#2e8f86";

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

// How much a line matters when the log is narrowed: protocol chatter least, errors most.
int weight(LogLevel level)
{
    switch (level) {
    case LogLevel::Detail:
        return 0;
    case LogLevel::Info:
        return 1;
    case LogLevel::Warning:
        return 2;
    case LogLevel::Error:
        return 3;
    }
    return 1;
}

QPushButton *logButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}
} // namespace

// The log with what a user does to it above: narrow it to the lines that matter, find a text,
// clear it, save it.
QWidget *MainWindow::buildLogPane(QWidget *parent)
{
    auto *pane = new QWidget(parent);
    logView = new QPlainTextEdit(pane);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setAccessibleName(tr("Log"));
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(logLineCap);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setMinimumHeight(40);
    QFont logFont(QStringLiteral("Consolas"), 9);
    logFont.setStyleHint(QFont::Monospace);
    logView->setFont(logFont);
    logView->setStyleSheet(QLatin1String(logStyle));

    logLevelCombo = new QComboBox(pane);
    logLevelCombo->setObjectName(QStringLiteral("logLevelCombo"));
    logLevelCombo->addItem(tr("All messages"), weight(LogLevel::Detail));
    logLevelCombo->addItem(tr("Warnings and errors"), weight(LogLevel::Warning));
    logLevelCombo->addItem(tr("Errors only"), weight(LogLevel::Error));
    auto *levelLabel = new QLabel(tr("Sho&w:"), pane);
    levelLabel->setBuddy(logLevelCombo);
    logSearch = new QLineEdit(pane);
    logSearch->setObjectName(QStringLiteral("logSearch"));
    logSearch->setPlaceholderText(tr("Text to find, Return for the next"));
    logSearch->setClearButtonEnabled(true);
    auto *searchLabel = new QLabel(tr("F&ind:"), pane);
    searchLabel->setBuddy(logSearch);
    QPushButton *clear = logButton(tr("C&lear Log"), "clearLogButton", pane);
    QPushButton *save = logButton(tr("Sa&ve Log..."), "saveLogButton", pane);

    auto *tools = new QHBoxLayout;
    tools->addWidget(levelLabel);
    tools->addWidget(logLevelCombo);
    tools->addSpacing(8);
    tools->addWidget(searchLabel);
    tools->addWidget(logSearch, 1);
    tools->addWidget(clear);
    tools->addWidget(save);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(tools);
    layout->addWidget(logView, 1);

    connect(logLevelCombo, &QComboBox::currentIndexChanged, this, &MainWindow::showLog);
    connect(logSearch, &QLineEdit::returnPressed, this, &MainWindow::findInLog);
    connect(logSearch, &QLineEdit::textChanged, this, [this] {
        logView->moveCursor(QTextCursor::Start);
        findInLog();
    });
    connect(clear, &QPushButton::clicked, this, &MainWindow::clearLog);
    connect(save, &QPushButton::clicked, this, &MainWindow::onSaveLog);
    return pane;
}

void MainWindow::appendLog(const QString &text, LogLevel level)
{
    logLines.append({QDateTime::currentDateTime(), text, level});
    if (logLines.size() > logLineCap)
        logLines.removeFirst();
    if (weight(level) < logLevelCombo->currentData().toInt())
        return;
    // The view follows new lines only from its end, so a user reading back keeps their place.
    QScrollBar *bar = logView->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    logView->appendHtml(logLineHtml(logLines.constLast()));
    if (atEnd)
        bar->setValue(bar->maximum());
}

QString MainWindow::logLineHtml(const LogLine &line) const
{
    const QString stamp = line.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One substitution pass, so that "%1" inside the text is never taken for a placeholder.
    return QStringLiteral("<span style='color:%1;'>[%2]</span> <span style='color:%3;'>%4</span>")
        .arg(QLatin1String(stampColour), stamp, logColour(line.level), logHtml(line.text));
}

// The lines kept are shown again through the level chosen.
void MainWindow::showLog()
{
    const int least = logLevelCombo->currentData().toInt();
    QStringList shown;
    for (const LogLine &line : std::as_const(logLines)) {
        if (weight(line.level) >= least)
            shown << logLineHtml(line);
    }
    logView->clear();
    for (const QString &html : std::as_const(shown))
        logView->appendHtml(html);
}

void MainWindow::clearLog()
{
    logLines.clear();
    logView->clear();
}

// From where the last find left off, then once more from the top.
void MainWindow::findInLog()
{
    const QString text = logSearch->text();
    if (text.isEmpty())
        return;
    if (!logView->find(text)) {
        logView->moveCursor(QTextCursor::Start);
        logView->find(text);
    }
}

// Every line kept, whatever the level shown, as plain text with its time.
bool MainWindow::saveLog(const QString &path, QString *why) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *why = file.errorString();
        return false;
    }
    for (const LogLine &line : logLines) {
        const QString text =
            QStringLiteral("[%1] %2\n")
                .arg(line.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     printableText(line.text, true).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        file.write(text.toUtf8());
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

void MainWindow::onSaveLog()
{
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("%1 log %2.txt")
                          .arg(QCoreApplication::applicationName(),
                               QDate::currentDate().toString(Qt::ISODate)));
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Log"), suggested,
                                                      tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QString why;
    if (!saveLog(path, &why))
        showBox(
            QMessageBox::Warning,
            tr("The log could not be saved to %1: %2").arg(QDir::toNativeSeparators(path), why));
}
