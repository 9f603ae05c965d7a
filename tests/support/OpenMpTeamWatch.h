// OpenMpTeamWatch: counts the OpenMP thread teams started on one thread.
//
// A thread that starts a team waits at the team's end for every member, including one that has
// not got a core yet: on a busy or small machine a GUI thread would stall there. A test program
// that compiles OpenMpTeamWatch.cpp (and exports its symbols: ENABLE_EXPORTS) puts its own entry
// of the OpenMP runtime in front of the runtime's: every parallel region of the program and its
// libraries passes through it, and one asked for more than one thread on the watched thread is
// counted before it is handed on.
#pragma once

namespace OpenMpTeamWatch {

// Watches the calling thread from now on, the count set to 0.
void watchThisThread();
// Teams started on the watched thread since watchThisThread().
int teamsStarted();
// Whether the program's parallel regions pass through the watch (false: the test cannot see).
bool active();

} // namespace OpenMpTeamWatch
