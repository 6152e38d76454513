// The focused window, read from the shell and told over D-Bus on the shell's
// own connection. Read-only toward the shell: it connects to signals and
// reads window properties, nothing more. Shared by both forms of the
// extension (legacy.js.in, esm.js.in); Gio, GLib and Meta come from the form.

const PEMO_OBJECT_PATH = '/com/belnox/pemo/Foreground';
const PEMO_INTERFACE = `<node>
  <interface name="com.belnox.pemo.Foreground">
    <method name="GetWindow"><arg name="window" type="a{sv}" direction="out"/></method>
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
