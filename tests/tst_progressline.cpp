// The progress line quorvane-mirror draws on a terminal: what it says, and that it fits the
// terminal's width whatever the name.

#include "runner/ProgressLine.h"

#include <QtTest>

namespace {
// 12.4 MB of 48.0 MB at 3.1 MB/s: 25% done, 12 seconds left.
constexpr qint64 done = 13002342;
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
    const QString full =
        QStringLiteral("recording-0412.mp3  12.4 MB / 48.0 MB  25%  3.1 MB/s  0:12 left");
    QTest::addRow("everything, 80 columns") << name << done << total << rate << 80 << full;
    QTest::addRow("no padding at 200 columns") << name << done << total << rate << 200 << full;
    QTest::addRow("exactly wide enough")
        << name << done << total << rate << int(full.size()) << full;
    QTest::addRow("unknown size") << name << done << qint64(-1) << rate << 80
                                  << QStringLiteral("recording-0412.mp3  12.4 MB  3.1 MB/s");
    QTest::addRow("no rate yet") << name << done << total << 0.0 << 80
                                 << QStringLiteral("recording-0412.mp3  12.4 MB / 48.0 MB  25%");
    QTest::addRow("hours left")
        << name << qint64(0) << total << 10000.0 << 80
        << QStringLiteral("recording-0412.mp3  0 B / 48.0 MB  0%  9.8 KB/s  1:23:54 left");
    QTest::addRow("too long to wait for")
        << name << qint64(0) << total << 0.1 << 80
        << QStringLiteral("recording-0412.mp3  0 B / 48.0 MB  0%  0 B/s");
    QTest::addRow("empty file") << name << qint64(0) << qint64(0) << 0.0 << 80
                                << QStringLiteral("recording-0412.mp3  0 B / 0 B  100%");
    QTest::addRow("sizes give way first, 40 columns")
        << name << done << total << rate << 40
        << QStringLiteral("recordi…12.mp3  25%  3.1 MB/s  0:12 left");
    QTest::addRow("the name keeps a third, 60 columns")
        << name << done << total << rate << 60
        << QStringLiteral("recording-0412.mp3  25%  3.1 MB/s  0:12 left");
    QTest::addRow("the name gives way down to a third, 69 columns")
        << QStringLiteral("recording-0412-evening.mp3") << done << total << rate << 69
        << QStringLiteral("recording-04…evening.mp3  12.4 MB / 48.0 MB  25%  3.1 MB/s  0:12 left");
    QTest::addRow("a short name keeps all of itself")
        << QStringLiteral("a.txt") << done << total << rate << 40
        << QStringLiteral("a.txt  25%  3.1 MB/s  0:12 left");
    QTest::addRow("only the percentage, 20 columns")
        << name << done << total << rate << 20 << QStringLiteral("recordi…412.mp3  25%");
    QTest::addRow("unknown size keeps the bytes, 20 columns")
        << name << done << qint64(-1) << rate << 20 << QStringLiteral("recor…2.mp3  12.4 MB");
    QTest::addRow("only the name, 5 columns")
        << name << done << total << rate << 5 << QStringLiteral("re…p3");
    QTest::addRow("no room at all") << name << done << total << rate << 0 << QString();
    QTest::addRow("accented letters are one column each")
        << QStringLiteral("Ünïcödé-ñämé-1234567890.flac") << done << total << 0.0 << 30
        << QStringLiteral("Ünïcödé-ñämé…4567890.flac  25%");
    QTest::addRow("combining accents take no column")
        << QStringLiteral("e\u0301").repeated(20) << done << qint64(-1) << 0.0 << 30
        << QStringLiteral("e\u0301").repeated(20) + QStringLiteral("  12.4 MB");
    QTest::addRow("wide characters take two columns")
        << QStringLiteral("録音ファイル第四百十二番の記録.mp3") << done << total << 0.0 << 30
        << QStringLiteral("録音ファイル…番の記録.mp3  25%");
    QTest::addRow("a wide character is never cut in half")
        << QStringLiteral("録音ファイル第四百十二番の記録") << done << total << 0.0 << 12
        << QStringLiteral("録音フ…記録");
    QTest::addRow("emoji take two columns")
        << QStringLiteral("\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5\U0001F3B5.ogg")
        << done << total << 0.0 << 20
        << QStringLiteral("\U0001F3B5\U0001F3B5\U0001F3B5…\U0001F3B5\U0001F3B5.ogg  25%");
    QTest::addRow("control bytes and tabs are escaped")
        << QStringLiteral("evil\u001b[2J\u0007\tname.mp3") << done << total << 0.0 << 80
        << QStringLiteral("evil\\x1b[2J\\x07\\x09name.mp3  12.4 MB / 48.0 MB  25%");
}

void ProgressLineTest::text()
{
    QFETCH(QString, name);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(int, width);
    QFETCH(QString, line);

    const QString text = ProgressLine::text(name, done, total, rate, width);
    QCOMPARE(text, line);
    QVERIFY2(ProgressLine::columns(text) <= width, qPrintable(text));
}

QTEST_GUILESS_MAIN(ProgressLineTest)
#include "tst_progressline.moc"
