// pelk-tool-sim: a stand-in for the vendor's avrdude build, for tests. See sim/README.md.

#include <string>
#include <vector>

#include "tool_run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pelk::sim::tool::run_tool(args);
}
