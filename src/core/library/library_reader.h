#pragma once

// Reading and writing the library's JSON without a document tree in between.
//
// A library of 200 000 tracks is some 50 MB of JSON. Parsing it into a document and then
// copying the document into records costs most of a load and doubles its peak memory, so the
// server's answer and the cache file are read in one streaming pass (nlohmann's SAX interface)
// that builds the records straight from the parse events, and the cache file is written one
// artist at a time. Both keep every rule of the document path in library_manager.h: what is
// kept, what counts as nothing, and how values of the wrong type are read.

#include "core/library/records.h"

#include <functional>
#include <string>
#include <string_view>

namespace tavrin::library_io {

// Deeper documents are refused: no real library nests more than a few levels, and a hostile
// document must not drive a reader into unbounded depth.
inline constexpr int MAX_JSON_DEPTH = 512;

// The sanitised library in the text's order: the artist records of a JSON array, without
// elements that are not objects or whose "artist" begins with "---". Text that is not valid
// JSON, not an array, or nested deeper than MAX_JSON_DEPTH gives an empty list. The text is
// parsed on `threads` threads, in runs of whole artists, with the same result; 0 means one for
// a small text and up to four, as the machine has cores, for a large one.
ArtistList parse_library(std::string_view text, unsigned threads = 0);

// The cache file's text for a library, in pieces, one artist at a time: two-space indentation,
// non-ASCII as it is, records as they were loaded (no probed lengths).
void dump_library(const ArtistList& artists, const std::function<void(std::string_view)>& write);

// The whole text that dump_library writes.
std::string library_text(const ArtistList& artists);

} // namespace tavrin::library_io
