#include "mirror/TransferMeter.h"

#include <QtTest>
#include <atomic>
#include <thread>

// The meter sums up the connections' downloads for a display that may be slow: a terminal
// behind a full pipe, a window busy drawing.
class TransferMeterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slowSinkHoldsNoOneElsesBookkeeping();
    void totalsFollowTheRun();
    void totalsText_data();
    void totalsText();
};

void TransferMeterTest::slowSinkHoldsNoOneElsesBookkeeping()
{
    std::atomic<bool> otherDone{false};
    bool sawOther = false;
    std::unique_ptr<std::thread> other;
    TransferMeter *meterRef = nullptr;
    TransferMeter meter(
        2,
        [&](const QString &file, qint64, qint64) {
            if (file != QLatin1String("slow.bin") || other)
                return;
            // While this sink runs, another connection resumes its download. With the meter's
            // lock held across the sink, that connection would wait for this sink, which waits
            // for it.
            other = std::make_unique<std::thread>([&] {
                meterRef->resumeAt(1, 10);
                otherDone = true;
            });
            QDeadlineTimer deadline(10000);
            while (!otherDone && !deadline.hasExpired())
                QThread::msleep(5);
            sawOther = otherDone;
        },
        [](double) {});
    meterRef = &meter;
    meter.begin(0, QStringLiteral("slow.bin"), 100);
    other->join();
    QVERIFY(sawOther);
}

// Every step that changes what is fetched reports the totals at once; only the bytes arriving
// within a file are paced.
void TransferMeterTest::totalsFollowTheRun()
{
    QList<RunProgress> seen;
    TransferMeter meter(
        2, [](const QString &, qint64, qint64) {}, [](double) {},
        [&](const RunProgress &progress) { seen << progress; });
    const auto last = [&] { return seen.constLast(); };

    meter.plan(2, 150);
    QCOMPARE(last().filesTotal, 2);
    QCOMPARE(last().bytesTotal, qint64(150));
    QVERIFY(last().walking);
    QCOMPARE(last().fraction(), 0.0);
    QCOMPARE(last().secondsLeft(), qint64(-1));

    meter.begin(0, QStringLiteral("a.bin"), 100);
    meter.advance(0, 40);
    meter.begin(1, QStringLiteral("b.bin"), 50);
    QCOMPARE(last().bytesDone, qint64(40));
    QCOMPARE(last().fileNumber(), 2);
    QCOMPARE(last().transfers.size(), 2);
    QCOMPARE(last().transfers.at(1).connection, 2);
    QCOMPARE(last().transfers.at(1).name, QStringLiteral("b.bin"));
    QCOMPARE(last().transfers.at(0).fraction(), 0.4);

    // A file resumed counts its earlier bytes as done.
    meter.resumeAt(1, 20);
    meter.end(0, true);
    QCOMPARE(last().filesDone, 1);
    QCOMPARE(last().bytesDone, qint64(120));
    QCOMPARE(last().transfers.size(), 1);

    // A failed attempt takes its bytes back, and a retry is no second file.
    meter.end(1, false);
    QCOMPARE(last().filesDone, 1);
    QCOMPARE(last().bytesDone, qint64(100));
    meter.begin(1, QStringLiteral("b.bin"), 50);
    meter.end(1, false);
    meter.fail(50);
    QCOMPARE(last().filesDone, 2);
    QCOMPARE(last().bytesTotal, qint64(100));
    QCOMPARE(last().fraction(), 1.0);

    // A file the listing gave no size for counts by the file alone.
    meter.plan(1, 0);
    meter.begin(0, QStringLiteral("c.log"), -1);
    meter.advance(0, 500);
    meter.walkDone();
    QVERIFY(!last().walking);
    QCOMPARE(last().bytesDone, qint64(100));
    QCOMPARE(last().transfers.at(0).fraction(), -1.0);
    meter.end(0, true);
    QCOMPARE(last().filesDone, 3);
    QCOMPARE(last().fileNumber(), 3);
}

void TransferMeterTest::totalsText_data()
{
    QTest::addColumn<RunProgress>("progress");
    QTest::addColumn<QString>("text");

    constexpr qint64 mib = 1024 * 1024;
    RunProgress running;
    running.filesDone = 11;
    running.filesTotal = 340;
    running.bytesDone = 48 * mib;
    running.bytesTotal = qint64(1.2 * 1024) * mib;
    running.walking = false;
    running.rate = 3.1 * double(mib);
    running.transfers << TransferProgress{1, QStringLiteral("a.mp3"), 0, 10, 0.0};
    QTest::addRow("everything known")
        << running << QStringLiteral("file 12/340 · 48.0 MiB/1.2 GiB · 3.1 MiB/s · 6:21 left");

    RunProgress walking = running;
    walking.walking = true;
    QTest::addRow("the walk goes on")
        << walking << QStringLiteral("file 12/340 so far · 48.0 MiB/1.2 GiB · 3.1 MiB/s");

    RunProgress starting;
    starting.filesTotal = 3;
    starting.bytesTotal = 2560;
    starting.walking = false;
    QTest::addRow("nothing arrived yet") << starting << QStringLiteral("file 0/3 · 0 B/2.5 KiB");
}

void TransferMeterTest::totalsText()
{
    QFETCH(RunProgress, progress);
    QFETCH(QString, text);
    QCOMPARE(runProgressText(progress), text);
}

QTEST_GUILESS_MAIN(TransferMeterTest)
#include "tst_transfermeter.moc"
