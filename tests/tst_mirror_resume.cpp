// Large downloads that fail part-way keep what arrived, and a later attempt asks only for the
// rest, of the same file and nothing else.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/MirrorWorker.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);
const QDateTime laterTime(QDate(2024, 3, 2), QTime(12, 0, 0), Qt::UTC);
constexpr qint64 fileBytes = 6 << 20;
constexpr qint64 cutAt = 5 << 20;

// Bytes that tell their place: data resumed at a wrong offset never compares equal.
QByteArray numbered(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4093 + seed) % 251);
    return data;
}

// The offset of the REST the run sent, or -1 without one.
qint64 restOffset(const MirrorCapture &capture)
{
    for (const auto &[line, level] : capture.logs) {
        const qsizetype at = line.indexOf(QLatin1String("> REST "));
        if (level == LogLevel::Detail && at >= 0)
            return line.mid(at + 7).toLongLong();
    }
    return -1;
}

const MirrorResult &onlyResult(const MirrorCapture &capture)
{
    return capture.results.constFirst();
}
} // namespace

class MirrorResumeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resumesOnlyTheSameFile_data();
    void resumesOnlyTheSameFile();
    void retryGoesOnFromTheFailedAttempt();
    void partialOfAGoneFileIsRemoved_data();
    void partialOfAGoneFileIsRemoved();
    void plantedPartialIsNotFollowed_data();
    void plantedPartialIsNotFollowed();

private:
    // Runs the job against a server that cuts (or is stopped during) the download of big.bin,
    // leaving its partial; returns the partial's size, or -1 after a failed check.
    qint64 leavePartial(const QString &served, const QString &local, bool stop);
};

qint64 MirrorResumeTest::leavePartial(const QString &served, const QString &local, bool stop)
{
    FtpServerOptions options = servingRoot(served);
    if (stop)
        options.throttle = 1 << 20;
    else
        options.dataCloseAfter = cutAt;
    PyFtpServer ftp(options);
    if (!ftp.start()) {
        qWarning("%s", qPrintable(ftp.errorString()));
        return -1;
    }
    MirrorConfig config = mirrorConfig(ftp, local);
    config.deleteExtraneous = true;
    MirrorRun run;
    bool stopped = false;
    run.onProgress = [&](MirrorWorker *worker, const QString &file, qint64 done) {
        if (stop && !stopped && file.isEmpty() && done >= (256 << 10)) {
            stopped = true;
            worker->requestStop();
        }
    };
    const MirrorCapture capture = run.sync(config);
    if (capture.results.size() != 1 || onlyResult(capture).ok)
        return -1;
    const QString part = QDir(local).filePath(QStringLiteral("big.bin.part"));
    if (!QFileInfo::exists(part + QStringLiteral(".quorvane")))
        return -1;
    return QFileInfo(part).size();
}

void MirrorResumeTest::resumesOnlyTheSameFile_data()
{
    QTest::addColumn<bool>("stop");      // the first run is stopped, else its data cut short
    QTest::addColumn<QString>("change"); // "", "size" or "time": the file changes in between
    QTest::addColumn<bool>("rest");      // the second server takes REST
    QTest::addColumn<bool>("resumed");
    // The cases that would splice two different files together come first.
    QTest::addRow("size changed") << false << QStringLiteral("size") << true << false;
    QTest::addRow("time changed, same size") << false << QStringLiteral("time") << true << false;
    QTest::addRow("server without REST") << false << QString() << false << false;
    QTest::addRow("cut short") << false << QString() << true << true;
    QTest::addRow("stopped") << true << QString() << true << true;
}

// The local copy is replaced only by the whole file as listed, however it was put together;
// pruning in between leaves the partial alone.
void MirrorResumeTest::resumesOnlyTheSameFile()
{
    QFETCH(bool, stop);
    QFETCH(QString, change);
    QFETCH(bool, rest);
    QFETCH(bool, resumed);

    QTemporaryDir served;
    QTemporaryDir local;
    const QString remote = served.filePath(QStringLiteral("big.bin"));
    const QString target = local.filePath(QStringLiteral("big.bin"));
    QVERIFY(MirrorFiles::write(remote, numbered(fileBytes, 1), serverTime));
    QVERIFY(MirrorFiles::write(target, "the old copy", serverTime.addDays(-1)));

    const qint64 kept = leavePartial(served.path(), local.path(), stop);
    QVERIFY(kept > 0 && kept < fileBytes);
    if (!stop)
        QCOMPARE(kept, cutAt);
    QCOMPARE(MirrorFiles::read(target), QByteArray("the old copy"));

    QByteArray current = numbered(fileBytes, 1);
    if (change == QLatin1String("size"))
        current = numbered(fileBytes + 1000, 2);
    if (change == QLatin1String("time"))
        current = numbered(fileBytes, 3);
    if (!change.isEmpty()) {
        QVERIFY(MirrorFiles::write(remote, current,
                                   change == QLatin1String("time") ? laterTime : serverTime));
    }
    FtpServerOptions options = servingRoot(served.path());
    options.rest = rest;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));

    QVERIFY(MirrorFiles::read(target) == current);
    QCOMPARE(QFileInfo(target).lastModified().toUTC(),
             change == QLatin1String("time") ? laterTime : serverTime);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
    // A server without REST is still asked, and its refusal means the whole file.
    QCOMPARE(restOffset(capture), resumed || !rest ? kept : qint64(-1));
    QCOMPARE(capture.hasLog(QStringLiteral("Resuming /big.bin at %1").arg(transferSizeText(kept)),
                            LogLevel::Info),
             resumed);
}

// A connection lost part-way is made again, and the retry asks only for what is missing.
void MirrorResumeTest::retryGoesOnFromTheFailedAttempt()
{
    QTemporaryDir served;
    QTemporaryDir local;
    const QByteArray data = numbered(fileBytes, 4);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), data, serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.stallAfter = cutAt;
    options.stallMs = 2500;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.timeout = 1000;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QVERIFY(!capture.findLog(QStringLiteral("Connection lost")).isEmpty());
    QCOMPARE(restOffset(capture), cutAt);
    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == data);
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
}

void MirrorResumeTest::partialOfAGoneFileIsRemoved_data()
{
    QTest::addColumn<bool>("deleteExtraneous");
    QTest::addRow("deletion on") << true;
    QTest::addRow("deletion off") << false;
}

// Only a partial of ours goes, once its file is no longer listed; a ".part" file that is not
// ours stays, with or without a stamp-like file beside it.
void MirrorResumeTest::partialOfAGoneFileIsRemoved()
{
    QFETCH(bool, deleteExtraneous);
    QTemporaryDir served;
    QTemporaryDir local;
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), numbered(fileBytes, 5),
                               serverTime));
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("keep.txt")), "keep", serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("big.bin")), "the old copy"));
    QVERIFY(leavePartial(served.path(), local.path(), false) == cutAt);
    const QDir dir(local.path());
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("foo.part")), "the user's"));
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("bar.bin.part")), "the user's too"));
    QVERIFY(MirrorFiles::write(dir.filePath(QStringLiteral("bar.bin.part.quorvane")), "{}"));
    QVERIFY(QFile::remove(served.filePath(QStringLiteral("big.bin"))));

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = deleteExtraneous;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QStringList left{QStringLiteral("bar.bin.part"), QStringLiteral("bar.bin.part.quorvane"),
                     QStringLiteral("foo.part"), QStringLiteral("keep.txt")};
    if (!deleteExtraneous)
        left.insert(2, QStringLiteral("big.bin"));
    QCOMPARE(MirrorFiles::tree(local.path()), left);
    QVERIFY(capture.hasLog(QStringLiteral("Removed the partial download of /big.bin: the server "
                                          "no longer has it."),
                           LogLevel::Info));
}

void MirrorResumeTest::plantedPartialIsNotFollowed_data()
{
    QTest::addColumn<bool>("symbolic");
    QTest::addRow("symbolic link") << true;
    QTest::addRow("hard link") << false;
}

// A stamped partial swapped for a link, even to a file of the very size the stamp names, is
// not written through: the download starts afresh in a file of its own.
void MirrorResumeTest::plantedPartialIsNotFollowed()
{
    QFETCH(bool, symbolic);
    QTemporaryDir served;
    QTemporaryDir local;
    QTemporaryDir elsewhere;
    const QByteArray data = numbered(fileBytes, 6);
    QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("big.bin")), data, serverTime));
    QVERIFY(leavePartial(served.path(), local.path(), false) == cutAt);
    const QString part = local.filePath(QStringLiteral("big.bin.part"));
    const QString precious = elsewhere.filePath(QStringLiteral("precious.bin"));
    const QByteArray preciousData = numbered(cutAt, 7);
    QVERIFY(MirrorFiles::write(precious, preciousData));
    QVERIFY(QFile::remove(part));
    if (symbolic)
        QVERIFY(QFile::link(precious, part));
    else
        QCOMPARE(
            ::link(QFile::encodeName(precious).constData(), QFile::encodeName(part).constData()),
            0);

    PyFtpServer ftp(servingRoot(served.path()));
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(onlyResult(capture).ok, qPrintable(onlyResult(capture).message));
    QVERIFY(MirrorFiles::read(precious) == preciousData);
    QVERIFY(MirrorFiles::read(local.filePath(QStringLiteral("big.bin"))) == data);
    QCOMPARE(restOffset(capture), qint64(-1));
    QCOMPARE(MirrorFiles::tree(local.path()), QStringList{QStringLiteral("big.bin")});
}

QTEST_GUILESS_MAIN(MirrorResumeTest)
#include "tst_mirror_resume.moc"
