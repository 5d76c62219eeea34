// libFuzzer target: arbitrary bytes as listings, listing lines and time stamps.
#include "FtpFuzzFeeds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FtpFuzzFeeds::listing(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
