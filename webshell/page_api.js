// The layer's page API, in every document of every window before the page's own scripts.
// `__WEBSHELL__.invoke(command, args)` calls a native command and gives a promise that
// resolves with its JSON result or rejects with its error string.
(function () {
  "use strict";
  if (typeof window.__WEBSHELL__ === "object" && window.__WEBSHELL__) return;
  var key = "";
  try {
    // Only the main frame gets the key; it leaves the global scope at once.
    if (typeof window.__WEBSHELL_KEY__ === "string") key = window.__WEBSHELL_KEY__;
    delete window.__WEBSHELL_KEY__;
  } catch (e) {}
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.webshell;
  var post = channel && channel.postMessage ? channel.postMessage.bind(channel) : null;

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

  // Taken now, before the page's own scripts can replace them: the key must never pass
  // through anything the page controls (a toJSON on Object.prototype, a patched stringify).
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var NativePromise = Promise;
  var isView = ArrayBuffer.isView;
  var NativeUint8Array = Uint8Array;
  var NativeArrayBuffer = ArrayBuffer;
  var NativeString = String;
  var location = window.location;
  var keyText = stringify(key);

  function invoke(command, args) {
    return new NativePromise(function (resolve, reject) {
      if (!post) {
        reject("the native bridge is not available");
        return;
      }
      var body;
      try {
        if (args instanceof NativeArrayBuffer) body = '{"raw":"' + toBase64(new NativeUint8Array(args)) + '"}';
        else if (isView(args)) body = '{"raw":"' + toBase64(new NativeUint8Array(args.buffer, args.byteOffset, args.byteLength)) + '"}';
        else body = '{"json":' + stringify(args === undefined || args === null ? {} : args) + "}";
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      var text = '{"key":' + keyText + ',"href":' + stringify(NativeString(location.href)) + ',"cmd":' +
                 stringify(NativeString(command)) + ',"body":' + body + "}";
      post(text).then(function (reply) {
        var answer;
        try {
          answer = parse(reply);
        } catch (e) {
          reject("malformed reply");
          return;
        }
        if (answer.ok) resolve(answer.value);
        else reject(answer.error);
      }, function (e) {
        reject(String(e && e.message ? e.message : e));
      });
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

  var internals = { invoke: invoke, deliver: deliver };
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
