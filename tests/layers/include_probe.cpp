// Includes PROBE_HEADER (a quoted path given on the command line) and nothing else. With
// PROBE_WITHOUT_JSON the header must not bring in the whole JSON library, which only the
// sources that read or write JSON should parse.
#include PROBE_HEADER

#if defined(PROBE_WITHOUT_JSON) && defined(INCLUDE_NLOHMANN_JSON_HPP_)
#error "the header brings in nlohmann/json.hpp; nlohmann/json_fwd.hpp is enough for declarations"
#endif
