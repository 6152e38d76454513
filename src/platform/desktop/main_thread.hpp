#pragma once
#include <glib.h>

#include <functional>
#include <utility>

namespace pemo {

// Runs `fn` on the thread of the default main context: at once when called
// there, else from that loop soon. Any thread; `fn` is dropped unrun only if
// the loop never runs again.
inline void on_main_thread(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pemo
