#pragma once

#include <QString>

class QProcess;

// Paths the tests share: the fixtures folder, the artefacts folder, the Python that runs servers.
namespace TestEnv {
QString fixturesDir();
QString artefactsDir();
// Debian's own interpreter, which has pyftpdlib; never whatever python3 is first on PATH.
QString python();
// Waits up to timeoutMs for a fixture script's "PORT <n>" line and returns n, or 0 with *why
// saying what the script printed instead. The script's output read so far lands in *output.
quint16 waitForPortLine(QProcess *process, QByteArray *output, int timeoutMs, QString *why);
// Ends a fixture's process: asked first, so a server can clean up, then killed if it lingers.
void endProcess(QProcess *process);
} // namespace TestEnv
