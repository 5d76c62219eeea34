#include "mirror/NameRules.h"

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
    // Whether a local entry could bear the name, so that a skipped name still keeps its local
    // namesake from pruning.
    QTest::addColumn<bool>("localNameable");

    for (const char *name : {"", ".", "..", "a/b", "/"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << true << true << false;
    for (const char *name : {"back\\slash", "line\nbreak", "cr\r"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << true << true << true;
    QTest::addRow("NUL byte") << QStringLiteral("nul") + QChar(0) + QStringLiteral("byte") << true
                              << true << false;
    for (const char *name : {"CON", "con.txt", "Nul", "aux.tar.gz", "COM1.log", "lpt9", "COM0",
                             "CON .txt", "a.", "a ", "...", "c:x", "a:stream"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false << true << true;
    // A byte the server's encoding could not read has no local name.
    QTest::addRow("raw byte") << QStringLiteral("caf") + QChar(0xf7e9) << true << true << false;
    QTest::addRow("blank at the start") << QStringLiteral(" lead") << false << false << true;
    QTest::addRow("blank at the end") << QStringLiteral("trail ") << false << true << true;
    QTest::addRow("COM superscript one")
        << QStringLiteral("COM\u00B9.txt") << false << true << true;
    for (const char *name : {"console", "com10", "nul1.txt", "lpt", " CON", "a.b", ".hidden",
                             "con_x", "-dash and blank.txt", "..a"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false << false << true;
}

void NameRulesTest::unsafeNames()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafeEverywhere);
    QFETCH(bool, unsafeOnWindows);
    QFETCH(bool, localNameable);
    QCOMPARE(NameRules::isUnsafeOnWindows(name) || unsafeEverywhere, unsafeOnWindows);
#ifdef Q_OS_WIN
    QCOMPARE(NameRules::isUnsafeName(name), unsafeOnWindows);
#else
    QCOMPARE(NameRules::isUnsafeName(name), unsafeEverywhere);
#endif
    QCOMPARE(NameRules::canNameLocalEntry(name), localNameable);
}

QTEST_GUILESS_MAIN(NameRulesTest)
#include "tst_namerules.moc"
