/*
 * Reads nlohmann JSON values as QString text and decides which values count as missing. json_text
 * sends strings and integers straight through Qt and hands doubles to float_text. float_text takes
 * the shortest round-trip scientific form from std::to_chars and lays its digits out again.
 * Neither function keeps state.
 */
#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace tavrin {

namespace {

// The shortest text that reads back as the same double, laid out the way Python's repr() does:
// positional notation with at least one decimal ("2.0", "0.0001") for decimal exponents from -5
// to 15, scientific notation with a two-digit exponent otherwise ("1e+16", "1.5e-05").
QString float_text(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[64];
    // With no precision given, to_chars gives the shortest digits that read back exactly. For
    // example, 2.0 gives "2e+00", 123.45 gives "1.2345e+02" and 1e16 gives "1e+16".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // scientific is "[-]d[.ddd]e±XX"
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // Trace of 123.45: digits "12345", point 3 < count 5, giving "123.45". Trace of 0.0001:
    // exponent -4 and point -3, giving "0." + "000" + "1". Trace of 2.0: point 1 >= count 1,
    // giving "2" + ".0".
    const int point = exponent + 1; // digits before the decimal point
    const int count = int(digits.size());

    std::string text;
    if (point > -4 && point <= 16) {
        if (point <= 0)
            text = "0." + std::string(size_t(-point), '0') + digits;
        else if (point < count)
            text = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
        else
            text = digits + std::string(size_t(point - count), '0') + ".0";
    } else {
        // Trace of 1.5e-05: point -4 falls out of range, so the result is "1" + ".5" + "e-" +
        // "05".
        text = digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        const int shown = point - 1;
        text += shown < 0 ? "e-" : "e+";
        const int magnitude = shown < 0 ? -shown : shown;
        // Pads the exponent to at least two digits.
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    }
    // to_chars writes only ASCII, so Latin-1 decoding is exact.
    return QString::fromLatin1(sign + text);
}

} // namespace

bool json_is_missing(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return true;
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<Json::number_integer_t>() == 0;
    case Json::value_t::number_unsigned:
        return value.get<Json::number_unsigned_t>() == 0;
    case Json::value_t::number_float:
        // Negative zero compares equal to 0.0, so -0.0 counts as missing too.
        return value.get<Json::number_float_t>() == 0.0;
    case Json::value_t::string:
        return value.get_ref<const Json::string_t&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return value.empty();
    }
    // Fallback for a type value outside the listed cases.
    return true;
}

QString json_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: {
        const auto& text = value.get_ref<const Json::string_t&>();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case Json::value_t::number_integer:
        return QString::number(value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float:
        return float_text(value.get<Json::number_float_t>());
    case Json::value_t::boolean:
        // false gives empty text, the same as null.
        return value.get<bool>() ? QStringLiteral("True") : QString();
    default:
        return {};
    }
}

} // namespace tavrin
