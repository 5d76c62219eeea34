#include "TestEnv.h"

#include <QDir>

namespace TestEnv {
QString fixturesDir()
{
    return QStringLiteral(QUORVANE_TESTS_DIR "/fixtures");
}

QString artefactsDir()
{
    const QString dir = QStringLiteral(QUORVANE_TEST_OUTPUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}
} // namespace TestEnv
