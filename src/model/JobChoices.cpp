/*
 * Holds the tables that tie each job choice to its stored form, its command-line word and its
 * label, and converts between a job's connection flags and one Security value. The tables are
 * built on first use and then shared by reference. securityOf and setSecurity are inverses in
 * memory: what one sets, the other reads back as the same value.
 */
#include "model/JobChoices.h"

#include <QCoreApplication>

const QList<Choice<SyncMode>> &syncModeChoices()
{
    // The static list lives until the program ends, so callers may keep references and row
    // pointers into it. The stored numbers are written out instead of taken from the row's
    // position, so rows can be reordered without changing what a saved file means, though the
    // first row stays the default. QT_TRANSLATE_NOOP only marks the label; whoever shows it must
    // translate it in the same context.
    static const QList<Choice<SyncMode>> choices{
        {SyncMode::NewAndChanged, 0, QLatin1String("new-and-changed"),
         QT_TRANSLATE_NOOP("JobDialog", "New and changed files")},
        {SyncMode::NewOnly, 1, QLatin1String("new-only"),
         QT_TRANSLATE_NOOP("JobDialog", "New files only (never overwrite)")},
        {SyncMode::FullSync, 2, QLatin1String("full"),
         QT_TRANSLATE_NOOP("JobDialog", "Full sync (re-download everything)")},
    };
    return choices;
}

const QList<Choice<CompareBy>> &compareByChoices()
{
    static const QList<Choice<CompareBy>> choices{
        {CompareBy::SizeAndTime, 0, QLatin1String("size-and-time"),
         QT_TRANSLATE_NOOP("JobDialog", "Size and timestamp")},
        {CompareBy::SizeOnly, 1, QLatin1String("size"),
         QT_TRANSLATE_NOOP("JobDialog", "Size only")},
        {CompareBy::TimeOnly, 2, QLatin1String("time"),
         QT_TRANSLATE_NOOP("JobDialog", "Timestamp only")},
    };
    return choices;
}

const QList<SecurityChoice> &securityChoices()
{
    static const QList<SecurityChoice> choices{
        {Security::PlainFtp, QLatin1String("ftp"), false, false, QLatin1String(), nullptr,
         QT_TRANSLATE_NOOP("JobDialog", "None (plain FTP)")},
        {Security::ExplicitFtps, QLatin1String("ftp"), true, false, QLatin1String("tls"),
         QT_TRANSLATE_NOOP("MirrorRunner", "Use explicit FTPS (AUTH TLS)."),
         QT_TRANSLATE_NOOP("JobDialog", "FTPS, explicit (AUTH TLS)")},
        // A job of implicit TLS stores useTls as well, so that a version that knows only that
        // flag still never logs in unencrypted.
        {Security::ImplicitFtps, QLatin1String("ftp"), true, true, QLatin1String("tls-implicit"),
         QT_TRANSLATE_NOOP("MirrorRunner",
                           "Use implicit FTPS: TLS from the first byte, usually on port 990."),
         QT_TRANSLATE_NOOP("JobDialog", "FTPS, implicit (port 990)")},
        // Both TLS flags as well: a version that knows no SFTP reads the job as implicit FTPS,
        // whose TLS handshake an SSH server never completes, so it fails before any password
        // could leave unencrypted.
        {Security::Sftp, QLatin1String("sftp"), true, true, QLatin1String("sftp"),
         QT_TRANSLATE_NOOP("MirrorRunner", "Use SFTP (SSH), usually on port 22."),
         QT_TRANSLATE_NOOP("JobDialog", "SFTP (SSH, port 22)")},
    };
    return choices;
}

const SecurityChoice &securityChoice(Security security)
{
    // A linear search is enough for so few rows. The fallback to the first row serves only a value
    // outside the enum, and that row is plain FTP, so a new Security value needs a row of its own.
    for (const SecurityChoice &choice : securityChoices()) {
        if (choice.value == security)
            return choice;
    }
    return securityChoices().constFirst();
}

Security securityOf(const MirrorConfig &config)
{
    // The order of the tests matters: implicit TLS normally comes with useTls set too, so testing
    // useTls first would read such a job as explicit FTPS.
    if (config.sftp)
        return Security::Sftp;
    if (config.implicitTls)
        return Security::ImplicitFtps;
    return config.useTls ? Security::ExplicitFtps : Security::PlainFtp;
}

void setSecurity(MirrorConfig &config, Security security)
{
    const SecurityChoice &choice = securityChoice(security);
    config.sftp = security == Security::Sftp;
    // The SFTP row has both TLS flags set for the settings file, so they are masked out here.
    // Implicit FTPS leaves both flags true, explicit FTPS only useTls.
    config.useTls = choice.useTls && !config.sftp;
    config.implicitTls = choice.implicitTls && !config.sftp;
}
