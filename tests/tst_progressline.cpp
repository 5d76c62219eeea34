// The progress line quorvane-mirror draws on a terminal: what it says, and that it fits the
// terminal's width whatever the name.

#include "runner/ProgressLine.h"
#include "runner/TerminalProgress.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
// 12.4 MiB of 48.0 MiB at 3.1 MiB/s: 25% done, 12 seconds left.
constexpr qint64 done = 13002342;
// Exactly 48 MiB. Done over total is 25.83%, which the lines show as 25%, so the percentage is
// cut, not rounded. The 37329306 bytes left take 11.48 s at the rate below, shown as 0:12, so the
// time is rounded up.
constexpr qint64 total = 50331648;
constexpr double rate = 3250585;
const char *const recording = "recording-0412.mp3";
} // namespace

class ProgressLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void text_data();
    void text();
    void withRun_data();
    void withRun();
    void rewind_data();
    void rewind();
    void shrunkTerminalKeepsNoStaleLine();
};

void ProgressLineTest::text_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");

    const QString name = QString::fromUtf8(recording);
    // 66 columns: 18 for the name, 21 for the sizes with their two blanks, 5 for the percentage,
    // 11 each for rate and time left. The narrower rows below drop or shorten these parts.
    const QString full =
        QStringLiteral("recording-0412.mp3  12.4 MiB / 48.0 MiB  25%  3.1 MiB/s  0:12 left");
    QTest::addRow("everything, 80 columns") << name << done << total << rate << 80 << full;
    QTest::addRow("no padding at 200 columns") << name << done << total << rate << 200 << full;
    QTest::addRow("exactly wide enough")
        << name << done << total << rate << int(full.size()) << full;
    QTest::addRow("unknown size") << name << done << qint64(-1) << rate << 80
                                  << QStringLiteral("recording-0412.mp3  12.4 MiB  3.1 MiB/s");
    QTest::addRow("no rate yet") << name << done << total << 0.0 << 80
                                 << QStringLiteral("recording-0412.mp3  12.4 MiB / 48.0 MiB  25%");
    // 50331648 bytes at 10000 a second take 5033.2 s, rounded up to 5034 s: 1 h, 23 min and 54 s.
    QTest::addRow("hours left")
        << name << qint64(0) << total << 10000.0 << 80
        << QStringLiteral("recording-0412.mp3  0 B / 48.0 MiB  0%  9.8 KiB/s  1:23:54 left");
    // About 503 million seconds would be left, so the time is dropped while the rate stays, shown
    // as 0 B/s.
    QTest::addRow("too long to wait for")
        << name << qint64(0) << total << 0.1 << 80
        << QStringLiteral("recording-0412.mp3  0 B / 48.0 MiB  0%  0 B/s");
    QTest::addRow("empty file") << name << qint64(0) << qint64(0) << 0.0 << 80
                                << QStringLiteral("recording-0412.mp3  0 B / 0 B  100%");
    // Without the sizes the other parts take 27 columns, which leaves the name 13, a third of 40:
    // six characters, the ellipsis and six more.
    QTest::addRow("sizes give way first, 40 columns")
        << name << done << total << rate << 40
        << QStringLiteral("record…12.mp3  25%  3.1 MiB/s  0:12 left");
    // Keeping the sizes would leave 60 - 48 = 12 columns, fewer than the name's 18 and than a
    // third of 60, so the sizes go and the name stays whole.
    QTest::addRow("the name keeps a third, 60 columns")
        << name << done << total << rate << 60
        << QStringLiteral("recording-0412.mp3  25%  3.1 MiB/s  0:12 left");
    QTest::addRow("the name gives way down to a third, 72 columns")
        << QStringLiteral("recording-0412-evening.mp3") << done << total << rate << 72
        << QStringLiteral(
               "recording-04…evening.mp3  12.4 MiB / 48.0 MiB  25%  3.1 MiB/s  0:12 left");
    QTest::addRow("a short name keeps all of itself")
        << QStringLiteral("a.txt") << done << total << rate << 40
        << QStringLiteral("a.txt  25%  3.1 MiB/s  0:12 left");
    QTest::addRow("only the percentage, 20 columns")
        << name << done << total << rate << 20 << QStringLiteral("recordi…412.mp3  25%");
    QTest::addRow("unknown size keeps the bytes, 20 columns")
        << name << done << qint64(-1) << rate << 20 << QStringLiteral("recor….mp3  12.4 MiB");
    QTest::addRow("only the name, 5 columns")
        << name << done << total << rate << 5 << QStringLiteral("re…p3");
    QTest::addRow("no room at all") << name << done << total << rate << 0 << QString();
    QTest::addRow("accented letters are one column each")
        << QStringLiteral("Ünïcödé-ñämé-1234567890.flac") << done << total << 0.0 << 30
        << QStringLiteral("Ünïcödé-ñämé…4567890.flac  25%");
    // Forty UTF-16 units but twenty columns: with the ten for the bytes the line is exactly 30
    // wide. Measuring by string length would shorten the name for no reason.
    QTest::addRow("combining accents take no column")
        << QStringLiteral("e\u0301").repeated(20) << done << qint64(-1) << 0.0 << 30
        << QStringLiteral("e\u0301").repeated(20) + QStringLiteral("  12.4 MiB");
    QTest::addRow("wide characters take two columns")
        << QStringLiteral("録音ファイル第四百十二番の記録.mp3") << done << total << 0.0 << 30
        << QStringLiteral("録音ファイル…番の記録.mp3  25%");
    // Three wide characters, the ellipsis and two more make 11 columns. The twelfth stays empty,
    // as another wide character would bring the line to 13.
    QTest::addRow("a wide character is never cut in half")
        << QStringLiteral("録音ファイル第四百十二番の記録") << done << total << 0.0 << 12
        << QStringLiteral("録音フ…記録");
    QTest::addRow("emoji take two columns")
        << QStringLiteral("\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5.ogg")
        << done << total << 0.0 << 20
        << QStringLiteral("\U0001F3B5\U0001F3B5\U0001F3B5…\U0001F3B5\U0001F3B5.ogg  25%");
    // Each escape counts as the four plain characters it is drawn with. The tab is escaped too,
    // since its width depends on where it lands.
    QTest::addRow("control bytes and tabs are escaped")
        << QStringLiteral("evil\u001b[2J\u0007\tname.mp3") << done << total << 0.0 << 80
        << QStringLiteral("evil\\x1b[2J\\x07\\x09name.mp3  12.4 MiB / 48.0 MiB  25%");
}

void ProgressLineTest::text()
{
    // The fetched done, total and rate hide the constants of the same names, so the row's values
    // are used here.
    QFETCH(QString, name);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(int, width);
    QFETCH(QString, line);

    // With only the rate set and no files counted, the line keeps to its single-file form.
    RunProgress noFilesYet;
    noFilesYet.rate = rate;
    const QString text = ProgressLine::text(name, done, total, noFilesYet, width);
    QCOMPARE(text, line);
    QVERIFY2(ProgressLine::columns(text) <= width, qPrintable(text));
}

void ProgressLineTest::withRun_data()
{
    QTest::addColumn<bool>("walking");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");

    // Exactly 80 columns. The run has 1228 - 48 = 1180 MiB left, 380.7 s at the rate, shown as
    // 6:21.
    QTest::addRow("everything, 80 columns")
        << false << 80
        << QStringLiteral("recording-0412.mp3  25% · file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s · "
                          "6:21 left");
    QTest::addRow("the file's share goes first, 79 columns")
        << false << 79
        << QStringLiteral(
               "recording-0412.mp3  file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s · 6:21 left");
    QTest::addRow("so far, and no time left, while the walk goes on")
        << true << 80
        << QStringLiteral(
               "recording-0412.mp3  25% · file 12/340 so far · 48.0 MiB/1.2 GiB · 3.1 MiB/s");
    QTest::addRow("the time left before the file count, 62 columns")
        << false << 62
        << QStringLiteral("recording-0412.mp3  file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s");
    // Bytes and rate take 30 columns with their blanks and leave the name ten, less than the third
    // it keeps in the single-file form.
    QTest::addRow("bytes and rate hold, the name shortens, 40 columns")
        << false << 40 << QStringLiteral("recor….mp3  48.0 MiB/1.2 GiB · 3.1 MiB/s");
    QTest::addRow("the bytes last, 30 columns")
        << false << 30 << QStringLiteral("record…2.mp3  48.0 MiB/1.2 GiB");
}

void ProgressLineTest::withRun()
{
    QFETCH(bool, walking);
    QFETCH(int, width);
    QFETCH(QString, line);

    constexpr qint64 mib = 1024 * 1024;
    RunProgress run;
    run.filesDone = 11;
    run.filesTotal = 340;
    run.bytesDone = 48 * mib;
    // 1.2 * 1024 is 1228.8, cut to 1228 MiB, which still shows as 1.2 GiB.
    run.bytesTotal = qint64(1.2 * 1024) * mib;
    run.walking = walking;
    run.rate = rate;
    run.transfers << TransferProgress{1, QString::fromUtf8(recording), done, total, rate};
    const QString text = ProgressLine::text(QString::fromUtf8(recording), done, total, run, width);
    QCOMPARE(text, line);
    QVERIFY2(ProgressLine::columns(text) <= width, qPrintable(text));
}

void ProgressLineTest::rewind_data()
{
    QTest::addColumn<int>("drawn");
    QTest::addColumn<int>("terminal");
    QTest::addColumn<QString>("sequence");
    QTest::addRow("nothing drawn") << 0 << 40 << "\r";
    QTest::addRow("same width") << 79 << 80 << "\r";
    QTest::addRow("exactly the new width") << 40 << 40 << "\r";
    // 79 columns on a terminal of 40 fill two rows, so the cursor goes up (79 - 1) / 40 = 1 row;
    // at 20 columns it is 78 / 20 = 3. Subtracting one keeps a line exactly as wide as the
    // terminal on a single row.
    QTest::addRow("wrapped once") << 79 << 40 << "\x1b[1A\r\x1b[J";
    QTest::addRow("wrapped over four rows") << 79 << 20 << "\x1b[3A\r\x1b[J";
}

void ProgressLineTest::rewind()
{
    QFETCH(int, drawn);
    QFETCH(int, terminal);
    QFETCH(QString, sequence);
    QCOMPARE(TerminalProgress::rewind(drawn, terminal), sequence);
}

// A real terminal, narrowed from 80 to 40 columns under a drawn line: the next line first goes
// back to the wrapped line's first row and clears it all.
void ProgressLineTest::shrunkTerminalKeepsNoStaleLine()
{
#ifdef Q_OS_UNIX
    int master = -1;
    int slave = -1;
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    QVERIFY(openpty(&master, &slave, nullptr, nullptr, &size) == 0);
    std::fflush(stderr);
    // Kept so that the test's own messages have somewhere to go once the pseudo-terminal is
    // closed.
    const int savedError = dup(STDERR_FILENO);
    QVERIFY(dup2(slave, STDERR_FILENO) >= 0);
    QByteArray written;
    {
        TerminalProgress terminal;
        terminal.enable(true);
        // Checked only after standard error is restored: a failing QVERIFY returns at once and
        // would leave it on the pseudo-terminal.
        const bool shown = terminal.isShown();
        terminal.setRate(rate);
        terminal.setFile(QString::fromUtf8(recording), done, total);
        size.ws_col = 40;
        ioctl(slave, TIOCSWINSZ, &size);
        // The last byte of a file is always drawn.
        terminal.setFile(QString(), total, total);
        terminal.finish();
        std::fflush(stderr);
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        QVERIFY(shown);
    }
    close(slave);
    char buffer[4096];
    // Reading stops once the clearing sequence has come and the data ends in a carriage return, or
    // when read gives no more, as it does with the slave side closed.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, n);
        if (written.contains("\x1b[J") && written.endsWith('\r'))
            break;
    }
    close(master);
    const qsizetype first = written.indexOf("recording-0412.mp3  12.4 MiB / 48.0 MiB");
    // The first line's 66 columns wrap onto two rows of 40, hence one row up. The sequence is
    // eight bytes long, and the redrawn line is looked for right behind it.
    const qsizetype rewound = written.indexOf("\x1b[1A\r\x1b[J");
    QVERIFY2(first >= 0 && rewound > first, written.toPercentEncoding(" ").constData());
    // The new line fits the narrowed terminal.
    const QByteArray redrawn = written.mid(rewound + 8).split('\r').constFirst();
    QVERIFY2(ProgressLine::columns(QString::fromUtf8(redrawn)) <= 39, redrawn.constData());
#else
    QSKIP("The line's terminal test needs a pseudo-terminal.");
#endif
}

QTEST_GUILESS_MAIN(ProgressLineTest)
#include "tst_progressline.moc"
