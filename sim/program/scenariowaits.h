#pragma once

#include "scenario.h"

// The steps that wait for what the attached program does, up to a time limit.
inline bool isWait(ScenarioStep::Action action)
{
    using Action = ScenarioStep::Action;
    return action == Action::WaitProgram || action == Action::WaitServed || action == Action::WaitNotified ||
           action == Action::WaitCall;
}
