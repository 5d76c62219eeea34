#pragma once

#include <QString>

// Paths the tests share: the fixtures folder, the artefacts folder, the Python that runs servers.
namespace TestEnv {
QString fixturesDir();
QString artefactsDir();
// Debian's own interpreter, which has pyftpdlib; never whatever python3 is first on PATH.
QString python();
} // namespace TestEnv
