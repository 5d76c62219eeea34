#include "mirror/RateLimiter.h"

#include <QtTest>

namespace {

constexpr qint64 nanosecondsPerMillisecond = 1000000;
constexpr qint64 HundredKB = 100 * 1024;

// A clock that moves only when the test says so.
struct ManualClock
{
    qint64 now = 0;
    RateLimiter::Clock function()
    {
        return [this] { return now; };
    }
    void advance(qint64 milliseconds) { now += milliseconds * nanosecondsPerMillisecond; }
};

// Takes until the bucket refuses, all at one instant; returns the bytes granted.
qint64 takeAll(RateLimiter *limiter, qint64 wanted, RateLimiter::Ticket *ticket)
{
    qint64 total = 0;
    for (qint64 granted = 0; (granted = limiter->take(wanted, ticket)) > 0;)
        total += granted;
    return total;
}

} // namespace

class RateLimiterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void grants_data();
    void grants();
    void sharedReadersStayWithinTheLimit_data();
    void sharedReadersStayWithinTheLimit();
    void waitingReadersTakeTurns();
};

void RateLimiterTest::grants_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<bool>("drainedFirst"); // filled for a second, then taken empty
    QTest::addColumn<qint64>("idleMs");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<qint64>("granted"); // all that one instant's takes get
    QTest::addColumn<qint64>("waitMs");  // then, until the next take would succeed

    // 100 KB/s: a burst of 20480 bytes, pieces of 1024, one every 10 ms.
    QTest::addRow("empty at the start")
        << HundredKB << false << qint64(0) << qint64(65536) << qint64(0) << qint64(10);
    QTest::addRow("a full bucket gives its burst")
        << HundredKB << false << qint64(1000) << qint64(65536) << qint64(20480) << qint64(10);
    QTest::addRow("nothing right after a burst")
        << HundredKB << true << qint64(0) << qint64(65536) << qint64(0) << qint64(10);
    QTest::addRow("refills at the rate")
        << HundredKB << true << qint64(50) << qint64(65536) << qint64(5120) << qint64(10);
    QTest::addRow("waits for a whole piece")
        << HundredKB << true << qint64(5) << qint64(65536) << qint64(0) << qint64(5);
    QTest::addRow("a smaller want needs only itself")
        << HundredKB << true << qint64(5) << qint64(100) << qint64(500) << qint64(1);
    QTest::addRow("a long pause fills only the burst")
        << HundredKB << true << qint64(60000) << qint64(65536) << qint64(20480) << qint64(10);
    // 1 KB/s, the lowest limit: a burst of 204 bytes in pieces of 10.
    QTest::addRow("the lowest limit")
        << qint64(1024) << true << qint64(1000) << qint64(65536) << qint64(200) << qint64(6);
    // 5 MB/s: pieces of 52428 bytes, below one socket read.
    QTest::addRow("a high limit") << qint64(5 * 1048576) << true << qint64(100) << qint64(65536)
                                  << qint64(10 * 52428) << qint64(10);
}

void RateLimiterTest::grants()
{
    QFETCH(qint64, rate);
    QFETCH(bool, drainedFirst);
    QFETCH(qint64, idleMs);
    QFETCH(qint64, wanted);
    QFETCH(qint64, granted);
    QFETCH(qint64, waitMs);
    ManualClock clock;
    RateLimiter limiter(rate, clock.function());
    RateLimiter::Ticket ticket = 0;
    if (drainedFirst) {
        clock.advance(1000);
        QCOMPARE(takeAll(&limiter, limiter.pieceBytes(), &ticket),
                 limiter.burstBytes() / limiter.pieceBytes() * limiter.pieceBytes());
    }
    clock.advance(idleMs);
    QCOMPARE(takeAll(&limiter, wanted, &ticket), granted);
    QCOMPARE(limiter.millisecondsUntilAvailable(wanted), waitMs);
    clock.advance(waitMs);
    QVERIFY(limiter.take(wanted, &ticket) > 0);
}

void RateLimiterTest::sharedReadersStayWithinTheLimit_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("readers");
    QTest::addRow("50 KB/s, one reader") << qint64(50 * 1024) << 1;
    QTest::addRow("50 KB/s, four readers") << qint64(50 * 1024) << 4;
    QTest::addRow("5 MB/s, ten readers") << qint64(5 * 1048576) << 10;
}

void RateLimiterTest::sharedReadersStayWithinTheLimit()
{
    QFETCH(qint64, rate);
    QFETCH(int, readers);
    ManualClock clock;
    RateLimiter limiter(rate, clock.function());
    // Every reader asks for a whole socket read every millisecond, from 0 to 5 s.
    QList<RateLimiter::Ticket> tickets(readers, 0);
    QList<qint64> shares(readers, 0);
    qint64 total = 0;
    for (int ms = 0; ms <= 5000; ++ms) {
        for (int reader = 0; reader < readers; ++reader) {
            const qint64 granted = limiter.take(65536, &tickets[reader]);
            shares[reader] += granted;
            total += granted;
        }
        clock.advance(1);
    }
    // What five seconds bring, minus at most the piece still on the way.
    const qint64 ceiling = rate * 5;
    QVERIFY2(total <= ceiling, qPrintable(QString::number(total)));
    QVERIFY2(total >= ceiling - limiter.pieceBytes(), qPrintable(QString::number(total)));
    // And each reader had its share, give or take a piece.
    for (const qint64 share : std::as_const(shares))
        QVERIFY2(qAbs(share - total / readers) <= limiter.pieceBytes(),
                 qPrintable(QString::number(share)));
}

void RateLimiterTest::waitingReadersTakeTurns()
{
    ManualClock clock;
    RateLimiter limiter(HundredKB, clock.function());
    RateLimiter::Ticket first = 0;
    RateLimiter::Ticket second = 0;
    RateLimiter::Ticket third = 0;
    RateLimiter::Ticket late = 0;
    // The bucket starts empty: each reader that asks joins the queue, in the order it asked.
    QCOMPARE(limiter.take(65536, &first), 0);
    QCOMPARE(limiter.take(65536, &second), 0);
    QCOMPARE(limiter.take(65536, &third), 0);
    clock.advance(30); // three pieces
    QCOMPARE(limiter.take(65536, &second), 0);
    QCOMPARE(limiter.take(65536, &third), 0);
    QCOMPARE(limiter.take(65536, &first), 1024);
    QCOMPARE(limiter.take(65536, &third), 0);
    // A reader that gives up its place holds nobody back.
    limiter.leave(&second);
    QCOMPARE(second, RateLimiter::Ticket(0));
    QCOMPARE(limiter.take(65536, &third), 1024);
    // With nobody waiting, what the bucket holds goes straight to whoever asks.
    QCOMPARE(limiter.take(65536, &first), 1024);
    // Otherwise a newcomer waits behind those before it, even with the bytes there.
    QCOMPARE(limiter.take(65536, &late), 0);
    clock.advance(10);
    QCOMPARE(limiter.take(65536, &first), 0);
    QCOMPARE(limiter.take(65536, &late), 1024);
    clock.advance(10);
    QCOMPARE(limiter.take(65536, &first), 1024);
}

QTEST_GUILESS_MAIN(RateLimiterTest)
#include "tst_ratelimiter.moc"
