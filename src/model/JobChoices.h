#pragma once

#include "model/SyncJob.h"

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

// The values of a job's choices, one row a value, with every name each part of the program gives
// it: the number the settings file stores, the runner's word for it on the command line and the
// job dialog's label. The settings store, the runner's parsing and --help, the dialog's boxes and
// the bash completion all take their values from here, so that no part holds a value that
// another cannot read. A stored number no row holds is read as the first row, the default.
template <typename Value> struct Choice
{
    Value value;
    int stored;           // in the settings file
    QLatin1String option; // on the runner's command line
    const char *label;    // in the job dialog, which translates it
};

// In the order the job dialog lists them; the first row is the default.
const QList<Choice<SyncMode>> &syncModeChoices();
const QList<Choice<CompareBy>> &compareByChoices();

// The row that holds the stored number, or null.
template <typename Value>
const Choice<Value> *choiceStoredAs(const QList<Choice<Value>> &choices, int stored)
{
    for (const Choice<Value> &choice : choices) {
        if (choice.stored == stored)
            return &choice;
    }
    return nullptr;
}

// The row the command line names, or null.
template <typename Value>
const Choice<Value> *choiceNamed(const QList<Choice<Value>> &choices, const QString &option)
{
    for (const Choice<Value> &choice : choices) {
        if (option == choice.option)
            return &choice;
    }
    return nullptr;
}

// The row of the value, or null for a value no row holds.
template <typename Value>
const Choice<Value> *choiceOf(const QList<Choice<Value>> &choices, Value value)
{
    for (const Choice<Value> &choice : choices) {
        if (choice.value == value)
            return &choice;
    }
    return nullptr;
}

template <typename Value> QStringList optionNames(const QList<Choice<Value>> &choices)
{
    QStringList names;
    for (const Choice<Value> &choice : choices)
        names << choice.option;
    return names;
}

// How a job reaches its server: the protocol, and for FTP how the connection is secured. The
// settings file keeps it in a protocol's name and two flags, "useTls" and "implicitTls"; the
// runner has a flag for each choice but the default.
enum class Security
{
    PlainFtp,
    ExplicitFtps,
    ImplicitFtps,
    Sftp
};
struct SecurityChoice
{
    Security value;
    QLatin1String protocol; // as stored, "ftp" or "sftp"
    bool useTls;            // as stored
    bool implicitTls;       // as stored
    QLatin1String option;   // the runner's flag; empty for the default, which needs none
    const char *optionHelp; // the flag's line in --help, which the runner translates
    const char *label;      // in the job dialog, which translates it
};

// In the order the job dialog lists them; the first row is the default.
const QList<SecurityChoice> &securityChoices();
// The row of the choice; every value has one.
const SecurityChoice &securityChoice(Security security);
// SFTP wins over the flags, which then say nothing; implicit TLS wins over the other flag, as
// the connection takes it: a file edited by hand may name it alone.
Security securityOf(const MirrorConfig &config);
// An SFTP job holds neither TLS flag in memory, whatever its row stores.
void setSecurity(MirrorConfig &config, Security security);
