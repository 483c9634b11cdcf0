#pragma once
// The web build's program around a WebSession: reads the arguments the page made from its
// address and the script it fetched, builds the session, runs it, and tells the page the exit
// code. The shipped program (WebMain.cpp) and the browser bench (bench/web) are each a main()
// over it; the bench measures after the script has run.
//
// Thread: the page's one thread.
#include "app/web/WebSession.h"

#include <functional>

namespace flowlens::web {

struct WebProgramHooks {
    // Runs once the session is built, before it runs.
    std::function<void(WebSession&)> built;
    // Runs after a script that passed (exit code 0); its return value is the exit code.
    std::function<int(WebSession&)> afterScript;
};

// The program's whole run; returns (and hands the page) the exit code: 2 for bad arguments or
// an unreadable script, 1 when the session cannot be built, else the script's.
int runWebProgram(int argc, char** argv, const WebProgramHooks& hooks = {});

} // namespace flowlens::web
