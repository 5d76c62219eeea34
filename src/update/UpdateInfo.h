/*
 * Holds one update answer as UpdateChecker fills it, with empty text for fields missing or not
 * strings.
 */
#pragma once

#include <QMetaType>
#include <QString>

// The parsed update document.
struct UpdateInfo
{
    QString latestVersion;
    QString releaseDate;
    QString downloadUrl;
    QString notesUrl;
    QString notes;
    QString minSupportedVersion;
    bool critical = false;
};

Q_DECLARE_METATYPE(UpdateInfo)
