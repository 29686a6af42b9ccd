#pragma once

// What a page may use besides its own widgets: the cover provider, the library and the
// settings, and the server's base URL for the stream URLs and identity keys it computes. The
// main window hands the same context to every page; a test builds one around a real server.
// Pages report what the user did through signals and never reach into the window.

#include <QString>

namespace tavrin {
class CoverProvider;
class LibraryManager;
class SettingsStore;
} // namespace tavrin

namespace tavrin::ui {

struct PageContext {
    CoverProvider* covers = nullptr; // required by every page that shows covers
    const LibraryManager* library = nullptr;
    SettingsStore* settings = nullptr;
    QString server_url;
};

} // namespace tavrin::ui
