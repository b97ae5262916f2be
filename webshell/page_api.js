// The layer's page API, in every document of every window before the page's own scripts.
// `__WEBSHELL__.invoke(command, args)` calls a native command and gives a promise that
// resolves with its JSON result or rejects with its error string. Only the top document is
// answered: its calls go over a DOM node to the bridge's end in a script world of its own,
// which alone can reach the native side. A frame gets the same object, and its calls reject.
(function () {
  "use strict";
  if (typeof window.__WEBSHELL__ === "object" && window.__WEBSHELL__) return;
  var inFrame = window.top !== window;

  var ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  function toBase64(bytes) {
    var out = "";
    var i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += ALPHABET[(n >> 18) & 63] + ALPHABET[(n >> 12) & 63] + ALPHABET[(n >> 6) & 63] + ALPHABET[n & 63];
    }
    if (i < bytes.length) {
      var m = bytes[i] << 16;
      if (i + 1 < bytes.length) m |= bytes[i + 1] << 8;
      out += ALPHABET[(m >> 18) & 63] + ALPHABET[(m >> 12) & 63];
      out += i + 1 < bytes.length ? ALPHABET[(m >> 6) & 63] + "=" : "==";
    }
    return out;
  }

  // Taken now, before the page's own scripts can replace them.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var NativePromise = Promise;
  var isView = ArrayBuffer.isView;
  var NativeUint8Array = Uint8Array;
  var NativeArrayBuffer = ArrayBuffer;
  var NativeString = String;
  var NativeCustomEvent = CustomEvent;
  var isArray = Array.isArray;
  var dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  var detailOf = Function.prototype.call.bind(Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get);

  var port = inFrame ? null : document.createComment("");
  var connected = false;
  var waiting = [];  // calls made before the bridge's end answered the handshake
  var pending = Object.create(null);
  var nextCall = 1;

  function send(text) {
    if (connected) dispatch(port, new NativeCustomEvent("webshell:call", { detail: text }));
    else waiting.push(text);
  }
  // The bridge's end learns the node from an event that bubbles from it through the document
  // once, at document start, whichever of the two scripts runs first.
  function connect() {
    if (connected || inFrame) return;
    document.appendChild(port);
    var ev = new NativeCustomEvent("webshell:connect", { bubbles: true, cancelable: true });
    connected = !dispatch(port, ev);
    port.remove();
    if (!connected) return;
    document.removeEventListener("webshell:ready", connect);
    var queued = waiting;
    waiting = [];
    for (var i = 0; i < queued.length; i++) send(queued[i]);
  }
  function split(e) {
    var detail = detailOf(e);
    if (typeof detail !== "string") return null;
    var cut = detail.indexOf("\n");
    return cut < 0 ? [detail] : [detail.slice(0, cut), detail.slice(cut + 1)];
  }
  if (port) {
    port.addEventListener("webshell:reply", function (e) {
      var parts = split(e);
      var call = parts && pending[parts[0]];
      if (!call || parts.length < 2) return;
      delete pending[parts[0]];
      var answer;
      try {
        answer = parse(parts[1]);
      } catch (err) {
        call.reject("malformed reply");
        return;
      }
      if (answer.ok) call.resolve(answer.value);
      else call.reject(answer.error);
    });
    port.addEventListener("webshell:event", function (e) {
      var parts = split(e);
      if (!parts) return;
      var ev;
      try {
        ev = parse(parts[0]);
      } catch (err) {
        return;
      }
      if (ev && typeof ev.event === "string" && isArray(ev.ids)) deliver(ev.event, ev.payload, ev.ids);
    });
    document.addEventListener("webshell:ready", connect);
    connect();
  }

  function invoke(command, args) {
    return new NativePromise(function (resolve, reject) {
      if (inFrame) {
        reject("the native bridge is not available in frames");
        return;
      }
      var body;
      try {
        if (args instanceof NativeArrayBuffer) body = '{"raw":"' + toBase64(new NativeUint8Array(args)) + '"}';
        else if (isView(args)) body = '{"raw":"' + toBase64(new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength)) + '"}';
        else body = '{"json":' + stringify(args === undefined || args === null ? {} : args) + "}";
        var id = nextCall++;
        var text = id + "\n" + '{"cmd":' + stringify(NativeString(command)) + ',"body":' + body + "}";
      } catch (e) {
        reject(NativeString(e && e.message ? e.message : e));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      send(text);
    });
  }

  var listeners = Object.create(null);
  var nextId = 1;
  function listen(event, handler) {
    var id = nextId++;
    listeners[id] = { event: String(event), handler: handler };
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(function () {
      return function unlisten() {
        delete listeners[id];
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
      };
    }, function (e) {
      delete listeners[id];
      throw e;
    });
  }
  // Told by the bridge's end when the page is shown again from the back-forward cache: the
  // native side started afresh, so the listeners are named again.
  if (port) {
    port.addEventListener("webshell:restored", function () {
      for (var id in listeners)
        invoke("plugin:event|listen", { event: listeners[id].event, handler: +id }).then(null, function () {});
    });
  }
  function once(event, handler) {
    var off = null;
    return listen(event, function (e) {
      if (off) off();
      handler(e);
    }).then(function (u) { off = u; return u; });
  }
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var l = listeners[ids[i]];
      if (!l || l.event !== event) continue;
      try {
        l.handler({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function call(plugin, command) {
    return function (args) { return invoke("plugin:" + plugin + "|" + command, args); };
  }

  // Every named member calls the plugin's command of that name with the given arguments.
  function commands(plugin, names) {
    var out = {};
    for (var name in names) out[name] = call(plugin, names[name]);
    return Object.freeze(out);
  }

  var internals = { invoke: invoke };
  var api = {
    invoke: invoke,
    event: {
      listen: listen,
      once: once,
      emit: function (event, payload) { return invoke("plugin:event|emit", { event: String(event), payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to", { target: target, event: String(event), payload: payload });
      }
    },
    app: {
      getName: call("app", "name"),
      getVersion: call("app", "version"),
      getIdentifier: call("app", "identifier"),
      getBundleType: call("app", "bundle_type"),
      getLayerVersion: call("app", "framework_version"),
      supportsMultipleWindows: call("app", "supports_multiple_windows")
    },
    window: {
      title: call("window", "title"),
      innerSize: call("window", "inner_size"),
      outerSize: call("window", "outer_size"),
      innerPosition: call("window", "inner_position"),
      outerPosition: call("window", "outer_position"),
      scaleFactor: call("window", "scale_factor"),
      isMaximized: call("window", "is_maximized"),
      isFocused: call("window", "is_focused"),
      isVisible: call("window", "is_visible"),
      theme: call("window", "theme"),
      currentMonitor: call("window", "current_monitor"),
      availableMonitors: call("window", "available_monitors"),
      allWindows: call("window", "get_all_windows"),
      toggleMaximize: call("window", "internal_toggle_maximize")
    },
    path: {
      resolveDirectory: function (directory, path) {
        return invoke("plugin:path|resolve_directory", { directory: directory, path: path });
      },
      join: function () { return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) }); },
      resolve: function () { return invoke("plugin:path|resolve", { paths: Array.prototype.slice.call(arguments) }); },
      normalize: function (path) { return invoke("plugin:path|normalize", { path: path }); },
      dirname: function (path) { return invoke("plugin:path|dirname", { path: path }); },
      extname: function (path) { return invoke("plugin:path|extname", { path: path }); },
      basename: function (path, ext) { return invoke("plugin:path|basename", { path: path, ext: ext }); },
      isAbsolute: function (path) { return invoke("plugin:path|is_absolute", { path: path }); }
    },
    image: {
      fromRgba: function (rgba, width, height) {
        return invoke("plugin:image|new", { rgba: Array.prototype.slice.call(rgba), width: width, height: height });
      },
      fromBytes: function (bytes) { return invoke("plugin:image|from_bytes", { bytes: Array.prototype.slice.call(bytes) }); },
      fromPath: function (path) { return invoke("plugin:image|from_path", { path: path }); },
      rgba: function (rid) { return invoke("plugin:image|rgba", { rid: rid }); },
      size: function (rid) { return invoke("plugin:image|size", { rid: rid }); },
      close: function (rid) { return invoke("plugin:resources|close", { rid: rid }); }
    },
    menu: commands("menu", {
      "new": "new", append: "append", prepend: "prepend", insert: "insert", remove: "remove", removeAt: "remove_at",
      items: "items", get: "get", popup: "popup", createDefault: "create_default", setAsAppMenu: "set_as_app_menu",
      setAsWindowMenu: "set_as_window_menu", setAsWindowsMenuForNsApp: "set_as_windows_menu_for_nsapp",
      setAsHelpMenuForNsApp: "set_as_help_menu_for_nsapp", text: "text", setText: "set_text", isEnabled: "is_enabled",
      setEnabled: "set_enabled", isChecked: "is_checked", setChecked: "set_checked", setIcon: "set_icon",
      setAccelerator: "set_accelerator"
    }),
    tray: commands("tray", {
      "new": "new", getById: "get_by_id", removeById: "remove_by_id", setIcon: "set_icon", setMenu: "set_menu",
      setTooltip: "set_tooltip", setTitle: "set_title", setVisible: "set_visible", setTempDirPath: "set_temp_dir_path",
      setIconAsTemplate: "set_icon_as_template", setShowMenuOnLeftClick: "set_show_menu_on_left_click",
      setMenuOnLeftClick: "set_menu_on_left_click"
    }),
    webview: {
      all: call("webview", "get_all_webviews"),
      position: call("webview", "webview_position"),
      size: call("webview", "webview_size"),
      toggleDevtools: call("webview", "internal_toggle_devtools")
    }
  };
  Object.defineProperty(window, "__WEBSHELL_INTERNALS__", { value: Object.freeze(internals), configurable: false });
  Object.defineProperty(window, "__WEBSHELL__", { value: Object.freeze(api), configurable: false, enumerable: true });
})();
