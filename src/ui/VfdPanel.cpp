#include "ui/VfdPanel.h"

// Placeholder until the painted panel lands.
VfdPanel::VfdPanel(QWidget *parent) : QWidget(parent) {}
void VfdPanel::setMode(Mode) {}
void VfdPanel::setHost(const QString &) {}
void VfdPanel::setJobName(const QString &) {}
void VfdPanel::setCurrentFile(const QString &) {}
void VfdPanel::setRate(double) {}
void VfdPanel::setNextRun(const QDateTime &) {}
void VfdPanel::setLink(Link, const QString &) {}
void VfdPanel::setSyncModeLabel(const QString &) {}
void VfdPanel::setLastRun(const QDateTime &, const QString &) {}
void VfdPanel::setFileProgress(double) {}
void VfdPanel::setRunning(bool) {}
void VfdPanel::clearActivity() {}
void VfdPanel::addActivityMark(const QDateTime &) {}
