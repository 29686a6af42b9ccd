#pragma once

// JSON in tests: reading a file as JSON, and comparing JSON values (QCOMPARE cannot take them:
// they convert to anything).

#include "core/text/json_text.h"
#include "support/files.h"

#include <nlohmann/json.hpp>

namespace tavrin::test {

// The file parsed as JSON; a discarded value (is_discarded()) when it is missing or malformed.
inline Json read_json_file(const QString& path) {
    const QByteArray bytes = read_file(path);
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

} // namespace tavrin::test

#define COMPARE_JSON(actual, expected)                                                                       \
    do {                                                                                                     \
        const ::tavrin::Json actual_ = (actual);                                                             \
        const ::tavrin::Json expected_ = (expected);                                                         \
        QVERIFY2(actual_ == expected_, (actual_.dump() + "\n   expected " + expected_.dump()).c_str());      \
    } while (false)
