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

QTEST_GUILESS_MAIN(TransferMeterTest)
#include "tst_transfermeter.moc"
