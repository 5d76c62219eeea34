#pragma once

#include <QDateTime>
#include <QList>
#include <QWidget>

// The status panel, painted in the style of a vacuum-fluorescent display.
class VfdPanel : public QWidget
{
    Q_OBJECT
public:
    enum Mode
    {
        Off = 0,
        Manual = 1,
        Auto = 2
    };
    enum Link
    {
        Offline = 0,
        Connecting = 1,
        Connected = 2,
        Transferring = 3,
        Error = 4
    };

    explicit VfdPanel(QWidget *parent = nullptr);

    void setMode(Mode mode);
    void setHost(const QString &host);
    void setJobName(const QString &name);
    void setCurrentFile(const QString &file);
    void setRate(double bytesPerSecond);
    void setNextRun(const QDateTime &when);
    void setLink(Link link, const QString &detail);
    void setSyncModeLabel(const QString &label);
    void setLastRun(const QDateTime &when, const QString &summary);
    void setFileProgress(double fraction);
    void setRunning(bool on);
    void clearActivity();
    void addActivityMark(const QDateTime &when);
};
