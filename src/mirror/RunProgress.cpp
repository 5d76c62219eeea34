/*
 * Turns a run's counters into fractions, a time left and translated text. The value -1 stands for
 * unknown, and runProgressParts leaves out a rate or time it does not know.
 */
#include "mirror/RunProgress.h"

#include "model/DisplayText.h"

#include <QCoreApplication>
#include <cmath>

namespace {
// Beyond this the time left says nothing useful.
constexpr double longestTimeLeft = 100.0 * 3600.0;
} // namespace

double TransferProgress::fraction() const
{
    if (total < 0)
        return -1.0;
    // An empty file counts as complete, which also avoids dividing by zero.
    if (total == 0)
        return 1.0;
    return qBound(0.0, double(done) / double(total), 1.0);
}

double RunProgress::fraction() const
{
    if (bytesTotal > 0)
        return qBound(0.0, double(bytesDone) / double(bytesTotal), 1.0);
    // Files of no size, or of sizes the server did not give, still count one by one.
    if (filesTotal > 0)
        return double(filesDone) / double(filesTotal);
    return -1.0;
}

qint64 RunProgress::secondsLeft() const
{
    if (walking || rate <= 0)
        return -1;
    // Rounded up: 10 bytes left at 4 a second give 3 seconds. More bytes than were listed count as
    // none left.
    const double seconds = std::ceil(double(qMax<qint64>(bytesTotal - bytesDone, 0)) / rate);
    return seconds < longestTimeLeft ? qint64(seconds) : -1;
}

int RunProgress::fileNumber() const
{
    // With 11 files dealt with and 2 in transfer this is 13, but no more than filesTotal.
    return qMin(filesDone + int(transfers.size()), filesTotal);
}

QStringList runProgressParts(const RunProgress &progress)
{
    // A free function has no tr of its own, so this supplies the translation context.
    const auto tr = [](const char *text) {
        return QCoreApplication::translate("RunProgress", text);
    };
    QString files =
        tr("file %1/%2")
            .arg(QString::number(progress.fileNumber()), QString::number(progress.filesTotal));
    if (progress.walking)
        files += QLatin1Char(' ') + tr("so far");
    QStringList parts{files, QStringLiteral("%1/%2").arg(transferSizeText(progress.bytesDone),
                                                         transferSizeText(progress.bytesTotal))};
    if (progress.rate > 0)
        parts << transferRateText(progress.rate);
    if (const qint64 left = progress.secondsLeft(); left >= 0)
        parts << tr("%1 left").arg(durationText(left));
    return parts;
}

QString runProgressText(const RunProgress &progress)
{
    return runProgressParts(progress).join(QStringLiteral(" · "));
}
