// One program per session on the test's private session bus: this process
// claims the application id while a stand-in owner on a connection of its
// own answers, keeps silent, refuses or goes away.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance/gio_single_instance.hpp"
#include "support/bus_service.hpp"

namespace pemo {
namespace {

using Role = GioSingleInstance::Role;
using std::chrono::milliseconds;

constexpr const char* kId = "com.belnox.PemoInstanceTest";
constexpr const char* kPath = "/com/belnox/PemoInstanceTest";
constexpr const char* kToken = "pemo-test-launch";
constexpr const char* kSilentLine = "pemo: Pemo è già in esecuzione ma non risponde\n";
// Long enough for any machine to answer; a silent owner is waited for only
// the short limit.
constexpr milliseconds kGenerous{20000};
constexpr milliseconds kShort{500};

constexpr const char* kActionsXml = R"(<node>
  <interface name="org.gtk.Actions">
    <method name="List"><arg type="as" direction="out"/></method>
    <method name="Activate">
      <arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

// A running one as a later start finds it. Its calls and held requests are
// touched only on the service's thread, and read once it has stopped.
struct Owner {
  enum class Behaviour {
    answers,
    silent,              // a stopped process: no answer at all
    silent_on_activate,  // answers the first request, then stops
    refuses,             // not a Pemo: every request fails
    leaves,              // ends while the first request waits
  };
  Behaviour behaviour;
  std::vector<std::string> calls;
  std::vector<GDBusMethodInvocation*> held;

  static void on_call(GDBusConnection* connection, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<Owner*>(self_ptr);
    std::string call = method;
    if (call == "Activate") {
      const char* action = nullptr;
      GVariantIter* arguments = nullptr;
      g_variant_get(parameters, "(&sav@a{sv})", &action, &arguments, nullptr);
      GVariant* argument = nullptr;
      if (g_variant_iter_next(arguments, "v", &argument)) {
        call += std::string(" ") + action + " " + g_variant_get_string(argument, nullptr);
        g_variant_unref(argument);
      }
      g_variant_iter_free(arguments);
    }
    self->calls.push_back(call);
    using B = Behaviour;
    if (self->behaviour == B::silent || (self->behaviour == B::silent_on_activate && call != "List")) {
      self->held.push_back(invocation);
    } else if (self->behaviour == B::refuses) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such interface");
    } else if (self->behaviour == B::leaves) {
      // The bus tells the caller that no answer will come.
      self->held.push_back(invocation);
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    } else if (call == "List") {
      const char* actions[] = {"show", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", actions));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

std::string name_owner(GDBusConnection* connection, const std::string& name = kId) {
  GVariant* reply =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return "";
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    g_unsetenv("XDG_ACTIVATION_TOKEN");
    g_setenv("DESKTOP_STARTUP_ID", kToken, TRUE);
    GError* error = nullptr;
    observer_ = testing::private_session_connection(&error);
    ASSERT_NE(observer_, nullptr) << (error != nullptr ? error->message : "");
    // The connection the claim uses, as every part of this process does.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(shared_, nullptr);
  }
  void TearDown() override {
    if (observer_ != nullptr) g_object_unref(observer_);
    if (shared_ != nullptr) g_object_unref(shared_);
  }
  std::string own_name() const { return g_dbus_connection_get_unique_name(shared_); }
  GDBusConnection* observer_ = nullptr;
  GDBusConnection* shared_ = nullptr;
};

TEST_F(SingleInstance, ALaterStartRunsOnlyWhenNoOneElseHoldsTheName) {
  using B = Owner::Behaviour;
  const struct {
    const char* what;
    B behaviour;
    milliseconds limit;
    Role role;
    std::string diagnostics;  // the start of the whole text
    std::vector<std::string> calls;
  } cases[] = {
      {"a running one that answers",
       B::answers,
       kGenerous,
       Role::second,
       "",
       {"List", std::string("Activate show ") + kToken}},
      // Nothing is left waiting that would show the window unasked later.
      {"a stopped one", B::silent, kShort, Role::refused, kSilentLine, {"List"}},
      {"one that stops before showing",
       B::silent_on_activate,
       kShort,
       Role::refused,
       kSilentLine,
       {"List", std::string("Activate show ") + kToken}},
      {"an owner that is no Pemo",
       B::refuses,
       kGenerous,
       Role::refused,
       "pemo: Pemo è già in esecuzione ma non ha mostrato la sua finestra: no such interface\n",
       {"List"}},
      {"one that ends while asked", B::leaves, kGenerous, Role::first, "", {"List"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A name of its own each: the bus frees the last one in its own time.
    const std::string id = kId + std::string(".Case") + std::to_string(++round);
    const std::string path = kPath + std::string("/Case") + std::to_string(round);
    Owner owner{c.behaviour, {}, {}};
    const GDBusInterfaceVTable vtable{&Owner::on_call, nullptr, nullptr, {}};
    testing::BusService service(id, path, kActionsXml, vtable, &owner);
    std::ostringstream diagnostics;
    const auto started = std::chrono::steady_clock::now();
    auto instance = GioSingleInstance::claim(id, diagnostics, c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(instance->role(), c.role);
    EXPECT_EQ(diagnostics.str(), c.diagnostics);
    EXPECT_LT(took, c.limit + std::chrono::seconds(10)) << "the claim outlasted its limit";
    // The owner's thread, stopped here, leaves its records to this one.
    service.run([&](GDBusConnection*) {
      for (auto* invocation : owner.held) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "over");
      }
      owner.held.clear();
    });
    EXPECT_EQ(owner.calls, c.calls);
    if (c.role == Role::first) {
      EXPECT_EQ(name_owner(observer_, id), own_name());
    }
    instance.reset();
    EXPECT_NE(name_owner(observer_, id), own_name()) << "the name stayed with this process";
  }
}

// Runs the main loop until `done` holds, for at most `seconds` of real time.
template <typename F>
bool pump_until(F done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// The first start holds the name and shows its window for a later start's
// request, from its main loop, with that start's token; once it is gone the
// name is free.
TEST_F(SingleInstance, TheFirstHoldsTheNameAndAnswersALaterStart) {
  std::ostringstream diagnostics;
  auto instance = GioSingleInstance::claim(kId, diagnostics, kGenerous);
  ASSERT_EQ(instance->role(), Role::first);
  EXPECT_EQ(diagnostics.str(), "");
  std::vector<std::string> tokens;
  instance->on_show_requested([&](const std::string& token) { tokens.push_back(token); });

  std::atomic<bool> answered{false};
  std::string error_text;
  std::thread later([&] {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_string("tok-7"));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(observer_, kId, kPath, "org.gtk.Actions", "Activate",
                                    g_variant_new("(sava{sv})", "show", &arguments, nullptr),
                                    G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      error_text = error->message;
      g_error_free(error);
    }
    answered = true;
    g_main_context_wakeup(nullptr);
  });
  EXPECT_TRUE(pump_until([&] { return answered.load(); })) << "no answer to the request";
  EXPECT_EQ(name_owner(observer_), own_name());
  later.join();
  EXPECT_EQ(error_text, "");
  EXPECT_EQ(tokens, std::vector<std::string>{"tok-7"});

  instance.reset();
  EXPECT_EQ(name_owner(observer_), "") << "the name outlived its holder";
}

}  // namespace
}  // namespace pemo
