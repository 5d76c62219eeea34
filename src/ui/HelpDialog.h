#pragma once

#include <QDialog>

// The program's manual, within reach of F1: the user's parts of the README that is built into
// the program, so that it matches this version and needs neither a network nor a viewer.
class HelpDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HelpDialog(QWidget *parent = nullptr);

    // The manual in Markdown: the README without its sections for those who build and change
    // the program. Empty when the README is not built in.
    static QString manual();
};
