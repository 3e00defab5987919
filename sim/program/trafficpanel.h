#pragma once

#include "trafficlog.h"

#include <QGroupBox>

class QPlainTextEdit;

// The API traffic, one coloured line per entry, oldest lines dropped.
class TrafficPanel final : public QGroupBox
{
    Q_OBJECT
public:
    // Its Clear button clears the log itself, so the control interface finds it cleared too.
    explicit TrafficPanel(TrafficLog *traffic, QWidget *parent = nullptr);

    void append(const TrafficLog::Entry &entry);
    void clear();

private:
    QPlainTextEdit *m_trafficView = nullptr;
};
