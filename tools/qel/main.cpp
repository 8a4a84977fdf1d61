// qel: the one program a person runs. The sub-commands live in the runner library.
#include <iostream>
#include <string>
#include <vector>

#include "tools/qel/runner/tables.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qel::runner::run_command_line(args, {std::cout, std::cerr});
}
