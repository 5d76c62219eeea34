#include "mirror/SinkQueue.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

// Calls that several threads make to one sink reach it one at a time, in order, and each caller
// returns only once its own call is through.
class SinkQueueTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneCallAtATimeInOrder();
    void sinkReportsAgainFromInside();
};

void SinkQueueTest::oneCallAtATimeInOrder()
{
    constexpr int threads = 4;
    constexpr int callsEach = 2000;
    SinkQueue queue;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> returnedEarly{false};
    // Written by whichever thread delivers, unguarded: only one call at a time keeps it whole.
    std::vector<std::pair<int, int>> received;
    std::vector<std::atomic<int>> deliveredOf(threads);

    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < callsEach; ++i) {
                queue.send([&, t, i] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    received.emplace_back(t, i);
                    deliveredOf[size_t(t)] = i + 1;
                    inside.fetch_sub(1);
                });
                if (deliveredOf[size_t(t)] != i + 1)
                    returnedEarly = true;
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();

    QVERIFY(!overlapped);
    QVERIFY(!returnedEarly);
    QCOMPARE(int(received.size()), threads * callsEach);
    std::vector<int> next(threads, 0);
    for (const auto &[t, i] : received) {
        QCOMPARE(i, next[size_t(t)]);
        ++next[size_t(t)];
    }
}

void SinkQueueTest::sinkReportsAgainFromInside()
{
    SinkQueue queue;
    QStringList calls;
    queue.send([&] {
        calls << QStringLiteral("outer");
        // Under a lock held across the sink, this would wait for itself for ever.
        queue.send([&] { calls << QStringLiteral("inner"); });
        calls << QStringLiteral("outer done");
    });
    // The inner call waits for the outer one to finish, and is through before the outer send
    // returns.
    QCOMPARE(calls, QStringList({QStringLiteral("outer"), QStringLiteral("outer done"),
                                 QStringLiteral("inner")}));
    queue.send([&] { calls << QStringLiteral("after"); });
    QCOMPARE(calls.size(), 4);
}

QTEST_GUILESS_MAIN(SinkQueueTest)
#include "tst_sinkqueue.moc"
