// How long the handling of one block takes, on a monotonic clock.
#pragma once

// StopwatchStart is in days, as the read-out has always kept it.
extern double StopwatchStart;
void StartStopwatch();
double StopwatchSeconds();
