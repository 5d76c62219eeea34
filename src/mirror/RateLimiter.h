#pragma once

#include <QMutex>
#include <QtGlobal>
#include <deque>
#include <functional>

// A token bucket that the downloads of one run draw from, from any number of threads. It starts
// empty, fills at the limit and holds a fifth of a second's worth, so a connection that waited a
// moment may take a little more, yet no span of time gets more than the limit plus that small
// burst. Bytes go out in pieces of about a hundredth of a second's worth, to the waiting readers
// in turn, so that the connections share the limit evenly.
class RateLimiter
{
public:
    // Nanoseconds from any fixed point, never going back. Tests drive it by hand.
    using Clock = std::function<qint64()>;
    // A reader's place among those waiting for bytes; 0 while it holds none.
    using Ticket = quint64;

    explicit RateLimiter(qint64 bytesPerSecond, Clock clock = Clock());

    qint64 bytesPerSecond() const { return rate; }
    qint64 burstBytes() const { return burst; }
    qint64 pieceBytes() const { return piece; }

    // Takes min(wanted, one piece) from the bucket and returns it, once the bucket holds that
    // much and every reader that began waiting before this one has had its piece. Otherwise 0,
    // and *ticket keeps the reader's place for its next call: waiting readers are served in turn.
    qint64 take(qint64 wanted, Ticket *ticket);
    // Gives up a place, for a reader that stops waiting before it got its bytes.
    void leave(Ticket *ticket);
    // How long until the bucket holds what take(wanted) needs, in milliseconds rounded up; 0 when
    // it holds it now.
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
    std::deque<Ticket> waiting; // oldest first
    Ticket lastTicket = 0;
};
