#include "runner/MirrorRunner.h"

#include "model/ProgramIdentity.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    MirrorRunner::installStopHandlers();
    QCoreApplication app(argc, argv);
    // The same identity as the window, so that --job reads the window's own settings store.
    ProgramIdentity::apply();

    MirrorRunner runner;
    return runner.run(QCoreApplication::arguments());
}
