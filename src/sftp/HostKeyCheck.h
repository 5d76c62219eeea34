#pragma once

#include "sftp/KnownHosts.h"
#include "sftp/SshHostKey.h"

#include <QList>
#include <QMetaType>

// What a connection learnt of its server's host key: the key, what the known hosts said of it,
// where a known key is trusted from, and the keys on record that a changed one is none of.
struct HostKeyCheck
{
    SshHostKey key; // null: the connection ended before the server showed one
    KnownHosts::Verdict verdict = KnownHosts::Verdict::Unknown;
    KnownHosts::Trust trust;    // for a known key
    QList<SshHostKey> onRecord; // for a changed key
};

Q_DECLARE_METATYPE(HostKeyCheck)
