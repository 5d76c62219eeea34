#include "ui/UpdateDialog.h"

#include "ui/TextColours.h"

#include "model/ProgramIdentity.h"
#include "update/UpdateChecker.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int iconHeight = 44;

// The addresses come from the update service; only https pages are offered or opened.
bool isHttpsAddress(const QString &text)
{
    // The text is parsed in the same tolerant mode that onDownload() uses, so the address checked
    // is the address opened.
    return UpdateChecker::isHttpsUrl(QUrl(text, QUrl::TolerantMode));
}

QLabel *iconLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("icon"));
    const QPixmap icon(QStringLiteral(":/Quorvane.png"));
    if (icon.isNull())
        return label;
    const qreal ratio = parent->devicePixelRatioF();
    QPixmap scaled = icon.scaledToHeight(qRound(iconHeight * ratio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
    return label;
}
} // namespace

UpdateDialog::UpdateDialog(const UpdateInfo &update, const QString &currentVersion, QWidget *parent)
    : QDialog(parent), info(update)
{
    setWindowTitle(tr("Update available"));
    setModal(true);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 16);
    root->setSpacing(10);
    root->addLayout(buildHeader(currentVersion));

    if (!info.notes.isEmpty()) {
        auto *notes = new QTextBrowser(this);
        notes->setObjectName(QStringLiteral("notes"));
        notes->setPlainText(info.notes);
        notes->setMinimumHeight(110);
        notes->setOpenExternalLinks(true);
        root->addWidget(notes, 1);
    }

    if (isHttpsAddress(info.notesUrl)) {
        auto *link = new QLabel(this);
        link->setObjectName(QStringLiteral("notesLink"));
        link->setTextFormat(Qt::RichText);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"color:%3;\">%2</a>")
                          .arg(info.notesUrl.toHtmlEscaped(), tr("Full release notes"),
                               TextColours::linkOnWindow(palette())));
        link->setOpenExternalLinks(true);
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        root->addWidget(link);
    }

    root->addLayout(buildButtons());
    resize(520, info.notes.isEmpty() ? 260 : 380);
}

QLayout *UpdateDialog::buildHeader(const QString &currentVersion)
{
    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel(this), 0, Qt::AlignTop);
    header->addSpacing(10);

    auto *column = new QVBoxLayout;
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::RichText);
    title->setWordWrap(true);
    // A critical update gets a red title here and loses its skip button in buildButtons().
    if (info.critical)
        title->setText(
            QStringLiteral("<span style='font-size:12pt;font-weight:700;color:#c02718;'>%1</span>")
                .arg(tr("Important update available").toHtmlEscaped()));
    else
        title->setText(QStringLiteral("<span style='font-size:12pt;font-weight:700;'>%1</span>")
                           .arg(tr("A new version of %1 is available")
                                    .arg(ProgramIdentity::application())
                                    .toHtmlEscaped()));
    column->addWidget(title);

    // The version and date are the service's words: plain text, never markup.
    QString versionText = tr("Version %1  (you have %2)").arg(info.latestVersion, currentVersion);
    if (!info.releaseDate.isEmpty())
        versionText += tr("   Released %1").arg(info.releaseDate);
    auto *version = new QLabel(versionText, this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextFormat(Qt::PlainText);
    version->setStyleSheet(QStringLiteral("color:#555;"));
    version->setWordWrap(true);
    column->addWidget(version);
    column->addStretch();

    header->addLayout(column, 1);
    return header;
}

QLayout *UpdateDialog::buildButtons()
{
    auto *row = new QHBoxLayout;
    if (!info.critical) {
        auto *skip = new QPushButton(tr("&Skip This Version"), this);
        connect(skip, &QPushButton::clicked, this, [this] {
            chosen = Skip;
            accept();
        });
        row->addWidget(skip);
    }
    row->addStretch();

    auto *later = new QPushButton(tr("Remind Me &Later"), this);
    connect(later, &QPushButton::clicked, this, [this] {
        chosen = RemindLater;
        reject();
    });
    row->addWidget(later);

    auto *download = new QPushButton(tr("&Download..."), this);
    download->setDefault(true);
    download->setEnabled(isHttpsAddress(info.downloadUrl));
    connect(download, &QPushButton::clicked, this, &UpdateDialog::onDownload);
    row->addWidget(download);
    return row;
}

void UpdateDialog::onDownload()
{
    chosen = Download;
    QDesktopServices::openUrl(QUrl(info.downloadUrl, QUrl::TolerantMode));
    accept();
}
