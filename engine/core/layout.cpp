/*
 * Turns layout JSON into detached node trees. A file is read, checked for nesting and parsed, its
 * includes are spliced into one flat array of objects, and a Builder then makes nodes, components
 * and children depth first. Fix-ups queued meanwhile run once all roots exist, since a path may
 * name an object built later. The first error ends the load and is returned as text, and the nodes
 * built so far are dropped. The Builder's load context is shared by all steps and carries the
 * object path and field that errors refer to.
 */
#include "engine/core/layout.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "engine/core/builtin_codecs.h"
#include "engine/core/layers.h"

namespace engine {
namespace {

bool known_node_key(const std::string& key) {
  static const char* keys[] = {"name",     "tag",   "layer",      "active",  "position",
                               "rotation", "scale", "components", "children"};
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

// The offset of the first '[' or '{' that opens level `limit` + 1, if any. Brackets inside
// texts do not count. Checked before parsing, as copying and writing a document recurse.
std::optional<std::size_t> find_excess_nesting(std::string_view text, int limit) {
  // With limit 1, "[[1]]" gives offset 1, the second bracket. Mismatched closers are not diagnosed
  // here; the parser rejects them later.
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_text) {
      // Skips the escaped character, so the quote in \" does not end the text and expose later
      // brackets to the count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// "line 3, column 5" of a byte offset (columns count bytes from 1).
std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// The library's document builder, keeping where and why parsing failed instead of throwing
// (a number too large for a double is such a failure too).
struct DomKeepingErrors : nlohmann::detail::json_sax_dom_parser<Json> {
  // The false turns off the base class's exceptions; failures arrive through parse_error below
  // instead.
  explicit DomKeepingErrors(Json& result) : json_sax_dom_parser(result, false) {}

  // Hides the base class's handler of the same name; sax_parse calls it on the concrete type, so
  // no virtual dispatch is involved. Returning false stops the parse.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& e) {
    // position counts the character that failed; offsets start at 0.
    error_at = position > 0 ? position - 1 : 0;
    // The library's own position is cut off because parse_json adds one. Messages that do not
    // start with "parse error", such as number overflow, lose only the bracketed prefix. The
    // stored text is never empty, so parse_json can test it as a failure flag.
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
    if (auto close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
    if (what.starts_with("parse error"))
      if (auto colon = what.find(": "); colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    error = what.empty() ? "a fault" : std::string(what);
    return false;
  }

  std::size_t error_at = 0;
  std::string error;
};

// Serves one build: the roots are moved out at the end. ctx_.resolve captures this, so the builder
// must stay in place while fix-ups run.
class Builder {
 public:
  Builder(const std::string& source, const AssetSource* assets) {
    ctx_.source = source;
    ctx_.assets = assets;
  }

  Result<NodeList> build(const Json& nodes) {
    if (!nodes.is_array()) return ctx_.error("expected an array of objects");
    for (const Json& description : nodes) {
      auto node = build_node(description, "", 1);
      if (!node) return Error{node.error()};
      roots_.push_back(std::move(node.value()));
    }
    // Fix-ups belong to no single object, so the path and field of the last one built must not
    // linger in the context.
    ctx_.object_path.clear();
    ctx_.field.clear();
    ctx_.resolve = [this](std::string_view path) { return find(path); };
    // Fix-ups may not add more fix-ups, but index access keeps this safe if one does.
    for (std::size_t i = 0; i < ctx_.fixups.size(); ++i)
      if (Status s = ctx_.fixups[i](); !s) return Error{s.error()};
    // The explicit move is needed because roots_ is a member, which a return statement would not
    // move by itself.
    return std::move(roots_);
  }

 private:
  // Resolves a path such as "Menu/Panel/Title": the first part picks a root, the rest goes to that
  // root's find_child. Root names may repeat, so if one "Menu" lacks the child, the next "Menu" is
  // tried.
  Node* find(std::string_view path) const {
    auto slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    for (const auto& root : roots_)
      if (root->name() == first) {
        if (slash == std::string_view::npos) return root.get();
        if (Node* n = root->find_child(path.substr(slash + 1))) return n;
      }
    return nullptr;
  }

  // Builds one object and, by recursion, everything below it. Roots come in at depth 1 with an
  // empty parent path, so a root's path is its bare name.
  Result<std::unique_ptr<Node>> build_node(const Json& j, const std::string& parent_path,
                                           int depth) {
    ctx_.field.clear();
    if (!j.is_object()) {
      // Without a usable name there is no path for this object, so the error points at its parent.
      ctx_.object_path = parent_path;
      return ctx_.error("expected an object description");
    }
    if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty()) {
      ctx_.object_path = parent_path;
      return ctx_.error("an object needs a non-empty text \"name\"");
    }
    std::string name = j["name"].get<std::string>();
    std::string path = parent_path.empty() ? name : parent_path + "/" + name;
    ctx_.object_path = path;
    // Checked before the node is made or its children visited, which bounds the recursion.
    if (depth > kMaxObjectDepth)
      return ctx_.error("objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
    for (const auto& [key, value] : j.items())
      if (!known_node_key(key)) return ctx_.error("unknown key '" + key + "'");

    auto node = std::make_unique<Node>(name);
    if (Status s = read_properties(j, *node); !s) return Error{s.error()};

    if (j.contains("components")) {
      const Json& components = j["components"];
      if (!components.is_array()) return ctx_.error("\"components\" must be an array");
      for (const Json& c : components)
        if (Status s = add_component(c, *node); !s) return Error{s.error()};
    }
    if (j.contains("children")) {
      const Json& children = j["children"];
      ctx_.field.clear();
      if (!children.is_array()) return ctx_.error("\"children\" must be an array");
      for (const Json& c : children) {
        // The child is complete, with its own components and descendants, before it is added to
        // this node.
        auto child = build_node(c, path, depth + 1);
        if (!child) return Error{child.error()};
        node->add_child(std::move(child.value()));
      }
    }
    return node;
  }

  Status read_properties(const Json& j, Node& node) {
    // Records the key before looking it up, so an error raised while reading the value names the
    // right field. Keys that are absent leave the node's default untouched.
    auto field = [&](const char* key) -> const Json* {
      ctx_.field = key;
      return j.contains(key) ? &j[key] : nullptr;
    };
    if (const Json* tag = field("tag")) {
      if (!tag->is_string()) return ctx_.error("expected a text");
      node.set_tag(tag->get<std::string>());
    }
    if (const Json* layer = field("layer")) {
      // A name goes through the layer table, so it follows renames; a number is used directly and
      // must be 0 to 31.
      if (layer->is_string()) {
        int l = layer_by_name(layer->get<std::string>());
        if (l < 0) return ctx_.error("unknown layer '" + layer->get<std::string>() + "'");
        node.set_layer(l);
      } else if (layer->is_number_integer() && layer->get<int>() >= 0 &&
                 layer->get<int>() < kLayerCount) {
        node.set_layer(layer->get<int>());
      } else {
        return ctx_.error("expected a layer name or a number 0 to 31");
      }
    }
    if (const Json* active = field("active")) {
      bool on = true;
      if (Status s = FieldCodec<bool>::read(*active, on, ctx_); !s) return s;
      node.set_active(on);
    }
    if (const Json* p = field("position")) {
      Vec3 v;
      if (Status s = FieldCodec<Vec3>::read(*p, v, ctx_); !s) return s;
      node.set_local_position(v);
    }
    if (const Json* r = field("rotation")) {
      Quat q;
      if (Status s = FieldCodec<Quat>::read(*r, q, ctx_); !s) return s;
      node.set_local_rotation(q);
    }
    if (const Json* sc = field("scale")) {
      Vec3 v;
      if (Status s = FieldCodec<Vec3>::read(*sc, v, ctx_); !s) return s;
      node.set_local_scale(v);
    }
    // The lambda leaves "scale" here even when that key is absent; cleared so that later errors
    // are not blamed on it.
    ctx_.field.clear();
    return {};
  }

  Status add_component(const Json& j, Node& node) {
    ctx_.field.clear();
    // The type is checked first because the messages that follow include it.
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
      return ctx_.error("a component needs a text \"type\"");
    std::string type_name = j["type"].get<std::string>();
    for (const auto& [key, value] : j.items())
      if (key != "type" && key != "enabled" && key != "fields")
        return ctx_.error("component " + type_name + ": unknown key '" + key + "'");
    const TypeInfo* type = component_registry().find(type_name);
    if (!type) return ctx_.error("unknown component type '" + type_name + "'");
    if (!type->create)
      return ctx_.error("component type '" + type_name + "' cannot be made from data");
    std::unique_ptr<Component> component = type->create();
    if (j.contains("enabled")) {
      if (!j["enabled"].is_boolean())
        return ctx_.error("component " + type_name + ": \"enabled\" must be true or false");
      // The component is not awake and has no node yet, so this stores the flag without calling
      // OnEnable or OnDisable.
      component->set_enabled(j["enabled"].get<bool>());
    }
    if (j.contains("fields")) {
      const Json& fields = j["fields"];
      if (!fields.is_object())
        return ctx_.error("component " + type_name + ": \"fields\" must be an object");
      // Json keeps object keys sorted, so fields are applied in key order, not in the order
      // written: "alpha" is read before "size" even if it comes later in the file.
      for (const auto& [key, value] : fields.items()) {
        const FieldInfo* info = type->find_field(key);
        ctx_.field.clear();
        if (!info) return ctx_.error(type_name + " has no field '" + key + "'");
        ctx_.field = type_name + "." + key;
        // On failure the component is destroyed unattached. Any fix-ups it queued never run,
        // because build returns before reaching them.
        if (Status s = info->read(value, *component, ctx_); !s) return s;
      }
    }
    ctx_.field.clear();
    node.attach_component(std::move(component));  // detached: nothing wakes yet
    return {};
  }

  LoadContext ctx_;
  NodeList roots_;
};

}  // namespace

Result<NodeList> build_nodes(const Json& nodes, const std::string& source,
                             const AssetSource* assets) {
  Builder builder(source, assets);
  return builder.build(nodes);
}

Result<Json> parse_json(const std::string& text, const std::string& source, int max_depth) {
  // max_depth counts every array and object of the document, not only scene objects.
  if (std::optional<std::size_t> at = find_excess_nesting(text, max_depth))
    return Error{source + ": nested deeper than " + std::to_string(max_depth) + " levels at " +
                 line_and_column(text, *at)};
  Json j;
  DomKeepingErrors dom(j);
  // Both signs of failure are tested, so a document is returned only if the parse succeeded and
  // recorded no error.
  if (!Json::sax_parse(text, &dom) || !dom.error.empty()) {
    return Error{source + ": not valid JSON at " + line_and_column(text, dom.error_at) + ": " +
                 dom.error};
  }
  return j;
}

namespace {

// How many files deep includes may go; real screens use one level.
constexpr int kMaxIncludeDepth = 8;

// `name` as a path inside `folder`: relative, without "..", so that a layout can only take
// objects from its own folder's files.
Result<std::filesystem::path> included_path(const std::filesystem::path& folder,
                                            const std::string& name) {
  const std::filesystem::path relative(name);
  // The root name test matters on Windows, where "C:menu.json" counts as relative yet names
  // another drive.
  bool inside = !name.empty() && relative.is_relative() && !relative.has_root_name();
  // Whole parts are compared, so "..menu.json" passes, while "a/../b.json" is refused although it
  // would end up inside the folder.
  for (const auto& part : relative)
    if (part == "..") inside = false;
  if (!inside) return Error{"'" + name + "' is not a file name inside the layout's folder"};
  // Normalised so that different spellings compare equal in the include chain: "./menu.json" and
  // "menu.json" in "ui" both become "ui/menu.json".
  return (folder / relative).lexically_normal();
}

// The "objects" of a screen file, with each {"include": "file.json"} entry replaced in place
// by the objects of that file (relative to the folder of the first file), which may include
// in turn. `chain` holds the files being read, to refuse a file that includes itself.
Result<Json> read_layout_objects(const std::filesystem::path& file,
                                 const std::filesystem::path& folder,
                                 std::vector<std::filesystem::path>& chain) {
  const std::string source = file.filename().string();
  // Binary mode avoids newline translation, so reported columns count the bytes really in the
  // file.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{file.string() + ": cannot be read"};
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_json(text.str(), source, kMaxLayoutJsonDepth);
  if (!doc) return Error{doc.error()};
  if (!doc->is_object()) return Error{source + ": a layout is an object with \"objects\""};
  for (const auto& [key, value] : doc->items())
    if (key != "objects") return Error{source + ": unknown key '" + key + "'"};
  if (!doc->contains("objects")) return Error{source + ": missing \"objects\""};
  Json& objects = (*doc)["objects"];
  if (!objects.is_array()) return std::move(objects);  // the builder names the fault

  Json expanded = Json::array();
  for (Json& entry : objects) {
    // Ordinary objects are moved across unchecked; the builder validates them later. Only includes
    // are handled here, and order is kept.
    if (!entry.is_object() || !entry.contains("include")) {
      expanded.push_back(std::move(entry));
      continue;
    }
    const Json& name = entry["include"];
    if (!name.is_string() || entry.size() != 1)
      return Error{source + ": an include is {\"include\": \"file.json\"} and nothing else"};
    const std::string what = source + ": include '" + name.get<std::string>() + "'";
    // Nested includes use the first file's folder too: "parts/a.json" including "b.json" gets
    // "b.json" beside the first file, not the one in "parts".
    auto path = included_path(folder, name.get<std::string>());
    if (!path) return Error{what + ": " + path.error()};
    // Only files currently being read are in the chain, so two entries may include the same file
    // and each gets its own copy of the objects.
    if (std::find(chain.begin(), chain.end(), *path) != chain.end())
      return Error{what + ": includes itself"};
    // The chain includes the first file, so with a limit of 8 an include found in the eighth file
    // is refused.
    if (static_cast<int>(chain.size()) >= kMaxIncludeDepth)
      return Error{what + ": includes nest deeper than " + std::to_string(kMaxIncludeDepth) +
                   " files"};
    chain.push_back(*path);
    auto included = read_layout_objects(*path, folder, chain);
    // Popped before the result is checked, so the chain is restored on failure as well.
    chain.pop_back();
    // Each level adds its prefix, so the message shows the route: "main.json: include 'a.json':
    // a.json: missing "objects"".
    if (!included) return Error{what + ": " + included.error()};
    for (Json& object : *included) expanded.push_back(std::move(object));
  }
  return expanded;
}

}  // namespace

Result<NodeList> load_layout_file(const std::filesystem::path& file, const AssetSource* assets) {
  // The first file is entered in normalised form, like the included ones, so an include leading
  // back to it is recognised.
  std::vector<std::filesystem::path> chain{file.lexically_normal()};
  auto objects = read_layout_objects(file, file.parent_path(), chain);
  if (!objects) return Error{objects.error()};
  // After expansion the objects no longer carry their file of origin, so build errors name the
  // first file even for included objects.
  return build_nodes(*objects, file.filename().string(), assets);
}

}  // namespace engine
