// The focused window, read from the shell and told over D-Bus on the shell's
// own connection. Toward the shell it connects to signals and reads window
// properties; the one thing it changes is the focus, when a program asks for
// its own window (ActivateCallerWindow): never another program's. Shared by
// both forms of the extension (legacy.js.in, esm.js.in); Gio, GLib and Meta
// come from the form.

const PEMO_OBJECT_PATH = '/com/belnox/pemo/Foreground';
// Pemo's application id: its Wayland app id, its X11 WM_CLASS instance.
const PEMO_APP_ID = 'com.belnox.pemo';
const PEMO_INTERFACE = `<node>
  <interface name="com.belnox.pemo.Foreground">
    <method name="GetWindow"><arg name="window" type="a{sv}" direction="out"/></method>
    <method name="ActivateCallerWindow"><arg name="activated" type="b" direction="out"/></method>
    <signal name="WindowChanged"><arg name="window" type="a{sv}"/></signal>
  </interface>
</node>`;

// The window's fields as a{sv} members; an empty dictionary for no window.
// The title is read when the focus or the geometry changes: it is no part of
// what makes a window change, so its own changes are not told (terminals and
// browsers retitle all the time).
function pemoDescribe(w) {
  if (!w) return {};
  const r = w.get_frame_rect();
  const id = typeof w.get_id === 'function' ? w.get_id() : w.get_stable_sequence();
  const pid = typeof w.get_pid === 'function' ? w.get_pid() : 0;
  return {
    id: new GLib.Variant('s', String(id)),
    title: new GLib.Variant('s', w.get_title() || ''),
    wm_class: new GLib.Variant('s', w.get_wm_class() || ''),
    pid: new GLib.Variant('u', pid > 0 ? pid : 0),
    x: new GLib.Variant('i', r.x),
    y: new GLib.Variant('i', r.y),
    width: new GLib.Variant('i', r.width),
    height: new GLib.Variant('i', r.height),
    xwayland: new GLib.Variant('b', w.get_client_type() === Meta.WindowClientType.X11),
  };
}

class PemoForegroundTracker {
  enable() {
    this._window = null;
    this._windowSignals = [];
    this._dbus = Gio.DBusExportedObject.wrapJSObject(PEMO_INTERFACE, this);
    this._dbus.export(Gio.DBus.session, PEMO_OBJECT_PATH);
    this._focusSignal = global.display.connect('notify::focus-window', () => this._focusChanged());
    // Told at once: a reader that asked before the extension was enabled
    // learns the window now.
    this._focusChanged();
  }

  disable() {
    this._watch(null);
    if (this._focusSignal) global.display.disconnect(this._focusSignal);
    this._focusSignal = 0;
    if (this._dbus) this._dbus.unexport();
    this._dbus = null;
  }

  // D-Bus method: the focused window now.
  GetWindow() {
    return pemoDescribe(this._window);
  }

  // D-Bus method: restores, raises and focuses the normal windows of the
  // calling process that are Pemo's (its application id), found by the pid
  // the bus knows for the caller's connection; answers whether there was
  // one. Another program's windows are never touched, and a caller that is
  // not Pemo has none to bring.
  ActivateCallerWindowAsync(_params, invocation) {
    const sender = invocation.get_sender();
    Gio.DBus.session.call(
      'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
      new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, null,
      (bus, result) => {
        let pid = 0;
        try {
          [pid] = bus.call_finish(result).deepUnpack();
        } catch (e) {
          invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', 'caller unknown');
          return;
        }
        invocation.return_value(new GLib.Variant('(b)', [pid > 0 && this._activateProcess(pid)]));
      },
    );
  }

  _activateProcess(pid) {
    const time = global.display.get_current_time_roundtrip();
    let found = false;
    for (const actor of global.get_window_actors()) {
      const w = actor.get_meta_window();
      if (!w || w.get_pid() !== pid || w.get_window_type() !== Meta.WindowType.NORMAL) continue;
      if (w.get_wm_class() !== PEMO_APP_ID && w.get_wm_class_instance() !== PEMO_APP_ID) continue;
      found = true;
      // Activating restores a minimised window and raises it.
      const workspace = w.get_workspace();
      if (workspace && !w.is_on_all_workspaces() && workspace !== global.workspace_manager.get_active_workspace())
        workspace.activate_with_focus(w, time);
      else
        w.activate(time);
    }
    return found;
  }

  _focusChanged() {
    this._watch(global.display.focus_window);
    this._tell();
  }

  _watch(w) {
    if (this._window) {
      for (const id of this._windowSignals) this._window.disconnect(id);
    }
    this._windowSignals = [];
    this._window = w || null;
    if (this._window) {
      // A move or a resize changes what the reader counts as the window.
      for (const name of ['position-changed', 'size-changed'])
        this._windowSignals.push(this._window.connect(name, () => this._tell()));
      // The window may go before the focus moves on: it is no longer watched.
      this._windowSignals.push(
        this._window.connect('unmanaged', () => {
          this._watch(null);
          this._tell();
        }),
      );
    }
  }

  _tell() {
    if (!this._dbus) return;
    this._dbus.emit_signal('WindowChanged', new GLib.Variant('(a{sv})', [pemoDescribe(this._window)]));
  }
}
