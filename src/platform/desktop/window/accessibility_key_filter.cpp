#include "platform/desktop/window/accessibility_key_filter.hpp"

#include <atk/atk.h>

#include <map>
#include <memory>

#include "platform/desktop/window/repeated_key_filter.hpp"

namespace pemo {
namespace {

struct Listener {
  AtkKeySnoopFunc func;
  gpointer data;
  RepeatedKeyFilter seen;  // each listener's own: one pass reaches them all
};

guint (*toolkit_add)(AtkKeySnoopFunc, gpointer) = nullptr;
void (*toolkit_remove)(guint) = nullptr;
std::map<guint, std::unique_ptr<Listener>>& listeners() {
  static std::map<guint, std::unique_ptr<Listener>> all;
  return all;
}

gint call_once(AtkKeyEventStruct* event, gpointer listener_ptr) {
  auto* listener = static_cast<Listener*>(listener_ptr);
  const KeyEventIdentity identity{event->type, event->keyval, event->keycode, event->timestamp};
  // Not taken: GTK goes on as on the first pass, which was not taken either
  // (a key the listener takes never reaches the page).
  if (listener->seen.seen_before(identity)) return FALSE;
  return listener->func(event, listener->data);
}

guint add_listener(AtkKeySnoopFunc func, gpointer data) {
  auto listener = std::make_unique<Listener>(Listener{func, data, {}});
  const guint id = toolkit_add(&call_once, listener.get());
  if (id != 0) listeners()[id] = std::move(listener);
  return id;
}

void remove_listener(guint id) {
  toolkit_remove(id);
  listeners().erase(id);
}

}  // namespace

void filter_repeated_accessibility_keys() {
  // Kept referenced: the class holds the wrappers for the program's life.
  auto* atk_class = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  if (toolkit_add == nullptr && atk_class->add_key_event_listener != nullptr &&
      atk_class->remove_key_event_listener != nullptr) {
    toolkit_add = atk_class->add_key_event_listener;
    toolkit_remove = atk_class->remove_key_event_listener;
    atk_class->add_key_event_listener = &add_listener;
    atk_class->remove_key_event_listener = &remove_listener;
  }
}

}  // namespace pemo
