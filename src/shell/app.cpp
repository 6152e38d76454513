#include "shell/app.hpp"

namespace pemo {

int app_main(int, char**) { return 0; }

}  // namespace pemo
