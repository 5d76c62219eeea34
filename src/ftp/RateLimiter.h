#pragma once

#include <QMutex>
#include <QtGlobal>
#include <functional>

// A token bucket that the downloads of one run draw from, from any number of threads. It fills at
// the limit and holds a fifth of a second's worth, so a connection that waited a moment may take
// a little more, yet no span of time gets more than the limit plus that small burst. Bytes go out
// in pieces of about a hundredth of a second's worth: a reader that wakes first takes one piece,
// not all there is, which leaves the next piece to the other connections.
class RateLimiter
{
public:
    // Nanoseconds from any fixed point, never going back. Tests drive it by hand.
    using Clock = std::function<qint64()>;

    explicit RateLimiter(qint64 bytesPerSecond, Clock clock = Clock());

    qint64 bytesPerSecond() const { return rate; }
    qint64 burstBytes() const { return burst; }
    qint64 pieceBytes() const { return piece; }

    // Takes min(wanted, one piece) from the bucket and returns it, or 0 while the bucket holds
    // less than that.
    qint64 take(qint64 wanted);
    // How long until take(wanted) would succeed, in milliseconds rounded up; 0 when it would now.
    qint64 millisecondsUntilAvailable(qint64 wanted);

private:
    void refill();

    const qint64 rate;
    const qint64 burst;
    const qint64 piece;
    const Clock clock;
    QMutex mutex;
    qint64 lastRefill = 0;
    // Bytes times 10^9, so that refills of a few nanoseconds are not lost to rounding.
    qint64 scaledTokens = 0;
};
