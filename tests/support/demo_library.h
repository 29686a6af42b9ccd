#pragma once

// The demo library that scripts/make-demo-library writes, made once per test process in a
// temporary folder (making it encodes real audio, so it takes a while).

#include <QString>

namespace tavrin::test {

// The folder of the demo library; empty (with a reason in `error`) when it could not be made.
QString demo_library_dir(QString* error = nullptr);

} // namespace tavrin::test
