#pragma once

// Waiting for the event loop itself, without a clock.

namespace tavrin::test {

// Returns once everything posted to the event loop before the call has run (an object that
// handles a report on the next turn of the loop has then handled it), processing events
// meanwhile. False when that takes longer than `timeout_ms`.
bool run_posted_events(int timeout_ms = 5000);

} // namespace tavrin::test
