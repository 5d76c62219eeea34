#pragma once

#include "mirror/RunProgress.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QWidget>

class QPainter;
class QTimer;

// The status panel, painted in the style of a vacuum-fluorescent display: glowing seven-segment
// digits, bar meters, state pills, a day timeline and a footer line on dark glass. It only shows
// what the main window pushes into it and never calls back.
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

    // What the panel shows, as the window last pushed it; the job name, the sync label and the
    // summary are kept upper-cased, as they are painted.
    struct State
    {
        Mode mode = Off;
        Link link = Offline;
        QString linkDetail;
        QString host;
        QString protocol; // the short name of the host's protocol, such as "FTP"
        QString jobName;
        QString syncLabel = QStringLiteral("NEW + CHANGED");
        QString currentFile;
        QString lastSummary;
        QDateTime nextRun;
        QDateTime lastRun;
        QDateTime runStarted; // the elapsed time counts from here while running
        // The run as a whole while it runs, as the footer paints it: "FILE 12/340 · 48.0 MIB/1.2
        // GIB · 6:20 LEFT"; empty before the run knows what it fetches.
        QString runTotals;
        double fileProgress = -1.0;
        double rate = 0.0;
        bool running = false;
        QList<QDateTime> activity;
    };

    explicit VfdPanel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setMode(Mode mode);
    void setHost(const QString &host);
    // Shown before the link state; the session factory names it for the job.
    void setProtocol(const QString &label);
    void setJobName(const QString &name);
    void setCurrentFile(const QString &file);
    void setRate(double bytesPerSecond);
    void setNextRun(const QDateTime &when);
    void setLink(Link link, const QString &detail);
    void setSyncModeLabel(const QString &label);
    void setLastRun(const QDateTime &when, const QString &summary);
    void setFileProgress(double fraction);
    // The run's totals, shown until the run ends; the rate is the meters'.
    void setRunProgress(const RunProgress &progress);
    void setRunning(bool on);
    void clearActivity();
    void addActivityMark(const QDateTime &when);

    const State &state() const { return shown; }

    // Seconds until the next run, never below 0; -1 when no run is planned.
    qint64 secondsToNextRun() const;
    QColor linkColour() const;
    QString linkText() const;
    // What the panel shows, as sentences for the accessibility tree: mode, connection, job,
    // current file, next and last run.
    QString stateText() const;

    // Pins the time the panel paints and counts against; an invalid time returns to the real
    // clock. Only tests need this, to render a known moment.
    void setFixedNow(const QDateTime &now);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void stateChanged();
    QDateTime now() const;
    QFont labelFont(int pointSize, bool bold) const;

    void drawDigits(QPainter &painter, const QRectF &region);

    void drawMeters(QPainter &painter, const QRectF &region);
    // The label is drawn in the font given, which the caller fits to both rows' labels.
    void drawMeterRow(QPainter &painter, const QRectF &row, const QString &label, const QFont &font,
                      double value, bool zoned) const;
    void drawPills(QPainter &painter, const QRectF &region);
    void drawPill(QPainter &painter, QRectF *row, const QString &text, bool lit,
                  const QColor &colour, bool filled) const;
    void drawTimeline(QPainter &painter, const QRectF &region);
    void drawFooter(QPainter &painter, const QRectF &region);

    State shown;
    bool blinkOn = true;
    QTimer *blinkTimer = nullptr;

    QDateTime fixedNow;
};
