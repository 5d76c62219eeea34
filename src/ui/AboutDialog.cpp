/*
 * Builds a modal window of fixed size from a logo, the version, two texts, two links and an OK
 * button. Small helpers make the labels and the constructor stacks them with explicit gaps. The
 * size is measured last, once the layout holds everything.
 */
#include "ui/AboutDialog.h"

#include "model/ProgramIdentity.h"
#include "ui/TextColours.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// In device-independent pixels; logoLabel() multiplies it by the screen's ratio.
constexpr int logoHeight = 70;
// Normally initialised before main() runs, so organisationDomain() must not need an application
// object.
const QString domain = ProgramIdentity::organisationDomain();

QLabel *centredLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The wide logo, or the product name drawn in the logo's two colours when the image is missing.
QLabel *logoLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("logo"));
    label->setAlignment(Qt::AlignCenter);
    const QPixmap logo(QStringLiteral(":/logo.png"));
    if (logo.isNull()) {
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral(
            "<span style='font-size:22pt;font-weight:700;color:#0d2149;'>Quor</span>"
            "<span style='font-size:22pt;font-weight:700;color:#ff4d0d;'>vane</span>"));
        return label;
    }
    const qreal ratio = parent->devicePixelRatioF();
    // Scaled to physical pixels and then marked with the ratio, so that the logo stays sharp. At a
    // ratio of 1.5 the image is 105 pixels high and still takes up 70 in the layout.
    QPixmap scaled = logo.scaledToHeight(qRound(logoHeight * ratio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
    return label;
}

// The address is both the link's target and its visible text, so one argument fills both places.
// The colour is written into the HTML here, so a later palette change does not reach it.
QLabel *linkLabel(const QString &address, QWidget *parent)
{
    // The link's colour is fitted to the dialog's background, light or dark.
    auto *label = centredLabel(QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%1</a>")
                                   .arg(address, TextColours::linkOnWindow(parent->palette())),
                               parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    // Adds keyboard access and text selection to the mouse clicks a label's links accept by
    // default.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}
} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 32, 24, 20);
    // With no spacing of its own, the layout's gaps are just the addSpacing() calls between the
    // widgets.
    layout->setSpacing(0);

    layout->addWidget(logoLabel(this));
    layout->addSpacing(20);

    auto *version =
        centredLabel(tr("Version %1").arg(QCoreApplication::applicationVersion()), this);
    version->setObjectName(QStringLiteral("version"));
    // Starts from the label's own font, so that only the weight changes.
    QFont bold = version->font();
    bold.setWeight(QFont::Bold);
    version->setFont(bold);
    layout->addWidget(version);
    layout->addSpacing(10);

    layout->addWidget(centredLabel(
        tr("Scheduled FTP mirroring and archive retrieval, part of the Velantic suite."), this));
    layout->addSpacing(20);

    layout->addWidget(centredLabel(
        tr("Copyright \u00a9 2026 Velantic (%1). All rights reserved.").arg(domain), this));
    layout->addSpacing(22);

    for (const QString &address : {QStringLiteral("https://www.%1").arg(domain),
                                   QStringLiteral("https://support.%1").arg(domain)}) {
        layout->addWidget(linkLabel(address, this));
        layout->addSpacing(7);
    }
    // Takes up spare height, which keeps the button at the bottom when the minimum height exceeds
    // what the contents need.
    layout->addStretch();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setMinimumWidth(96);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 0, Qt::AlignRight);

    // Never smaller than the designed size, but a large text scale grows it instead of clipping.
    const QSize hint = sizeHint();
    // Each dimension is chosen separately: a hint of 480 by 400 gives 516 by 400.
    setFixedSize(qMax(hint.width(), 516), qMax(hint.height(), 338));
}
