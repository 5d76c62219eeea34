#pragma once

#include <QDialog>

// Names the program, its version and purpose, and links to the maker's sites.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};
