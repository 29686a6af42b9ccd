#pragma once

// File and folder names made from library names.

#include <QString>

namespace tavrin {

// A name that can stand as one file or folder name on every system; never empty.
QString _safe_filename(const QString& text);

// Whether a name the user typed for a file can be carried to every system: none of the
// characters Windows forbids (< > : " / \ | ? * and control characters), no trailing dot or
// space, and not a name Windows reserves for a device (CON, NUL, COM1, ...).
bool _is_portable_filename(const QString& name);

} // namespace tavrin
