// Replays the committed fuzz corpus through the same feeds the fuzz targets use, so that every
// input that once crashed or found new paths keeps being run with the normal build.
#include "FtpFuzzFeeds.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class FtpFuzzCorpusTest : public QObject
{
    Q_OBJECT

private:
    static void addInputs(const QString &target)
    {
        const QDir dir(QStringLiteral(QUORVANE_TESTS_DIR "/../fuzz/corpus/") + target);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path()));
        for (const QString &file : files)
            QTest::addRow("%s", qPrintable(file)) << dir.filePath(file);
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void replaysListings_data()
    {
        QTest::addColumn<QString>("path");
        addInputs(QStringLiteral("listing"));
    }
    void replaysListings()
    {
        QFETCH(QString, path);
        FtpFuzzFeeds::listing(read(path));
    }
    void replaysReplies_data()
    {
        QTest::addColumn<QString>("path");
        addInputs(QStringLiteral("reply"));
    }
    void replaysReplies()
    {
        QFETCH(QString, path);
        const QByteArray bytes = read(path);
        const int replies = FtpFuzzFeeds::replies(bytes);
        // Nothing is read that was not sent: at most one reply per line feed.
        QVERIFY(replies <= bytes.count('\n'));
    }
};

QTEST_GUILESS_MAIN(FtpFuzzCorpusTest)
#include "tst_ftpfuzzcorpus.moc"
