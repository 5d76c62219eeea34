#include "mirror/RateLimiter.h"

#include <QMutexLocker>
#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 nanosecondsPerSecond = 1000000000;
// Enough to carry a connection over a short scheduling delay; small enough that any five
// seconds stay within a few per cent of the limit.
constexpr qint64 burstMilliseconds = 200;
constexpr qint64 pieceMilliseconds = 10;
// One socket read's worth: at high limits a piece need not be larger.
constexpr qint64 largestPiece = 65536;

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RateLimiter::RateLimiter(qint64 bytesPerSecond, Clock clockFunction)
    : rate(std::max<qint64>(bytesPerSecond, 1)),
      burst(std::max<qint64>(rate * burstMilliseconds / 1000, 1)),
      piece(std::clamp<qint64>(rate * pieceMilliseconds / 1000, 1, largestPiece)),
      clock(clockFunction ? std::move(clockFunction) : Clock(steadyNanoseconds))
{
    // Empty at the start: a burst then would go to the first connection alone, ahead of those
    // still logging in, and add to the run's first seconds.
    lastRefill = clock();
}

void RateLimiter::refill()
{
    const qint64 now = clock();
    const qint64 elapsed = now - lastRefill;
    lastRefill = now;
    if (elapsed <= 0)
        return;
    // The bucket holds less than a second's worth, so a longer spell fills it all the same;
    // capping it keeps the product in range.
    const qint64 counted = std::min(elapsed, nanosecondsPerSecond);
    scaledTokens = std::min(scaledTokens + counted * rate, burst * nanosecondsPerSecond);
}

qint64 RateLimiter::take(qint64 wanted, Ticket *ticket)
{
    if (wanted <= 0)
        return 0;
    const qint64 taken = std::min(wanted, piece);
    QMutexLocker lock(&mutex);
    refill();
    const bool inStock = scaledTokens >= taken * nanosecondsPerSecond;
    if (*ticket == 0) {
        // Nobody waits: straight through, or to the back of the queue.
        if (waiting.empty() && inStock) {
            scaledTokens -= taken * nanosecondsPerSecond;
            return taken;
        }
        *ticket = ++lastTicket;
        waiting.push_back(*ticket);
        return 0;
    }
    if (!inStock || waiting.empty() || waiting.front() != *ticket)
        return 0;
    waiting.pop_front();
    *ticket = 0;
    scaledTokens -= taken * nanosecondsPerSecond;
    return taken;
}

void RateLimiter::leave(Ticket *ticket)
{
    if (*ticket == 0)
        return;
    QMutexLocker lock(&mutex);
    const auto place = std::find(waiting.begin(), waiting.end(), *ticket);
    if (place != waiting.end())
        waiting.erase(place);
    *ticket = 0;
}

qint64 RateLimiter::millisecondsUntilAvailable(qint64 wanted)
{
    if (wanted <= 0)
        return 0;
    QMutexLocker lock(&mutex);
    refill();
    const qint64 missing = std::min(wanted, piece) * nanosecondsPerSecond - scaledTokens;
    if (missing <= 0)
        return 0;
    const qint64 nanoseconds = (missing + rate - 1) / rate;
    return (nanoseconds + 999999) / 1000000;
}
