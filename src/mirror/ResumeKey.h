#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// The secret that signs the stamps of partial downloads (see PartialDownload), so that a stamp
// a server serves can never pass for one of ours: random bytes in a file that only the user can
// read, beside the settings file, made on first use.
class ResumeKey
{
    Q_DECLARE_TR_FUNCTIONS(ResumeKey)

public:
    static constexpr qsizetype keyBytes = 32;

    // "Quorvane-partials.key" beside the settings file.
    static QString filePath();
    // The key for a run into localDir, made when there is none yet. Empty, with a finished
    // sentence in *why, when it cannot be read or made, or when it would lie inside localDir,
    // where a file from the server could take its place: the run then resumes nothing.
    static QByteArray forFolder(const QString &localDir, QString *why);
};
