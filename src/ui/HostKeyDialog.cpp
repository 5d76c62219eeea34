/*
 * Asks whether to trust a server's unfamiliar host key and answers through the dialog's result:
 * Trust accepts, Cancel rejects. It stores no key itself.
 */
#include "ui/HostKeyDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Selectable, so that the fingerprint can be copied to compare.
QLabel *valueLabel(const QString &text, const QString &objectName)
{
    // Made without a parent; the dialog adopts it when the form joins the dialog's layout.
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Any markup in the value is shown literally instead of being detected as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

HostKeyDialog::HostKeyDialog(const QString &host, const QString &keyType,
                             const QString &fingerprint, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Unknown Host Key"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("The server %1 shows a host key this computer has not seen "
                                "before. Compare its fingerprint with the one the server's "
                                "administrator gives you, and trust it only if they match.")
                                 .arg(host));
    // The host name is part of this text, so it too must not be read as markup.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    form->addRow(tr("Key type:"), valueLabel(keyType, QStringLiteral("keyTypeLabel")));
    form->addRow(tr("Fingerprint:"), valueLabel(fingerprint, QStringLiteral("fingerprintLabel")));
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox;
    trust = buttons->addButton(tr("&Trust"), QDialogButtonBox::AcceptRole);
    trust->setObjectName(QStringLiteral("trustButton"));
    // Otherwise Trust would become the default button on gaining focus, and Enter would accept the
    // key.
    trust->setAutoDefault(false);
    cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Together with the focus, this makes Enter or Space pressed without reading reject the key.
    cancel->setDefault(true);
    cancel->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
