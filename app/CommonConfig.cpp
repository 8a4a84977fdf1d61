/*
 * Turns the two enums into text by a switch; a value outside the named members, such as one cast
 * from an integer, gives an empty text.
 */
#include "app/CommonConfig.h"

namespace qel {

std::string_view ToString(CommonConfig::Tags tag) {
  switch (tag) {
    case CommonConfig::Tags::BtnDeleteSticker:
      return "BtnDeleteSticker";
    case CommonConfig::Tags::BtnResizeSticker:
      return "BtnResizeSticker";
  }
  return "";
}

std::string_view ToString(CommonConfig::SceneName name) {
  switch (name) {
    case CommonConfig::SceneName::Title:
      return "Title";
    case CommonConfig::SceneName::Main:
      return "Main";
  }
  return "";
}

}  // namespace qel
