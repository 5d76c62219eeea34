// libFuzzer target: arbitrary bytes from a server on the control connection, parsed as replies.
#include "FtpFuzzFeeds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FtpFuzzFeeds::replies(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
