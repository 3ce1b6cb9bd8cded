/*
 * Passes the arguments to `run_app`, whose result becomes the exit status.
 */
#include "shell/run_app.hpp"

int main(int argc, char** argv) { return pelk::run_app(argc, argv); }
