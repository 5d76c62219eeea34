#include "mirror/MirrorResult.h"
#include "model/SyncJob.h"

#include <QCoreApplication>

QString transferSizeText(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    // QString::number ignores the locale, so the decimal point is always ".".
    if (bytes < kib)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < mib)
        return QStringLiteral("%1 KB").arg(QString::number(double(bytes) / kib, 'f', 1));
    return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / mib, 'f', 1));
}

QString runSummary(const MirrorResult &result)
{
    QString counts =
        QCoreApplication::translate("MirrorResult", "%1 NEW · %2 SAME · %3 DEL · %4 FAIL")
            .arg(QString::number(result.downloaded), QString::number(result.upToDate),
                 QString::number(result.deleted), QString::number(result.failed));
    if (result.skipped > 0)
        counts += QCoreApplication::translate("MirrorResult", " · %1 SKIPPED")
                      .arg(QString::number(result.skipped));
    counts += QStringLiteral(" · ") + transferSizeText(result.bytes);
    return result.preview ? QCoreApplication::translate("MirrorResult", "PREVIEW · %1").arg(counts)
                          : counts;
}

void registerMirrorTypes()
{
    qRegisterMetaType<MirrorConfig>("MirrorConfig");
    qRegisterMetaType<MirrorResult>("MirrorResult");
    qRegisterMetaType<LogLevel>("LogLevel");
    qRegisterMetaType<RunStatus>("RunStatus");
}
