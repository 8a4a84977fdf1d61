/*
 * Finds the registered command whose words begin the arguments and runs it with the arguments that
 * are left, passing its exit status back. Help requests are answered here, before any command
 * runs. Arguments that match no command give status 2 and a message on the error stream.
 */
#include <ostream>

#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

void print_overview(std::ostream& out) {
  out << "qel: the QEL AR application and its tools\n\nusage:\n";
  for (const Command* c : commands()) out << "  " << c->usage << "\n      " << c->summary << "\n";
  out << "\nEvery command takes --help. Exit status: 0 done, 1 failed (the error says where), "
         "2 bad arguments.\n";
}

bool starts_with_words(const std::vector<std::string>& args,
                       const std::vector<std::string>& words) {
  if (args.size() < words.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (args[i] != words[i]) return false;
  return true;
}

}  // namespace

int run_command_line(const std::vector<std::string>& args, CommandIo io) {
  if (args.empty()) {
    print_overview(io.err);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_overview(io.out);
    return 0;
  }
  const Command* best = nullptr;
  // The longest match wins. If both "a" and "a b" were commands, the arguments "a b c" would run
  // the second with just "c" left over.
  for (const Command* c : commands())
    if (starts_with_words(args, c->words) && (!best || c->words.size() > best->words.size()))
      best = c;
  if (!best) {
    // A known first word with an unknown second one ("qel meta chek").
    std::string family;
    // Gathers the usage of the commands that share this first word, so the message can list what
    // could have followed it.
    for (const Command* c : commands())
      if (c->words.size() > 1 && c->words[0] == args[0])
        family += (family.empty() ? "" : ", ") + c->usage;
    if (!family.empty()) {
      std::string rest =
          args.size() > 1 ? "unknown sub-command '" + args[1] + "'" : "a sub-command is missing";
      io.err << "qel " << args[0] << ": " << rest << " (" << family << ")\n";
    } else {
      io.err << "qel: unknown command '" << args[0] << "' (qel --help lists them)\n";
    }
    return 2;
  }
  std::vector<std::string> rest(args.begin() + static_cast<long>(best->words.size()), args.end());
  // A help flag anywhere after the command's words wins, even where the command would have read it
  // as an option's value.
  for (const auto& a : rest)
    if (a == "--help" || a == "-h") {
      io.out << "usage: " << best->usage << "\n\n" << best->summary << "\n";
      if (!best->help.empty()) io.out << "\n" << best->help;
      return 0;
    }
  return best->run(rest, io);
}

}  // namespace qel::runner
