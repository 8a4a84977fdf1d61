// FieldCodec<T>: how a field of type T is read from layout JSON and remapped in copies of a
// hierarchy. A module makes its own types layout fields by specialising it in its header
// (the definition goes in one of its sources, which includes the JSON library); this header
// declares only what such a specialisation names, so the many files that include the
// module's header do not parse the JSON library. The built-in types' codecs are in
// engine/core/builtin_codecs.h.
//
//   template <>
//   struct FieldCodec<Sprite> {
//     static Status read(const Json& j, Sprite& out, LoadContext& ctx);
//     static void remap(Sprite&, const RemapTable&) {}
//   };
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/core/result.h"

namespace engine {

using Json = nlohmann::json;

struct LoadContext;
struct RemapTable;

template <class T, class Enable = void>
struct FieldCodec;

}  // namespace engine
