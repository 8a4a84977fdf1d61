// The session settings of the device and services at start.
#include <any>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "app/Const.h"
#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

// The largest screen side a session takes: beyond any phone, and a picture of it still fits
// in memory.
constexpr long long kMaxScreenSide = 8192;

// A JSON integer in [low, high], whatever its size (a large one must not wrap).
bool integer_in(const Json& v, long long low, long long high) {
  // Unsigned values need their own branch, because is_number_integer is true for them as well:
  // 18446744073709551615 read as long long would become -1. Comparing with `high` first means the
  // later cast cannot wrap; `high` itself must not be negative. A fraction such as 640.0 is
  // refused, being no integer type.
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
           static_cast<long long>(v.get<std::uint64_t>()) >= low;
  return v.is_number_integer() && v.get<long long>() >= low && v.get<long long>() <= high;
}

// An http or https address with a host and no spaces or control characters (a NUL would cut
// the address short where it is handed on).
Status check_web_address(const std::string& url) {
  // Read as unsigned char, since where char is signed the bytes of UTF-8 text would be negative
  // and be taken for control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", c);
      return Error{"the address holds a space or control character (" + std::string(code) + ")"};
    }
  std::string_view rest = url;
  if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else
    return Error{"'" + url + "' is not an http or https address"};
  if (rest.empty() || rest.front() == '/') return Error{"'" + url + "' names no host"};
  return {};
}

// Leaves out AutoRotation, which the orientation check refuses as well; the two must agree.
std::string choices_of_orientation() {
  return "Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight or Unknown";
}

// The settings here share one pattern: `type` gives the JSON type, `check` refuses bad values and
// `apply` changes the session. The lambdas read the value with get, which throws on a wrong JSON
// type, so they count on `type` having been enforced. Several apply functions use a parse result
// without testing it and so rely on `check` having passed. Lower `order` values go first.
const SettingRegistrar kDataDir{{
    .name = "data_dir",
    .type = FieldType::Text,
    .order = 0,
    .check = [](Session&, const Json& v) -> Status {
      if (v.get<std::string>().empty()) return Error{"must name a folder"};
      return {};
    },
    // The session opens its store in this folder before any setting applies.
    .apply = [](Session&, const Json&) -> Status { return {}; },
}};

const SettingRegistrar kContentUrl{{
    .name = "content_url",
    .type = FieldType::Text,
    .order = 0,
    .check = [](Session&, const Json& v) -> Status {
      return check_web_address(v.get<std::string>());
    },
    .apply = [](Session& s, const Json& v) -> Status {
      // The override can still refuse an address that passed the check, so its status is handed
      // back.
      return Const::URL::OverrideAssetBundleURL(s.context(), v.get<std::string>());
    },
}};

// "serve" is registered by the content part (content_commands.cpp).

const SettingRegistrar kPlatform{{
    .name = "platform",
    .type = FieldType::Text,
    .order = 10,
    .check = [](Session&, const Json& v) -> Status {
      if (!engine::parse_platform(v.get<std::string>()))
        return Error{"'" + v.get<std::string>() + "' is not Android, iOS or Desktop"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      // Parses the text a second time; the dereference holds because the check accepted the same
      // value.
      engine::device(s.context()).set_platform(*engine::parse_platform(v.get<std::string>()));
      return {};
    },
}};

const SettingRegistrar kScreenSize{{
    .name = "screen_size",
    .type = FieldType::Array,
    .order = 10,
    .check = [](Session&, const Json& v) -> Status {
      // The length is tested first, since v[0] and v[1] may only be read when they exist. The
      // limits also guarantee that both sides fit the int read below.
      if (v.size() != 2 || !integer_in(v[0], 1, kMaxScreenSide) ||
          !integer_in(v[1], 1, kMaxScreenSide))
        return Error{"must be [width, height] in pixels, 1 to " + std::to_string(kMaxScreenSide) +
                     " each"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      engine::device(s.context()).set_screen_size({v[0].get<int>(), v[1].get<int>()});
      return {};
    },
}};

// After screen_size: the size is given as held upright, and turning swaps it.
const SettingRegistrar kOrientation{{
    .name = "orientation",
    .type = FieldType::Text,
    .order = 11,
    .check = [](Session&, const Json& v) -> Status {
      auto o = engine::parse_orientation(v.get<std::string>());
      // The empty result is tested before it is dereferenced. AutoRotation is refused because a
      // device is held in one definite position.
      if (!o || *o == engine::ScreenOrientation::AutoRotation)
        return Error{"'" + v.get<std::string>() + "' is not " + choices_of_orientation()};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      engine::device(s.context()).turn_device(*engine::parse_orientation(v.get<std::string>()));
      return {};
    },
}};

// Needs no check, as both Bool values are valid: true stands for a local network, false for being
// offline.
const SettingRegistrar kReachable{{
    .name = "reachable",
    .type = FieldType::Bool,
    .order = 10,
    .check = {},
    .apply = [](Session& s, const Json& v) -> Status {
      engine::device(s.context())
          .set_network_reach(v.get<bool>() ? engine::NetworkReach::ViaLocalNetwork
                                           : engine::NetworkReach::Offline);
      return {};
    },
}};

const SettingRegistrar kFreeStorage{{
    .name = "free_storage",
    .type = FieldType::Integer,
    .order = 10,
    .check = [](Session&, const Json& v) -> Status {
      // Negative numbers have to be stopped here, because apply reads the value as unsigned, where
      // -1 would become an enormous amount of free space.
      if (v.get<long long>() < 0) return Error{"must be a number of bytes, 0 or more"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      engine::device(s.context()).set_free_storage_override(v.get<std::uint64_t>());
      return {};
    },
}};

// Per Android permission: "granted" (already granted) or the answer its dialog gets
// ("allow", "deny", "never"); a permission not named is allowed when asked.
const SettingRegistrar kPermissions{{
    .name = "permissions",
    .type = FieldType::Object,
    .order = 10,
    .check = [](Session& s, const Json& v) -> Status {
      std::map<std::string, std::string> answers;
      for (const auto& [name, answer] : v.items()) {
        if (name.empty()) return Error{"a permission needs a name"};
        if (!answer.is_string()) return Error{"'" + name + "' must be a text"};
        std::string a = answer.get<std::string>();
        if (a != "granted" && a != "allow" && a != "deny" && a != "never")
          return Error{"'" + name + "': '" + a + "' is not granted, allow, deny or never"};
        answers[name] = a;
      }
      // Stored only after every entry has passed, so a refused object leaves no half-filled
      // answers for apply.
      s.stash()["permissions"] = answers;
      return {};
    },
    .apply = [](Session& s, const Json&) -> Status {
      auto& permissions = engine::RuntimePermissions::of(s.world());
      auto dialog = std::make_unique<engine::ScriptedPermissionDialog>();
      // any_cast needs exactly the type the check stored; changing the map type in one place only
      // would make it throw.
      for (const auto& [name, answer] :
           std::any_cast<std::map<std::string, std::string>>(s.stash()["permissions"])) {
        // "granted" takes effect at once, without a dialog. The other three words become the
        // scripted dialog's answers, and the check has limited them to allow, deny and never.
        if (answer == "granted")
          permissions.grant(name);
        else
          dialog->set_answer(name, *engine::parse_permission_answer(answer));
      }
      permissions.set_dialog(std::move(dialog));
      return {};
    },
}};

const SettingRegistrar kTargets{{
    .name = "targets",
    .type = FieldType::Text,
    .order = 20,
    .check = [](Session& s, const Json& v) -> Status {
      auto db = engine::TargetDatabase::load(s.script().resolve(v.get<std::string>()));
      if (!db) return Error{db.error()};
      // The file is loaded during the check, so a broken one is refused before this setting is
      // applied. apply then takes the database from the stash and does not read the file again.
      s.stash()["targets"] = std::move(db.value());
      return {};
    },
    .apply = [](Session& s, const Json&) -> Status {
      engine::ScriptedArBackend* camera = s.ar().scripted();
      // Null when the session runs on another AR backend. That is only found out here, so a valid
      // targets file can still end in an error.
      if (!camera) return Error{"the AR backend is not the scripted one"};
      camera->set_database(std::any_cast<engine::TargetDatabase>(s.stash()["targets"]));
      return {};
    },
}};

// `type` already refuses negative numbers, which is why there is no check. Like targets, it works
// only with the scripted AR backend.
const SettingRegistrar kRecognitionDelay{{
    .name = "recognition_delay",
    .type = FieldType::NonNegativeNumber,
    .order = 20,
    .check = {},
    .apply = [](Session& s, const Json& v) -> Status {
      engine::ScriptedArBackend* camera = s.ar().scripted();
      if (!camera) return Error{"the AR backend is not the scripted one"};
      camera->set_recognition_delay(v.get<double>());
      return {};
    },
}};

// A JSON object of settings the cloud recognizers' access_key_setting / secret_key_setting
// name (read before the environment).
const SettingRegistrar kCloudSettings{{
    .name = "cloud_settings",
    .type = FieldType::Text,
    .order = 20,
    .check = [](Session& s, const Json& v) -> Status {
      std::error_code ec;
      auto file = s.script().resolve(v.get<std::string>());
      // With the error code given, a missing or unreachable file answers false instead of
      // throwing. Only its existence is tested here; the contents are read in apply, whose status
      // reports what is wrong with them.
      if (!std::filesystem::is_regular_file(file, ec))
        return Error{file.string() + ": no such file"};
      return {};
    },
    .apply = [](Session& s, const Json& v) -> Status {
      return s.ar().load_settings_file(s.script().resolve(v.get<std::string>()));
    },
}};

}  // namespace
}  // namespace qel::runner
