#pragma once
#include "platform/core/result.hpp"

namespace pemo {

// Starting the program when the user logs in, with no extra arguments.
// Blocking file access; called by one local command at a time (the local
// queue's thread). Error texts are Italian,
// followed by the system's own text.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Registers the program to start at login; enabling twice is fine.
  virtual Status enable() = 0;
  // Removes the registration; nothing registered is success too.
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace pemo
