#pragma once

namespace pemo {

// Keeps a key event that WebKitGTK (GTK 3) hands back to GTK from reaching
// the accessibility key listeners (the AT-SPI bridge, so screen readers) a
// second time: Orca 43 takes the second pass of one press for a double
// press. Wraps the listeners GTK registers from now on; the bridge
// registers its own once a screen reader listens, after GTK's
// initialisation. Main thread, after gtk_init; once is enough.
void filter_repeated_accessibility_keys();

}  // namespace pemo
