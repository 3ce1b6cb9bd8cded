#pragma once

namespace pelk {

/// Starts Pelk Programmer: builds the application context on its own thread, sets up the
/// shell and runs its event loop until the last window closes. Returns the exit status
/// (101 for any start-up failure).
int run_app(int argc, char** argv);

}  // namespace pelk
