// The listing parsers and the FTP time stamp, as tables of server lines.
#include "ftp/FtpParsers.h"
#include "ftp/WireText.h"

#include <QtTest>

#include <ctime>

namespace {
// One entry as "name|kind|size|time" so that a whole listing compares as a list of texts.
QString describe(const RemoteEntry &entry)
{
    // The link test comes first, so an entry flagged as both link and folder reads as "link".
    const QString kind = entry.isSymlink ? QStringLiteral("link")
                         : entry.isDir   ? QStringLiteral("dir")
                                         : QStringLiteral("file");
    // ISO format ends a UTC stamp in "Z". A valid stamp in another time spec gets a "?" appended,
    // so a parser that built local time fails the text comparison. Without a valid time the text
    // is "-".
    const QString time =
        entry.modified.isValid()
            ? entry.modified.toString(Qt::ISODate) +
                  (entry.modified.timeSpec() == Qt::UTC ? QString() : QStringLiteral("?"))
            : QStringLiteral("-");
    return QStringLiteral("%1|%2|%3|%4").arg(entry.name, kind).arg(entry.size).arg(time);
}

// Keeps the order and number of the entries, so a missing, extra or reordered one fails the
// comparison with the table.
QStringList describe(const QList<RemoteEntry> &entries)
{
    QStringList lines;
    for (const RemoteEntry &entry : entries)
        lines << describe(entry);
    return lines;
}
} // namespace

// Each _data slot fills a table, and Qt Test runs the slot of the same name once per row. The
// slots share no members, but the time zone set in initTestCase holds for the whole process.
// parsesMlsd and parsesList compare entries as the texts made by describe; the others check unread
// lines, name conversion and time stamps directly.
class FtpParsersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parsesMlsd_data();
    void parsesMlsd();
    void parsesList_data();
    void parsesList();
    void countsWhatListCannotRead_data();
    void countsWhatListCannotRead();
    void keepsTheServersBytes_data();
    void keepsTheServersBytes();
    void readsNamesThatAreNotUtf8_data();
    void readsNamesThatAreNotUtf8();
    void readsWindows1252WithoutTheSystem();
    void parsesTimeval_data();
    void parsesTimeval();
};

void FtpParsersTest::initTestCase()
{
    // A zone with daylight saving, so that a stamp in the spring gap would show if read locally.
    qputenv("TZ", "Europe/Berlin");
    // The C library may keep a zone it read earlier; this makes it take the new TZ. Berlin's
    // clocks jump from 02:00 to 03:00 on 2024-03-31, so 02:30 on that day does not exist there.
    tzset();
}

// A line can become an entry, be listed in "unread", or vanish without a word. The last is for
// lines that hide nothing, such as cdir, pdir, ".." and blank lines; a line that might stand for a
// real entry must show up in "unread".
void FtpParsersTest::parsesMlsd_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("unread");

    // One blank ends the facts, and the rest of the line is the name, inner blanks included. The
    // ".123" is dropped from the stamp.
    QTest::addRow("file with fractional time")
        << QByteArray("type=file;size=1024;modify=20240131120000.123; My File.txt\r\n")
        << QStringList{QStringLiteral("My File.txt|file|1024|2024-01-31T12:00:00Z")}
        << QStringList{};
    // Four lines give one entry. The ".." line is dropped by its name although its type is file,
    // and "pub" has size -1 because it sends no size fact.
    QTest::addRow("folder itself, parent and dot-dot dropped")
        << QByteArray("type=cdir;modify=20230101000000; /pub\r\ntype=pdir; /\r\n"
                      "type=file; ..\r\ntype=dir;modify=20230101000000; pub\r\n")
        << QStringList{QStringLiteral("pub|dir|-1|2023-01-01T00:00:00Z")} << QStringList{};
    // The target /srv/x is part of the type value, so the name needs no cutting as it does in
    // LIST.
    QTest::addRow("symbolic link")
        << QByteArray("type=OS.unix=slink:/srv/x;size=10; latest\r\n")
        << QStringList{QStringLiteral("latest|link|10|-")} << QStringList{};
    // Read as 0, a size would pass any short transfer as complete.
    QTest::addRow("size that is no number or too large")
        << QByteArray("type=file;size=abc; a\r\ntype=file;size=99999999999999999999; b\r\n"
                      "type=file;size=-1; c\r\ntype=file;size=+1; d\r\ntype=file;size=; e\r\n"
                      "type=file;size=9223372036854775807; f\r\n")
        << QStringList{QStringLiteral("f|file|9223372036854775807|-")}
        << QStringList{QStringLiteral("type=file;size=abc; a"),
                       QStringLiteral("type=file;size=99999999999999999999; b"),
                       QStringLiteral("type=file;size=-1; c"),
                       QStringLiteral("type=file;size=+1; d"),
                       QStringLiteral("type=file;size=; e")};
    // Fetched as files, these would block on a device or a pipe of the server.
    QTest::addRow("devices, pipes and other types")
        << QByteArray("type=OS.unix=chr-13/29; tty\r\ntype=OS.unix=blk-8/0; sda\r\n"
                      "type=os.unix=fifo; pipe\r\ntype=OS.unix=socket; sock\r\n"
                      "type=special; odd\r\nTYPE=FILE; plain\r\n")
        << QStringList{QStringLiteral("plain|file|-1|-")}
        << QStringList{QStringLiteral("type=OS.unix=chr-13/29; tty"),
                       QStringLiteral("type=OS.unix=blk-8/0; sda"),
                       QStringLiteral("type=os.unix=fifo; pipe"),
                       QStringLiteral("type=OS.unix=socket; sock"),
                       QStringLiteral("type=special; odd")};
    // A fact without "=", or one the entry has no use for, must not cost the line its entry.
    QTest::addRow("facts in any case, without value, unknown")
        << QByteArray("Type=DIR;Modify=20240101000000;perm;unique=1A; x\r\n")
        << QStringList{QStringLiteral("x|dir|-1|2024-01-01T00:00:00Z")} << QStringList{};
    // RETR of a trimmed name would fetch another file, or none.
    QTest::addRow("blanks at the name's ends kept")
        << QByteArray("type=file;size=3;   two  words   \r\ntype=file;size=4;  \r\n"
                      "type=dir; trailing \n")
        << QStringList{QStringLiteral("  two  words   |file|3|-"), QStringLiteral(" |file|4|-"),
                       QStringLiteral("trailing |dir|-1|-")}
        << QStringList{};
    // A bare LF ends a line too. "type=file; " has only the separating blank and so no name,
    // whereas "type=file;size=4;  " in the row above has a second blank, and that blank is the
    // name.
    QTest::addRow("no blank, empty name, blank lines")
        << QByteArray("type=file;size=1;\r\n\r\n\ntype=file; \r\ntype=file;size=2; ok\n")
        << QStringList{QStringLiteral("ok|file|2|-")}
        << QStringList{QStringLiteral("type=file;size=1;"), QStringLiteral("type=file; ")};
    // Each of these hides an entry, or would invent one.
    QTest::addRow("name run into the facts")
        << QByteArray("type=file;size=3;modify=20240101000000;thesis.doc\r\n"
                      "type=file;size=3;modify=20240101000000;my thesis.doc\r\n")
        << QStringList{}
        << QStringList{QStringLiteral("type=file;size=3;modify=20240101000000;thesis.doc"),
                       QStringLiteral("type=file;size=3;modify=20240101000000;my thesis.doc")};
    // A blank in the line is not enough. "facts=1 y" even has an equals sign, but no semicolon
    // closes the fact, and it is reported like the others.
    QTest::addRow("no facts line at all")
        << QByteArray("DELE x\r\n550 Permission denied\r\nfacts=1 y\r\n") << QStringList{}
        << QStringList{QStringLiteral("DELE x"), QStringLiteral("550 Permission denied"),
                       QStringLiteral("facts=1 y")};
    QTest::addRow("standard link spelling, any letter case")
        << QByteArray("type=OS.unix=symlink:/srv/x; a\r\nTYPE=os.UNIX=SYMLINK;size=4; b\r\n"
                      "type=OS.Unix=SLink; c\r\n")
        << QStringList{QStringLiteral("a|link|-1|-"), QStringLiteral("b|link|4|-"),
                       QStringLiteral("c|link|-1|-")}
        << QStringList{};
    // A stamp that cannot be read costs only the time, while an unreadable size costs the whole
    // entry.
    QTest::addRow("bad time") << QByteArray("type=file;modify=2024; a\r\n")
                              << QStringList{QStringLiteral("a|file|-1|-")} << QStringList{};
    // The parser passes such names on unchanged and does not report them, so code that builds a
    // local path from a name has to check it itself.
    QTest::addRow("unsafe names are data")
        << QByteArray("type=file;size=1; ../../etc/passwd\r\ntype=dir; a/b\r\n")
        << QStringList{QStringLiteral("../../etc/passwd|file|1|-"), QStringLiteral("a/b|dir|-1|-")}
        << QStringList{};
    // The byte E9 followed by the line end is not UTF-8. parsesMlsd passes no encoding, so this
    // row fixes what the default makes of it.
    QTest::addRow("invalid UTF-8")
        << QByteArray("type=file;size=1; caf\xe9\r\n")
        << QStringList{QStringLiteral("caf\u00e9|file|1|-")} << QStringList{};
    QTest::addRow("stamp in a daylight-saving gap")
        << QByteArray("type=file;modify=20240331023000; spring\r\n")
        << QStringList{QStringLiteral("spring|file|-1|2024-03-31T02:30:00Z")} << QStringList{};
}

// The parser fills unreadLines while it runs, so that list is compared after the entries. Its
// lines come without their line ends and in the server's order.
void FtpParsersTest::parsesMlsd()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, unread);
    QStringList unreadLines;
    QCOMPARE(describe(FtpParsers::parseMlsd(data, &unreadLines)), entries);
    QCOMPARE(unreadLines, unread);
}

// The expected time is "-" in every row: the date helps to find the size and the name, but no time
// is taken from it. Lines that give no entry are just absent here; countsWhatListCannotRead checks
// which of them are reported.
void FtpParsersTest::parsesList_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("entries");

    QTest::addRow("folder") << QByteArray("drwxr-xr-x 2 ftp ftp 4096 Mar  3 10:15 docs\r\n")
                            << QStringList{QStringLiteral("docs|dir|4096|-")};
    // For a link the name ends before " -> ", which leaves "current".
    QTest::addRow("link without its target")
        << QByteArray("lrwxrwxrwx 1 ftp ftp 11 Jan  1  2020 current -> releases/1.2\r\n")
        << QStringList{QStringLiteral("current|link|11|-")};
    QTest::addRow("no group column") << QByteArray("-rw-r--r-- 1 ftp 1234 Jan 1 2020 file\r\n")
                                     << QStringList{QStringLiteral("file|file|1234|-")};
    // The "+" after the mode and the "t" in its last place must not stop the match. The two blanks
    // in "my  file.txt" stay, so a line cannot be split at its blanks and joined again with single
    // ones.
    QTest::addRow("access-list mark, sticky bit, inner blanks")
        << QByteArray("-rw-r--r--+ 1 ftp ftp 5 Jan 1 2020 my  file.txt\r\n"
                      "drwxrwxrwt 9 0 0 4096 Feb 29 23:59 tmp\r\n")
        << QStringList{QStringLiteral("my  file.txt|file|5|-"), QStringLiteral("tmp|dir|4096|-")};
    // The size is the number right before the date. In "1 1000 1234 Jan" that is 1234, and in "1
    // 1000 1000 77 Jan" it is 77; taking the first number after the link count would give 1000
    // both times.
    QTest::addRow("no group column, numeric owner")
        << QByteArray("-rw-r--r-- 1 1000 1234 Jan 1 2020 file\r\n"
                      "drwxr-xr-x 2 0 4096 Mar  3 10:15 dir\r\n"
                      "-rw-r--r-- 1 1000 1000 77 Jan 1 2020 both\r\n")
        << QStringList{QStringLiteral("file|file|1234|-"), QStringLiteral("dir|dir|4096|-"),
                       QStringLiteral("both|file|77|-")};
    // One blank follows the time and the next belongs to the name, hence " lead". That line also
    // lacks the group column, which must work with this date form too.
    QTest::addRow("long ISO dates")
        << QByteArray("-rw-r--r-- 1 ftp ftp 1234 2024-01-31 12:00 iso file\r\n"
                      "drwxr-xr-x 2 ftp 4096 2023-12-01 08:05  lead\r\n"
                      "lrwxrwxrwx 1 ftp ftp 3 2024-01-31 12:00 now -> x\r\n")
        << QStringList{QStringLiteral("iso file|file|1234|-"), QStringLiteral(" lead|dir|4096|-"),
                       QStringLiteral("now|link|3|-")};
    QTest::addRow("DOS lines on a 24-hour clock")
        << QByteArray("05-27-11  09:31       <DIR>          3\r\n"
                      "01-31-2024  21:15                 5120 a b.txt\r\n")
        << QStringList{QStringLiteral("3|dir|-1|-"), QStringLiteral("a b.txt|file|5120|-")};
    // A folder has the DIR mark where a file has its size, so its size stays -1.
    QTest::addRow("DOS folder") << QByteArray("01-31-24  09:15PM       <DIR>          Reports\r\n")
                                << QStringList{QStringLiteral("Reports|dir|-1|-")};
    QTest::addRow("DOS file") << QByteArray("01-31-2024  09:15am  5120 a b.txt\r\n")
                              << QStringList{QStringLiteral("a b.txt|file|5120|-")};
    // The sda line has the same shape as a file's line; only the leading "b" tells it apart. The
    // lines for "." and ".." are well formed and are dropped for their names.
    QTest::addRow("totals, devices, dots and prose ignored")
        << QByteArray("total 42\r\nTotal 42\r\ncrw-rw-rw- 1 root root 1, 3 Jan 1 2020 null\r\n"
                      "brw-rw---- 1 root disk 8 Jan 1 2020 sda\r\n"
                      "drwxr-xr-x 3 0 0 4096 Dec 18 16:53 .\r\n"
                      "drwxr-xr-x 3 0 0 4096 Dec 18 16:53 ..\r\n"
                      "Listing of the folder follows\r\n")
        << QStringList{};
    // The style is found line by line; the first line must not fix it for the rest.
    QTest::addRow("both styles in one listing")
        << QByteArray("-rw-r--r-- 1 a b 7 Jan 1 2020 unix\n01-31-24  09:15PM  8 dos\n")
        << QStringList{QStringLiteral("unix|file|7|-"), QStringLiteral("dos|file|8|-")};
    // Unix lines have one separating blank after the date, so a second one is kept. The link loses
    // " -> x" and keeps the blank before it. The "iis folder" line has one blank more after the
    // DIR mark than the "DOS folder" row, and just that one belongs to the name; the two before
    // "other folder" are both padding.
    QTest::addRow("blanks at the name's ends kept")
        << QByteArray("-rw-r--r-- 1 a b 1 Jan  1  2020  lead\r\n"
                      "-rw-r--r-- 1 a b 2 Mar  3 10:15 trail  \r\n"
                      "lrwxrwxrwx 1 a b 3 Jan  1  2020  both  -> x\r\n"
                      "01-31-24  09:15PM                 5120  dos file \r\n"
                      "01-31-24  09:15PM       <DIR>           iis folder \r\n"
                      "01-31-24  09:15PM <DIR>  other folder\r\n")
        << QStringList{
               QStringLiteral(" lead|file|1|-"),        QStringLiteral("trail  |file|2|-"),
               QStringLiteral(" both |link|3|-"),       QStringLiteral(" dos file |file|5120|-"),
               QStringLiteral(" iis folder |dir|-1|-"), QStringLiteral("other folder|dir|-1|-")};
    QTest::addRow("unsafe names are data")
        << QByteArray("-rw-r--r-- 1 a b 1 Jan 1 2020 ../up\r\n"
                      "-rw-r--r-- 1 a b 1 Jan 1 2020 /etc/passwd\r\n")
        << QStringList{QStringLiteral("../up|file|1|-"), QStringLiteral("/etc/passwd|file|1|-")};
}

void FtpParsersTest::parsesList()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, entries);
    QCOMPARE(describe(FtpParsers::parseList(data)), entries);
}

void FtpParsersTest::countsWhatListCannotRead_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("unread");

    // Each hides an entry that pruning would take for gone.
    QTest::addRow("devices") << QByteArray("crw-rw-rw- 1 root root 1, 3 Jan 1 2020 null\r\n"
                                           "brw-rw---- 1 root disk 8 Jan 1 2020 sda\r\n")
                             << QStringList{
                                    QStringLiteral("crw-rw-rw- 1 root root 1, 3 Jan 1 2020 null"),
                                    QStringLiteral("brw-rw---- 1 root disk 8 Jan 1 2020 sda")};
    // Apart from the number both lines are well formed, so an overflowing size must make the line
    // unread, not give an entry with size 0 or a clamped one.
    QTest::addRow("size beyond 64 bits")
        << QByteArray("-rw-r--r-- 1 a b 123456789012345678901234567890 Jan 1 2020 huge\r\n"
                      "01-31-24  09:15PM  99999999999999999999 dos\r\n")
        << QStringList{
               QStringLiteral("-rw-r--r-- 1 a b 123456789012345678901234567890 Jan 1 2020 huge"),
               QStringLiteral("01-31-24  09:15PM  99999999999999999999 dos")};
    // The first line has seconds, a fraction and a zone offset in its time; the second lacks the
    // link count. Neither gives an entry, yet both must be reported.
    QTest::addRow("forms that cannot be told apart from prose")
        << QByteArray("-rw-r--r-- 1 a b 1 2024-01-31 12:00:00.000000000 +0100 full iso\r\n"
                      "-rw-r--r-- ftp ftp 1 Jan 1 2020 no link count\r\n")
        << QStringList{
               QStringLiteral("-rw-r--r-- 1 a b 1 2024-01-31 12:00:00.000000000 +0100 full iso"),
               QStringLiteral("-rw-r--r-- ftp ftp 1 Jan 1 2020 no link count")};
    // Reporting "total 42" would make an ordinary listing look as if it hid an entry.
    QTest::addRow("totals are no entries")
        << QByteArray("total 42\r\n-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n") << QStringList{};
}

void FtpParsersTest::countsWhatListCannotRead()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, unread);
    QStringList unreadLines;
    (void)FtpParsers::parseList(data, &unreadLines);
    QCOMPARE(unreadLines, unread);
}

void FtpParsersTest::keepsTheServersBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // False also for the last row, whose bytes are well-formed UTF-8: EF 9F A9 is U+F7E9, the
    // character that stands for the raw byte E9. Decoded normally, it would go back as the one
    // byte E9 instead of three, so its bytes must be kept raw as well.
    QTest::addColumn<bool>("utf8");

    QTest::addRow("ASCII") << QByteArray("plain name") << true;
    // The last character is U+FFFD itself, so finding it in decoded text does not prove that
    // decoding failed.
    QTest::addRow("UTF-8 of every length")
        << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd") << true;
    QTest::addRow("Latin-1") << QByteArray("caf\xe9") << false;
    // C0 AF is a two-byte form of 2F, the slash. A lenient decoder would put a path separator into
    // the name.
    QTest::addRow("overlong slash") << QByteArray("a\xc0\xaf") << false;
    QTest::addRow("encoded surrogate") << QByteArray("\xed\xa0\x80x") << false;
    // F4 90 80 80 would be U+110000, the first value past the end of Unicode.
    QTest::addRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::addRow("cut short at the end") << QByteArray("x\xe2\x82") << false;
    // E2 82 starts a three-byte sequence. The "x" must survive as a character of its own and not
    // be taken for the third byte.
    QTest::addRow("cut short by ASCII") << QByteArray("\xe2\x82x") << false;
    QTest::addRow("lone continuation bytes") << QByteArray("\x80\xbf\xff\xfe") << false;
    // A character of the range that stands for raw bytes must not read back as one.
    QTest::addRow("a character of the raw range")
        << QByteArray("\xef\x9f\xa9\xef\x9e\x80") << false;
}

// Whatever the bytes of a name, a command sends them back exactly.
void FtpParsersTest::keepsTheServersBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    const QString text = WireText::fromBytes(bytes);
    QCOMPARE(WireText::toBytes(text), bytes);
    QCOMPARE(WireText::holdsRawBytes(text), !utf8);
    if (utf8)
        QCOMPARE(text, QString::fromUtf8(bytes));
}

// "local" is the readable name, and "remote" holds the exact bytes a command has to send for the
// same entry.
void FtpParsersTest::readsNamesThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QByteArray>("remote");

    QTest::addRow("UTF-8") << QByteArray("type=file; caf\xc3\xa9\r\n") << "auto"
                           << QStringLiteral("caf\u00e9") << QByteArray("caf\xc3\xa9");
    QTest::addRow("Latin-1, automatic") << QByteArray("type=file; caf\xe9\r\n") << "auto"
                                        << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9");
    // An empty encoding works like "auto". In Latin-1 the bytes 93, 94 and 80 are control
    // characters, so this row tells Windows-1252 from Latin-1, which the E9 row cannot.
    QTest::addRow("Windows-1252, automatic")
        << QByteArray("type=file; \x93quoted\x94 \x80\r\n") << ""
        << QStringLiteral("\u201cquoted\u201d \u20ac") << QByteArray("\x93quoted\x94 \x80");
    QTest::addRow("LIST, Latin-1")
        << QByteArray("-rw-r--r-- 1 a b 1 Jan 1 2020 caf\xe9\r\n") << "auto"
        << QStringLiteral("caf\u00e9") << QByteArray("caf\xe9");
    // The last byte, 7B, is "{" in ASCII but here the second half of a character, so the name has
    // to be decoded as a whole, not just its raw bytes.
    QTest::addRow("Shift_JIS") << QByteArray("type=dir; \x93\xfa\x96\x7b\r\n") << "Shift_JIS"
                               << QStringLiteral("\u65e5\u672c") << QByteArray("\x93\xfa\x96\x7b");
    // C3 and A9 are also valid in Shift_JIS, as two half-width katakana, so the order of the
    // attempts decides the result.
    QTest::addRow("UTF-8 beats the encoding")
        << QByteArray("type=file; caf\xc3\xa9\r\n") << "Shift_JIS" << QStringLiteral("caf\u00e9")
        << QByteArray("caf\xc3\xa9");
    // Such a name keeps bytes no local name may hold, and is skipped as unsafe.
    QTest::addRow("not readable in the encoding either")
        << QByteArray("type=file; ..\xc1\r\n") << "Big5" << QStringLiteral("..") + QChar(0xf7c1)
        << QByteArray("..\xc1");
    // In IBM037 the byte 61, an ASCII "a", is a slash and C1 is "A". A separator can thus appear
    // only after decoding, so a check of the undecoded name would miss it.
    QTest::addRow("read as a path in the encoding")
        << QByteArray("type=file; a\xc1\r\n") << "IBM037" << QStringLiteral("/A")
        << QByteArray("a\xc1");
}

void FtpParsersTest::readsNamesThatAreNotUtf8()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, encoding);
    QFETCH(QString, local);
    QFETCH(QByteArray, remote);
    // Qt without ICU (Windows) reads UTF-8, Latin-1 and, through the client's own table,
    // Windows-1252 only.
    if (!WireText::isKnownEncoding(encoding))
        QSKIP("This system's Qt knows no such encoding.");
    const QList<RemoteEntry> entries = listing.startsWith("type=")
                                           ? FtpParsers::parseMlsd(listing, nullptr, encoding)
                                           : FtpParsers::parseList(listing, nullptr, encoding);
    // A failed QCOMPARE leaves the function, which keeps constFirst below from running on an empty
    // list.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.constFirst().name, local);
    QCOMPARE(WireText::toBytes(entries.constFirst().remoteName), remote);
}

// "auto" must read Windows-1252 on every system, also where Qt knows no such encoding: each byte
// reads as the system's converter reads it where there is one, and goes back to itself.
void FtpParsersTest::readsWindows1252WithoutTheSystem()
{
    QVERIFY(WireText::isKnownEncoding(QStringLiteral("auto")));
    // Stateless, so one byte cannot affect how the next is decoded. Where Qt has no such converter
    // the decoder is invalid, and only the comparison with it is left out.
    QStringDecoder system("Windows-1252", QStringDecoder::Flag::Stateless);
    // Bytes below 80 are ASCII and thus valid UTF-8. From 80 up, a single byte is not, so
    // fromBytes has to keep it as a raw byte.
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        const QByteArray bytes(1, char(byte));
        const QString wire = WireText::fromBytes(bytes);
        const QString local = WireText::localName(wire, QStringLiteral("auto"));
        QVERIFY2(!WireText::holdsRawBytes(local), qPrintable(QString::number(byte, 16)));
        if (system.isValid())
            QCOMPARE(local, system.decode(bytes));
        // A local name does not tell which bytes the server used: "é" may be E9 or C3 A9. So the
        // wire form only has to be among the results.
        QVERIFY2(WireText::wireNames(local, QStringLiteral("auto")).contains(wire),
                 qPrintable(QString::number(byte, 16)));
    }
}

void FtpParsersTest::parsesTimeval_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");

    const QDateTime invalid;
    QTest::addRow("leap day") << "20240229235959"
                              << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
    QTest::addRow("fraction dropped")
        << "20240131120000.123" << QDateTime(QDate(2024, 1, 31), QTime(12, 0), Qt::UTC);
    QTest::addRow("spring gap in local time")
        << "20240331023000" << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC);
    QTest::addRow("ten digits") << "2024013112" << invalid;
    QTest::addRow("empty") << "" << invalid;
    QTest::addRow("no leap day") << "20230229000000" << invalid;
    // Midnight written as hour 24 is refused, not turned into the next day.
    QTest::addRow("hour 24") << "20240131240000" << invalid;
    QTest::addRow("month 13") << "20241301000000" << invalid;
    QTest::addRow("letter") << "2024013112000a" << invalid;
    // With the sign this is 14 characters long, so a length check passes it, and a plain number
    // conversion would accept the sign.
    QTest::addRow("sign") << "+2024013112000" << invalid;
    QTest::addRow("leading blank") << " 20240131120000" << invalid;
    // Four Arabic-Indic digits for 2024 and ten ASCII ones make 14 characters that Unicode all
    // calls digits; only 0 to 9 may count.
    QTest::addRow("other digits") << QStringLiteral("\u0662\u0660\u0662\u0664") +
                                         QStringLiteral("0131120000")
                                  << invalid;
}

void FtpParsersTest::parsesTimeval()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    const QDateTime parsed = FtpParsers::parseTimeval(text);
    QCOMPARE(parsed, time);
    // QDateTime compares moments, so a local time for the same moment would pass the line above.
    // This one insists on UTC.
    if (parsed.isValid())
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
}

QTEST_GUILESS_MAIN(FtpParsersTest)
#include "tst_ftpparsers.moc"
