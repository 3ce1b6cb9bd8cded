#pragma once
// The canonical text of a JSON value, the form whose digest an artifact signature binds: no
// blanks, object members by key (byte order), integers in decimal, doubles in their shortest
// form ("2.5", "256.0", "0.00001", "1e16", "1.5e-7", "-0.0"), strings with only `"`, `\` and
// the control characters escaped (\b \t \n \f \r, others \u00xx), everything else as UTF-8.

#include <string>

#include <nlohmann/json.hpp>

namespace pelk {

/// The canonical text of `value` (a tree whose members are sorted by key).
std::string canonical_json_text(const nlohmann::json& value);

}  // namespace pelk
