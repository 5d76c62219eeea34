// SftpClient's reading of folders ahead of the walk: each on an SFTP channel of its own over the
// one SSH connection, all driven without blocking while the client waits for its own answers.
#include "sftp/SftpClient.h"

#include "ftp/WireText.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <utility>

namespace {
// Channels beside the client's own: OpenSSH's server takes ten sessions on a connection by
// default, and four folders under way at once already hide most of a tree's round trips.
constexpr int maximumAheadChannels = 4;
// Folders waiting or read and not yet taken: what a tree's level of sub-folders needs, while
// a huge tree cannot gather in memory.
constexpr qsizetype maximumAheadFolders = 64;
// Names read ahead and not yet taken, all folders together: a few megabytes at most. A folder
// that would pass this is left for list() to read when asked, so that a folder the walk may
// never ask for (an excluded one) costs little.
constexpr qsizetype maximumAheadEntries = 20000;
// A listing read ahead is given out only while this fresh, so that a listing is never much
// older than the walk's asking.
constexpr int aheadFreshMs = 10000;

bool readableName(const QString &name)
{
    // A name that would make a path reach elsewhere is never read ahead; the walk skips it too.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}
} // namespace

void SftpClient::closeFolder(LIBSSH2_SFTP_HANDLE *folder)
{
    int rc = libssh2_sftp_close_handle(folder);
    // Half a request on the socket would take the next caller's place: it goes out whole first.
    while (rc == LIBSSH2_ERROR_EAGAIN &&
           (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) {
        if (!socket.wait(false, true, waitSliceMs) && cancelled())
            return; // the connection is dropped by the caller's next wait
        rc = libssh2_sftp_close_handle(folder);
    }
    if (rc == LIBSSH2_ERROR_EAGAIN)
        closing.push_back(folder);
}

bool SftpClient::aheadBusy() const
{
    return !aheadWaiting.isEmpty() || !closing.empty() ||
           std::any_of(aheadChannels.cbegin(), aheadChannels.cend(),
                       [](const AheadChannel &channel) {
                           return channel.step != AheadChannel::Step::Idle;
                       });
}

bool SftpClient::onAheadChannel(const QString &path) const
{
    return std::any_of(aheadChannels.cbegin(), aheadChannels.cend(),
                       [&](const AheadChannel &channel) { return channel.path == path; });
}

void SftpClient::startAhead()
{
    // The channels start one after another, each some round trips long, while the client's
    // own listings go on: started with the first listing, they are ready when its sub-folders
    // are known.
    if (listingAhead && aheadChannels.empty() && !aheadRefused)
        aheadChannels.emplace_back();
}

void SftpClient::queueAhead(const QString &path, const QList<SftpEntry> &entries)
{
    if (!listingAhead)
        return;
    for (const SftpEntry &entry : entries) {
        if (entry.kind != SftpEntry::Kind::Folder || !readableName(entry.name))
            continue;
        if (aheadWaiting.size() + aheadDone.size() + qsizetype(aheadChannels.size()) >=
            maximumAheadFolders)
            return;
        const QString child = childPath(path, entry.name);
        if (!aheadDone.contains(child) && !aheadWaiting.contains(child) && !onAheadChannel(child))
            aheadWaiting << child;
    }
}

bool SftpClient::takeAhead(const QString &path, QList<SftpEntry> *entries)
{
    if (aheadWaiting.removeOne(path))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (onAheadChannel(path)) {
        if (advanceAhead())
            deadline.setRemainingTime(timeoutMs);
        else if (!awaitSocket(&deadline))
            return false;
    }
    const auto done = aheadDone.constFind(path);
    if (done == aheadDone.cend())
        return false;
    const bool fresh = !done->fresh.hasExpired();
    if (fresh)
        *entries = done->entries;
    aheadEntries -= done->entries.size();
    aheadDone.erase(done);
    return fresh;
}

bool SftpClient::advanceAhead()
{
    if (!session)
        return false;
    bool moved = false;
    for (auto it = closing.begin(); it != closing.end();) {
        if (libssh2_sftp_close_handle(*it) == LIBSSH2_ERROR_EAGAIN) {
            ++it;
            continue;
        }
        it = closing.erase(it);
        moved = true;
    }
    for (bool again = true; again;) {
        again = false;
        for (AheadChannel &channel : aheadChannels) {
            if (channel.step == AheadChannel::Step::Idle && !aheadWaiting.isEmpty()) {
                channel.path = aheadWaiting.takeFirst();
                channel.step = AheadChannel::Step::Opening;
            }
            if (advanceChannel(&channel))
                again = moved = true;
            if (!session)
                return moved;
        }
        // A channel that failed or whose server refused more is dropped.
        for (auto it = aheadChannels.begin(); it != aheadChannels.end();) {
            if (!it->sftp && it->step != AheadChannel::Step::Starting)
                it = aheadChannels.erase(it);
            else
                ++it;
        }
        const bool starting = std::any_of(aheadChannels.cbegin(), aheadChannels.cend(),
                                          [](const AheadChannel &channel) {
                                              return channel.step == AheadChannel::Step::Starting;
                                          });
        if (!starting && !aheadChannels.empty() && !aheadRefused &&
            int(aheadChannels.size()) < maximumAheadChannels) {
            aheadChannels.emplace_back();
            again = true;
        }
    }
    // Nothing left to read and no channel to keep: the folders waiting had no channel.
    if (aheadRefused && aheadChannels.empty())
        aheadWaiting.clear();
    return moved;
}

bool SftpClient::advanceChannel(AheadChannel *channel)
{
    bool moved = false;
    for (;;) {
        int rc = 0;
        switch (channel->step) {
        case AheadChannel::Step::Starting:
            channel->sftp = libssh2_sftp_init(session);
            if (!channel->sftp && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN)
                rc = LIBSSH2_ERROR_EAGAIN;
            else if (!channel->sftp) {
                // MaxSessions reached, or no more SFTP: the client's own channel goes on alone.
                aheadRefused = true;
                channel->step = AheadChannel::Step::Idle;
                return true;
            } else
                channel->step = AheadChannel::Step::Idle;
            break;
        case AheadChannel::Step::Idle:
            return moved;
        case AheadChannel::Step::Opening: {
            const QByteArray wirePath = WireText::toBytes(channel->path);
            channel->folder = libssh2_sftp_open_ex(channel->sftp, wirePath.constData(),
                                                   static_cast<unsigned int>(wirePath.size()), 0, 0,
                                                   LIBSSH2_SFTP_OPENDIR);
            if (channel->folder)
                channel->step = AheadChannel::Step::Reading;
            else if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN)
                rc = LIBSSH2_ERROR_EAGAIN;
            else
                finishAhead(channel); // list() asks again and reports what the server says
            break;
        }
        case AheadChannel::Step::Reading: {
            SftpEntry entry;
            rc = nextName(channel->folder, &entry);
            if (rc > 0 && aheadEntries < maximumAheadEntries) {
                channel->entries.append(entry);
                ++aheadEntries;
            } else if (rc != LIBSSH2_ERROR_EAGAIN) {
                channel->complete = rc == 0;
                channel->step = AheadChannel::Step::Closing;
            }
            break;
        }
        case AheadChannel::Step::Closing:
            closeFolder(std::exchange(channel->folder, nullptr));
            finishAhead(channel);
            break;
        }
        if (rc == LIBSSH2_ERROR_EAGAIN) {
            // Half a request on the socket would take the next caller's place: it goes out
            // whole first.
            if (!(libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND))
                return moved;
            if (!socket.wait(false, true, waitSliceMs) && cancelled())
                return moved;
            continue;
        }
        if (rc < 0 && connectionLost())
            return true; // the caller's own call finds the connection lost
        moved = true;
    }
}

void SftpClient::finishAhead(AheadChannel *channel)
{
    if (channel->complete) {
        AheadListing &listing = aheadDone[channel->path];
        listing.entries = std::exchange(channel->entries, {});
        listing.fresh.setRemainingTime(aheadFreshMs);
        queueAhead(channel->path, listing.entries);
    }
    aheadEntries -= channel->entries.size();
    channel->entries.clear();
    channel->path.clear();
    channel->complete = false;
    channel->step = AheadChannel::Step::Idle;
}

void SftpClient::stopAhead()
{
    aheadWaiting.clear();
    aheadDone.clear();
    aheadEntries = 0;
    closing.clear();
    // Called with the socket closed: each channel is freed at once.
    for (AheadChannel &channel : aheadChannels) {
        if (channel.sftp && session)
            libssh2_sftp_shutdown(channel.sftp);
    }
    aheadChannels.clear();
    aheadRefused = false;
}
