/*
 * Checks the autostart entry that starts the program at login: where it lies, what its Exec line
 * says, and when it counts as switched on. init gives each test, and each row of a table, an empty
 * configuration folder through the environment, and LoginStart finds its path from there. The
 * tests then write, change or block the entry on disk and ask LoginStart what it sees. Entry texts
 * also go through the desktop's own validator where that is installed.
 */
#include "model/LoginStart.h"
#include "model/ProgramIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Every test points XDG_CONFIG_HOME at a folder of its own, so the real user's login is never
// touched.
class LoginStartTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void entryIsWrittenReadBackAndRemoved();
    void execLineQuotesThePath_data();
    void execLineQuotesThePath();
    void switchedOffEntryReadsAsOff_data();
    void switchedOffEntryReadsAsOff();
    void unwritableFolderIsReported();

private:
    static QString execLine(const QString &entry);
    static void verifyValid(const QString &entry);

    // Owns the folder from init to cleanup; destroying the object deletes the folder with whatever
    // a test left in it.
    std::unique_ptr<QTemporaryDir> config;
};

void LoginStartTest::init()
{
    config = std::make_unique<QTemporaryDir>();
    QVERIFY(config->isValid());
    // The variable must be set before the first LoginStart call, or the entry would land in the
    // real configuration folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
}

void LoginStartTest::cleanup()
{
    config.reset();
}

// Returns the value of the first Exec line just as it stands in the file, with quotes and escapes
// undecoded, or an empty string if there is none. The 5 is the length of "Exec=".
QString LoginStartTest::execLine(const QString &entry)
{
    for (const QString &line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return QString();
}

// Runs the freedesktop validator on the entry, as a desktop would read it.
void LoginStartTest::verifyValid(const QString &entry)
{
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (Debian's desktop-file-utils).");
    QTemporaryDir dir;
    // The validator judges a file by its name too, so the copy must end in .desktop.
    QFile file(dir.filePath(ProgramIdentity::applicationId() + QStringLiteral(".desktop")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(entry.toUtf8());
    // Closing writes out the buffered text before the other process reads the file.
    file.close();
    QProcess validate;
    // With both channels merged, readAll returns complaints from standard output and standard
    // error alike.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {file.fileName()});
    QVERIFY(validate.waitForFinished(10000));
    const QByteArray said = validate.readAll();
    // Any output fails the test even when the exit code is zero, so mere warnings count as well.
    QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), said.constData());
}

void LoginStartTest::entryIsWrittenReadBackAndRemoved()
{
    const QString path =
        config->filePath(QStringLiteral("autostart/example.velantic.Quorvane.desktop"));
    QCOMPARE(LoginStart::entryPath(), path);
    QVERIFY(!LoginStart::isEnabled());

    QString why;
    QVERIFY2(LoginStart::setEnabled(true, &why), qPrintable(why));
    QVERIFY(LoginStart::isEnabled());
    QFile entry(path);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The entry names the running program, which is the test itself here. The comparison expects
    // the bare path, so the test must lie in a folder whose name needs no quoting.
    QCOMPARE(execLine(text),
             QCoreApplication::applicationFilePath() + QStringLiteral(" --minimised"));
    verifyValid(text);

    QVERIFY2(LoginStart::setEnabled(false, &why), qPrintable(why));
    QVERIFY(!LoginStart::isEnabled());
    // Switching off removes the file and doesn't leave a disabled entry behind.
    QVERIFY(!QFile::exists(path));
    // Switching off what is already off is no failure.
    QVERIFY2(LoginStart::setEnabled(false, &why), qPrintable(why));
}

// Quoting wraps the path alone and leaves the argument outside. Escaping happens twice, so a
// single backslash in the path ends up as four in the file, and a quotation mark gets two
// backslashes before it.
void LoginStartTest::execLineQuotesThePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::addRow("plain") << "/usr/bin/quorvane"
                           << "/usr/bin/quorvane --minimised";
    QTest::addRow("blank") << "/opt/My Apps/quorvane"
                           << "\"/opt/My Apps/quorvane\" --minimised";
    // Quoted: \" \` \$ and \\, then the value's own backslash escape doubles each backslash.
    QTest::addRow("shell characters")
        << "/opt/a\"b`c$d\\e/quorvane"
        << "\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/quorvane\" --minimised";
    // A percent sign starts a field code in an Exec line, so a literal one is doubled. That alone
    // needs no quotes.
    QTest::addRow("field code") << "/opt/100%/quorvane"
                                << "/opt/100%%/quorvane --minimised";
    // The blank and the apostrophe call for quotes, and the percent sign is still doubled inside
    // them.
    QTest::addRow("quote and field code") << "/home/o'neil/50% off/quorvane"
                                          << "\"/home/o'neil/50%% off/quorvane\" --minimised";
}

void LoginStartTest::execLineQuotesThePath()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    const QString entry = LoginStart::entryText(program);
    // The exact text is compared first, so the quoting is tested even where the validator is
    // missing.
    QCOMPARE(execLine(entry), exec);
    verifyValid(entry);
}

void LoginStartTest::switchedOffEntryReadsAsOff_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("enabled");
    QTest::addRow("hidden") << QByteArray("Hidden=true") << false;
    // Blanks around the equals sign are allowed in such files, so a search for the exact text
    // "Hidden=true" would miss this.
    QTest::addRow("hidden, spaced") << QByteArray("Hidden = true") << false;
    QTest::addRow("GNOME switch off") << QByteArray("X-GNOME-Autostart-enabled=false") << false;
    // The key alone doesn't switch the entry off; its value decides.
    QTest::addRow("not hidden") << QByteArray("Hidden=false") << true;
}

// A desktop's own autostart settings switch an entry off by a key in it instead of removing it.
void LoginStartTest::switchedOffEntryReadsAsOff()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, enabled);
    QString why;
    QVERIFY2(LoginStart::setEnabled(true, &why), qPrintable(why));
    QFile entry(LoginStart::entryPath());
    // The key is added behind the written lines, so the entry's text has to end with a newline and
    // in the group the key belongs to.
    QVERIFY(entry.open(QIODevice::Append));
    entry.write(line + '\n');
    entry.close();
    QCOMPARE(LoginStart::isEnabled(), enabled);
    // Switching on again must write the entry anew. If it left an existing file alone, the added
    // key would keep it off.
    QVERIFY2(LoginStart::setEnabled(true, &why), qPrintable(why));
    QVERIFY(LoginStart::isEnabled());
}

// A file where the autostart folder should be stops even root, who ignores permissions.
void LoginStartTest::unwritableFolderIsReported()
{
    // Opening for writing creates an empty file under the folder's name, so the folder can't be
    // made.
    QFile blocker(config->filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString why;
    QVERIFY(!LoginStart::setEnabled(true, &why));
    QCOMPARE(why, QStringLiteral("Cannot create the autostart folder %1.").arg(blocker.fileName()));
    QVERIFY(!LoginStart::isEnabled());
}

QTEST_GUILESS_MAIN(LoginStartTest)
#include "tst_loginstart.moc"
