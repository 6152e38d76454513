#pragma once

namespace pemo {

// Whether the user said that something today may distort the readings.
// Process-wide, false at start, kept only in memory; written by the page's
// set_context_adjusted, read by each state upload when it builds its body.
// Any thread; readers need no ordering with other data.
void set_context_adjusted(bool value);
bool context_adjusted();

}  // namespace pemo
