#pragma once

// Runs one history against the real main window, conference and client library, over the
// loopback to the simulator's world, on simulated time: the program under test is the whole of
// Lumotalk but its widgets' looks and the bus. Checks the invariants after every step and once
// all is quiet; the first one broken ends the run.

#include "history.h"

#include <QString>
#include <QStringList>

struct HistoryOutcome
{
    QString violation; // empty: every invariant held
    QStringList log;   // the program's log lines and the world's calls at the end, for a report
};

// withLog: the report also when every invariant held.
HistoryOutcome runHistory(const History &history, bool withLog = false);
