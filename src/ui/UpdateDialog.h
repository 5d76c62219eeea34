#pragma once

#include "update/UpdateInfo.h"

#include <QDialog>

// Offers an available update: what it is, its notes, and the choice to download it, be
// reminded later, or skip this version. The caller reads choice() after the modal run.
class UpdateDialog : public QDialog
{
    Q_OBJECT
public:
    enum Choice
    {
        RemindLater = 0,
        Skip = 1,
        Download = 2
    };

    UpdateDialog(const UpdateInfo &info, const QString &currentVersion, QWidget *parent = nullptr);

    int choice() const { return chosen; }

private:
    QLayout *buildHeader(const QString &currentVersion);
    QLayout *buildButtons();
    void onDownload();

    UpdateInfo info;
    int chosen = RemindLater;
};
