#pragma once

// JSON values read as text, the way library records and settings need them.

#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

using Json = nlohmann::ordered_json;

// A JSON value as text: strings as they are, integers in decimal form, other numbers in the
// shortest form that reads back as the same number, always with a decimal point or an exponent
// ("1.5", "2.0", "1e+16"), true as "True"; null, false and containers give empty text.
QString json_text(const Json& value);

// True for the values that stand for a missing title, name or id: null, false, zero, empty
// text, an empty list or object.
bool json_is_missing(const Json& value);

} // namespace tavrin
