/*
 * Shows the user's part of a README held as a resource. manual() loads it and filters it by
 * heading, and the constructor renders the result as Markdown, or a plain message when it is
 * empty.
 */
#include "ui/HelpDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
// The README's sections that speak to those who build, test and change the program.
bool forDevelopers(QStringView heading)
{
    // Matched whole and case-sensitively, so a heading renamed in the README must be renamed here
    // too, or its section appears in the manual.
    static const QStringList headings{QStringLiteral("Two commands"),
                                      QStringLiteral("Benchmarks and fuzzing"),
                                      QStringLiteral("Layout")};
    return headings.contains(heading.trimmed().toString());
}

QString manualOf(const QString &readme)
{
    QStringList kept;
    // Carries over from line to line: "## Layout" starts skipping, which lasts until the next "##
    // " or "# " heading. A "### " line matches neither test, so it shares the fate of its section.
    // Text before the first heading is kept.
    bool skipping = false;
    for (const QString &line : readme.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            skipping = forDevelopers(QStringView(line).mid(3));
        else if (line.startsWith(QLatin1String("# ")))
            skipping = false;
        if (!skipping)
            kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}
} // namespace

HelpDialog::HelpDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("%1 Help").arg(QCoreApplication::applicationName()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);

    auto *browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("manual"));
    browser->setAccessibleName(tr("Manual"));
    browser->setOpenExternalLinks(true);
    const QString text = manual();
    if (text.isEmpty())
        browser->setPlainText(tr("The manual is not built into this copy of %1.")
                                  .arg(QCoreApplication::applicationName()));
    else
        browser->setMarkdown(text);
    layout->addWidget(browser);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box emits rejected and never accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 640);
}

QString HelpDialog::manual()
{
    QFile readme(QStringLiteral(":/help/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return QString();
    return manualOf(QString::fromUtf8(readme.readAll()));
}
