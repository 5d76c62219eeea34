#include "model/ProgramIdentity.h"
#include "ui/AboutDialog.h"
#include "ui/UpdateDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

namespace {
const QStringList caughtSchemes = {QStringLiteral("https"), QStringLiteral("http"),
                                   QStringLiteral("file"), QStringLiteral("ftp"),
                                   QStringLiteral("javascript")};

UpdateInfo update(const QString &notes, const QString &downloadUrl, const QString &notesUrl,
                  bool critical)
{
    UpdateInfo info;
    info.latestVersion = QStringLiteral("1.2.0");
    info.releaseDate = QStringLiteral("2026-12-01");
    info.notes = notes;
    info.downloadUrl = downloadUrl;
    info.notesUrl = notesUrl;
    info.critical = critical;
    return info;
}

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Clicks a point inside the first character of a one-line link label.
void clickLink(QLabel *label)
{
    const QFontMetrics metrics(label->font());
    const QString visible =
        label->text().section(QLatin1Char('>'), 1).section(QLatin1Char('<'), 0, 0);
    int x = metrics.horizontalAdvance(QLatin1Char('W'));
    if (label->alignment() & Qt::AlignHCenter)
        x = (label->width() - metrics.horizontalAdvance(visible)) / 2 + x;
    const QPoint at(x, label->height() / 2);
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, at);
}
} // namespace

class UpdateDialogsTest : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void openUrl(const QUrl &url) { opened.append(url); }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init() { opened.clear(); }
    void updateDialogShowsTheOffer_data();
    void updateDialogShowsTheOffer();
    void updateDialogChoices_data();
    void updateDialogChoices();
    void notesLinkOpensTheNotes();
    void aboutBoxLayout();
    void aboutBoxWithoutLogo();
    void aboutBoxGrowsWithLargeText();
    void aboutLinkOpensAndBoxStaysOpen();

private:
    QList<QUrl> opened;
};

void UpdateDialogsTest::initTestCase()
{
    ProgramIdentity::apply();
    // No browser may start: every address the dialogs open lands here.
    for (const QString &scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

void UpdateDialogsTest::cleanupTestCase()
{
    for (const QString &scheme : caughtSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void UpdateDialogsTest::updateDialogShowsTheOffer_data()
{
    QTest::addColumn<UpdateInfo>("info");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("hasSkip");
    QTest::addColumn<bool>("downloadEnabled");
    QTest::addColumn<bool>("hasNotesLink");

    const QString download = QStringLiteral("https://www.velantic.example/download/1.2.0");
    const QString notesUrl = QStringLiteral("https://www.velantic.example/notes/1.2.0");
    const QString notes = QStringLiteral("Faster <b>listing</b> & fewer stalls.\nSecond line.");
    QTest::addRow("notes and links")
        << update(notes, download, notesUrl, false) << QSize(520, 380) << true << true << true;
    QTest::addRow("no notes") << update({}, download, {}, false) << QSize(520, 260) << true << true
                              << false;
    QTest::addRow("critical") << update(notes, download, notesUrl, true) << QSize(520, 380) << false
                              << true << true;
    QTest::addRow("no download address")
        << update(notes, {}, notesUrl, false) << QSize(520, 380) << true << false << true;
    QTest::addRow("plain http addresses")
        << update({}, QStringLiteral("http://www.velantic.example/d"),
                  QStringLiteral("http://www.velantic.example/n"), false)
        << QSize(520, 260) << true << false << false;
    QTest::addRow("script addresses") << update({}, QStringLiteral("javascript:alert(1)"),
                                                QStringLiteral("javascript:alert(1)"), false)
                                      << QSize(520, 260) << true << false << false;
}

void UpdateDialogsTest::updateDialogShowsTheOffer()
{
    QFETCH(UpdateInfo, info);
    QFETCH(QSize, size);
    QFETCH(bool, hasSkip);
    QFETCH(bool, downloadEnabled);
    QFETCH(bool, hasNotesLink);

    UpdateDialog dialog(info, QStringLiteral("1.0.0"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Update available"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.choice(), int(UpdateDialog::RemindLater));
    QCOMPARE(dialog.size(), size);

    const auto *icon = dialog.findChild<QLabel *>(QStringLiteral("icon"));
    QVERIFY(icon);
    QVERIFY2(!icon->pixmap().isNull(), "the icon resource is not available");
    QCOMPARE(qRound(icon->pixmap().height() / icon->pixmap().devicePixelRatio()), 44);

    const auto *title = dialog.findChild<QLabel *>(QStringLiteral("title"));
    QVERIFY(title);
    if (info.critical) {
        QVERIFY(title->text().contains(QStringLiteral("color:#c02718;")));
        QVERIFY(title->text().contains(QStringLiteral(">Important update available<")));
    } else {
        QVERIFY(!title->text().contains(QStringLiteral("color:")));
        QVERIFY(title->text().contains(QStringLiteral(">A new version of Quorvane is available<")));
    }
    const auto *version = dialog.findChild<QLabel *>(QStringLiteral("version"));
    QVERIFY(version);
    QCOMPARE(version->text(),
             QStringLiteral("Version 1.2.0  (you have 1.0.0)   Released 2026-12-01"));
    QCOMPARE(version->textFormat(), Qt::PlainText);

    const auto *notes = dialog.findChild<QTextBrowser *>(QStringLiteral("notes"));
    QCOMPARE(notes != nullptr, !info.notes.isEmpty());
    if (notes) // shown literally, markup and all
        QCOMPARE(notes->toPlainText(), info.notes);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("notesLink")) != nullptr, hasNotesLink);

    QCOMPARE(button(&dialog, QStringLiteral("&Skip This Version")) != nullptr, hasSkip);
    QVERIFY(button(&dialog, QStringLiteral("Remind Me &Later")));
    QPushButton *download = button(&dialog, QStringLiteral("&Download..."));
    QVERIFY(download);
    QVERIFY(download->isDefault());
    QCOMPARE(download->isEnabled(), downloadEnabled);
}

void UpdateDialogsTest::updateDialogChoices_data()
{
    QTest::addColumn<QString>("action"); // a button's text, or how the window is closed
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("opensDownload");

    QTest::addRow("skip") << "&Skip This Version" << int(UpdateDialog::Skip)
                          << int(QDialog::Accepted) << false;
    QTest::addRow("remind later") << "Remind Me &Later" << int(UpdateDialog::RemindLater)
                                  << int(QDialog::Rejected) << false;
    QTest::addRow("download") << "&Download..." << int(UpdateDialog::Download)
                              << int(QDialog::Accepted) << true;
    QTest::addRow("close button") << "(close)" << int(UpdateDialog::RemindLater)
                                  << int(QDialog::Rejected) << false;
    QTest::addRow("escape key") << "(escape)" << int(UpdateDialog::RemindLater)
                                << int(QDialog::Rejected) << false;
}

void UpdateDialogsTest::updateDialogChoices()
{
    QFETCH(QString, action);
    QFETCH(int, choice);
    QFETCH(int, result);
    QFETCH(bool, opensDownload);

    const QString download = QStringLiteral("https://www.velantic.example/download/1.2.0?os=linux");
    UpdateDialog dialog(update(QStringLiteral("Notes"), download, {}, false),
                        QStringLiteral("1.0.0"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (action == QLatin1String("(close)")) {
        dialog.close();
    } else if (action == QLatin1String("(escape)")) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
        QPushButton *pressed = button(&dialog, action);
        QVERIFY(pressed);
        pressed->click();
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), choice);
    QCOMPARE(dialog.result(), result);
    QCOMPARE(opened, opensDownload ? QList<QUrl>{QUrl(download)} : QList<QUrl>{});
}

void UpdateDialogsTest::notesLinkOpensTheNotes()
{
    const QString notesUrl = QStringLiteral("https://www.velantic.example/notes?v=1.2.0&full=1");
    UpdateDialog dialog(update({}, {}, notesUrl, false), QStringLiteral("1.0.0"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *link = dialog.findChild<QLabel *>(QStringLiteral("notesLink"));
    QVERIFY(link);
    QVERIFY(link->text().contains(QStringLiteral(">Full release notes<")));
    QVERIFY(link->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard));
    clickLink(link);
    QTRY_COMPARE(opened, QList<QUrl>{QUrl(notesUrl)});
    QVERIFY(dialog.isVisible());
}

void UpdateDialogsTest::aboutBoxLayout()
{
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Quorvane"));
    QVERIFY(dialog.isModal());
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.width() >= 516);
    QVERIFY(dialog.height() >= 338);

    const auto *logo = dialog.findChild<QLabel *>(QStringLiteral("logo"));
    QVERIFY(logo);
    const QPixmap pixmap = logo->pixmap();
    QVERIFY2(!pixmap.isNull(), "the logo resource is not available");
    QCOMPARE(qRound(pixmap.height() / pixmap.devicePixelRatio()), 70);

    const auto *version = dialog.findChild<QLabel *>(QStringLiteral("version"));
    QVERIFY(version);
    QCOMPARE(version->text(), QStringLiteral("Version 1.0.0"));
    QCOMPARE(version->font().weight(), QFont::Bold);

    QStringList links;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        if (label->openExternalLinks())
            links.append(label->text());
    QCOMPARE(links.size(), 2);
    QVERIFY(links.at(0).contains(QStringLiteral(">https://www.velantic.example<")));
    QVERIFY(links.at(1).contains(QStringLiteral(">https://support.velantic.example<")));
}

void UpdateDialogsTest::aboutBoxWithoutLogo()
{
    Q_CLEANUP_RESOURCE(assets);
    AboutDialog dialog;
    Q_INIT_RESOURCE(assets);

    const auto *logo = dialog.findChild<QLabel *>(QStringLiteral("logo"));
    QVERIFY(logo);
    QVERIFY(logo->pixmap().isNull());
    const QString text = logo->text();
    const qsizetype first = text.indexOf(QStringLiteral("color:#0d2149;'>Quor<"));
    const qsizetype second = text.indexOf(QStringLiteral("color:#ff4d0d;'>vane<"));
    QVERIFY2(first >= 0 && second > first, qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("font-size:22pt;font-weight:700;")), 2);
    QVERIFY(dialog.width() >= 516);
    QVERIFY(dialog.height() >= 338);
}

void UpdateDialogsTest::aboutBoxGrowsWithLargeText()
{
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 2.5);
    QApplication::setFont(large);
    AboutDialog dialog;
    QApplication::setFont(normal);

    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.width() > 516 || dialog.height() > 338);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Nothing clipped: every label got at least the height its text needs at its width.
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(label->text()));
    }
}

void UpdateDialogsTest::aboutLinkOpensAndBoxStaysOpen()
{
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLabel *link = nullptr;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->openExternalLinks() && !link)
            link = label;
    QVERIFY(link);
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    clickLink(link);
    QTRY_COMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.velantic.example"))});
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(UpdateDialogsTest)
#include "tst_updatedialogs.moc"
