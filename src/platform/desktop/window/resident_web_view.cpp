#include "platform/desktop/window/resident_web_view.hpp"

namespace pemo {
namespace {

constexpr guint kWebProcessMemoryLimitMiB = 96;
constexpr gdouble kMemoryPollSeconds = 30;

// Turns one of WebKit's features on or off when this WebKit offers it.
void set_feature(WebKitSettings* settings, const char* identifier, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, on ? TRUE : FALSE);
      break;
    }
  }
  webkit_feature_list_unref(all);
}

}  // namespace

WebKitWebContext* new_resident_web_context(const char* data_dir, const char* cache_dir) {
  // The page stays loaded all day behind the tray: WebKit's processes hand
  // memory back once they pass a modest limit, rather than when the whole
  // machine runs short.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page from the program's own files: nothing to gain from caching.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// Where GL is Mesa's software renderer, compositing costs far more than it
// saves.
void configure_resident_web_view(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  // The page reads the indices every 5 s while it sits hidden in the tray,
  // and that reading drives the sampler: WebKit's stretching of a hidden
  // page's timers (to 6 s here) would drop every fifth tick.
  set_feature(settings, kHiddenPageTimerThrottling, false);
}

}  // namespace pemo
