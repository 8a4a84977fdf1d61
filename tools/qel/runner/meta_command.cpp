// qel meta check STRING: the metadata string as the AR screen reads it.
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/MarkerInfo.h"
#include "recognition/MetaDataSerializeHelper.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

// Exit statuses keep three outcomes apart: 0 for a string that parses, 1 for a rejected one, 2 for
// a wrong command line. A rejection goes to io.out because it is the answer asked for; only usage
// errors go to io.err.
int run_meta_check(const std::vector<std::string>& args, CommandIo io) {
  auto usage_error = [&io](const std::string& what) {
    io.err << "qel meta check: " << what << " (qel meta check --help)\n";
    return 2;
  };
  std::optional<std::string> meta, name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes the next argument whatever it looks like, and the last --name wins. Other words
    // starting with dashes are not refused: they count as the metadata string.
    if (args[i] == "--name") {
      if (i + 1 >= args.size()) return usage_error("--name needs a target name");
      name = args[++i];
    } else if (meta) {
      return usage_error("one metadata string only (quote it)");
    } else {
      meta = args[i];
    }
  }
  if (!meta) return usage_error("the metadata string is missing");

  auto parsed = MetaDataSerializeHelper::ParseMetadata(*meta);
  if (!parsed) {
    io.out << "rejected: " << parsed.error() << "\n";
    return 1;
  }
  // The record the marker handler builds: the target's name, the pairs, then each "type".
  MarkerInfo info(name ? *name : parsed->name, parsed->pairs);
  // Each "type" pair overwrites the one before, so the last decides; with none, info.type stays as
  // the constructor left it.
  for (const auto& [key, value] : info.metadata)
    if (key == "type") info.type = info.SetTypeFromKeyPairValue(value);

  io.out << "pairs: " << info.metadata.size() << "\n";
  // Dumping as a JSON string escapes quotes and control characters. The replace handler matters
  // for invalid UTF-8, on which dump would otherwise throw.
  auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (const auto& [key, value] : info.metadata)
    io.out << "  " << quoted(key) << ": " << quoted(value) << "\n";
  io.out << "content type: " << ToString(info.type) << " (" << static_cast<int>(info.type) << ")\n";
  io.out << "stored record: " << MarkerInfoToJson(info) << "\n";
  return 0;
}

const CommandRegistrar kMetaCheck{{
    .words = {"meta", "check"},
    .usage = "qel meta check STRING [--name TARGET]",
    .summary = "parses a cloud-target metadata string as the application does",
    .help = "Prints the key/value pairs (without \"name\"), the content type the \"type\" pairs\n"
            "select and the marker record as it is stored, or why the string is rejected\n"
            "(exit status 1). The record's trackerName is TARGET, by default the value of the\n"
            "string's \"name\" piece.\n",
    .run = run_meta_check,
}};

}  // namespace
}  // namespace qel::runner
