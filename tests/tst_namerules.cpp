#include "mirror/MirrorWorker.h"

#include <QtTest>

// Which names a server lists are never joined to a local folder. The Windows rule is plain text
// work, so it is checked on every platform; what a run applies depends on the platform.
class NameRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unsafeNames_data();
    void unsafeNames();
};

void NameRulesTest::unsafeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafeEverywhere");
    QTest::addColumn<bool>("unsafeOnWindows");

    for (const char *name : {"", ".", "..", "a/b", "/", "back\\slash", "line\nbreak", "cr\r"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << true << true;
    QTest::addRow("NUL byte") << QStringLiteral("nul") + QChar(0) + QStringLiteral("byte") << true
                              << true;
    for (const char *name : {"CON", "con.txt", "Nul", "aux.tar.gz", "COM1.log", "lpt9", "COM0",
                             "CON .txt", "a.", "a ", "...", "c:x", "a:stream"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false << true;
    // A byte the server's encoding could not read has no local name.
    QTest::addRow("raw byte") << QStringLiteral("caf") + QChar(0xf7e9) << true << true;
    QTest::addRow("blank at the start") << QStringLiteral(" lead") << false << false;
    QTest::addRow("blank at the end") << QStringLiteral("trail ") << false << true;
    QTest::addRow("COM superscript one") << QStringLiteral("COM\u00B9.txt") << false << true;
    for (const char *name : {"console", "com10", "nul1.txt", "lpt", " CON", "a.b", ".hidden",
                             "con_x", "-dash and blank.txt", "..a"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false << false;
}

void NameRulesTest::unsafeNames()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafeEverywhere);
    QFETCH(bool, unsafeOnWindows);
    QCOMPARE(MirrorWorker::isUnsafeOnWindows(name) || unsafeEverywhere, unsafeOnWindows);
#ifdef Q_OS_WIN
    QCOMPARE(MirrorWorker::isUnsafeName(name), unsafeOnWindows);
#else
    QCOMPARE(MirrorWorker::isUnsafeName(name), unsafeEverywhere);
#endif
}

QTEST_GUILESS_MAIN(NameRulesTest)
#include "tst_namerules.moc"
