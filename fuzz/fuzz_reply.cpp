// libFuzzer target: arbitrary bytes from a server on the control connection, read as replies.
#include "FtpFuzzFeeds.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_reply";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    FtpFuzzFeeds::replies(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Sockets the reader gave up on are deleted later; let that happen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
