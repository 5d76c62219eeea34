#include "FtpFuzzFeeds.h"

namespace FtpFuzzFeeds {
int replies(const QByteArray &bytes)
{
    int replies = 0;
    FtpParsers::ReplyInProgress reply;
    // Only whole lines are taken, as the client takes them from its socket.
    for (qsizetype start = 0, end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        switch (FtpParsers::takeReplyLine(bytes.mid(start, end + 1 - start), &reply)) {
        case FtpParsers::ReplyStep::More:
            continue;
        case FtpParsers::ReplyStep::TooLong:
            return replies;
        case FtpParsers::ReplyStep::Complete:
            ++replies;
            reply = {};
            continue;
        }
    }
    return replies;
}
} // namespace FtpFuzzFeeds
