#pragma once

namespace pemo {

// Process entry: calls run(). Never returns normally (the process ends when
// the event loop ends).
int app_main(int argc, char** argv);

}  // namespace pemo
