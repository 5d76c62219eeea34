#include "ui/MainWindow.h"
#include "ui/VfdPanel.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

// Placeholder layout until the full window lands.
void MainWindow::buildUi()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    panel = new VfdPanel(central);
    layout->addWidget(panel);
    table = new QTableWidget(0, 7, central);
    layout->addWidget(table, 1);
    autoCheck = new QCheckBox(tr("Auto"), central);
    connect(autoCheck, &QCheckBox::toggled, this, &MainWindow::onAutoToggled);
    layout->addWidget(autoCheck);
    logView = new QPlainTextEdit(central);
    logView->setReadOnly(true);
    layout->addWidget(logView, 1);
    setCentralWidget(central);
    resize(880, 760);
}

void MainWindow::buildMenus() {}
void MainWindow::refreshTable() {}
void MainWindow::refreshRow(int) {}
void MainWindow::refreshPanel() {}

void MainWindow::appendLog(const QString &text, int)
{
    logView->appendPlainText(text);
}

void MainWindow::updateButtons() {}

int MainWindow::selectedRow() const
{
    return table->currentRow();
}

void MainWindow::onSelectionChanged() {}
