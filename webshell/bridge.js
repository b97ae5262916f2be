// The native end of the page API, in the top document only and in a script world of its own.
// The page's scripts share the DOM with this world but none of its globals, builtins or its
// message handler, so the invoke key and the document's own address never pass through
// anything the page can read or replace. Called with the invoke key.
(function (key) {
  "use strict";
  // WebKit runs document-start scripts again after document.open(); this world keeps its state,
  // but the window's listeners are gone, its watch for the history cache among them.
  if (window.__webshellBridge) {
    window.__webshellBridge.watchShow();
    return;
  }
  var handler = window.webkit.messageHandlers.webshell;
  var stringify = JSON.stringify;
  var keyText = stringify(key);
  var doc = (function () {
    var bytes = new Uint8Array(16), out = "";
    crypto.getRandomValues(bytes);
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return out;
  })();
  var docText = stringify(doc);
  var port = null;  // the page API's node: detached, so document.open() leaves its listeners

  function answer(id, reply) {
    if (typeof reply !== "string") reply = stringify({ ok: false, error: "malformed reply" });
    port.dispatchEvent(new CustomEvent("webshell:reply", { detail: id + "\n" + reply }));
  }

  // A call is "<id>\n<command and body as JSON>"; the native side reads the command from it and
  // the caller's address from here alone.
  function onCall(e) {
    try {
      var detail = e.detail;
      if (typeof detail !== "string") return;
      var cut = detail.indexOf("\n");
      var id = detail.slice(0, cut);
      if (cut < 1 || cut > 15 || !/^[0-9]+$/.test(id)) return;
      var text = '{"key":' + keyText + ',"doc":' + docText + ',"href":' + stringify(String(location.href)) +
                 ',"call":' + stringify(detail.slice(cut + 1)) + "}";
      handler.postMessage(text).then(function (reply) {
        answer(id, reply);
      }, function (err) {
        answer(id, stringify({ ok: false, error: String(err && err.message ? err.message : err) }));
      });
    } catch (err) {
      // Nothing of this world goes back to the page, not even an error.
    }
  }

  function onConnect(e) {
    try {
      if (port || !(e.target instanceof Comment)) return;
      port = e.target;
      port.addEventListener("webshell:call", onCall);
      document.removeEventListener("webshell:connect", onConnect, true);
      e.preventDefault();  // tells the page API that it is heard
      e.stopImmediatePropagation();
    } catch (err) {}
  }

  // A document shown again from the back-forward cache is the same document, but the native side
  // forgot its listeners when it left: the page API names them again. This world's listener
  // lasts where the page's own would not (document.open() erases those).
  function onShow(e) {
    try {
      if (e.persisted && port) port.dispatchEvent(new CustomEvent("webshell:restored"));
    } catch (err) {}
  }

  Object.defineProperty(window, "__webshellBridge", {
    value: Object.freeze({
      // Events from the native side, for the document that registered their listeners only.
      deliver: function (forDoc, text) {
        try {
          if (forDoc === doc && port && typeof text === "string")
            port.dispatchEvent(new CustomEvent("webshell:event", { detail: text }));
        } catch (err) {}
      },
      watchShow: function () {
        addEventListener("pageshow", onShow);
      }
    })
  });
  addEventListener("pageshow", onShow);
  document.addEventListener("webshell:connect", onConnect, true);
  document.dispatchEvent(new CustomEvent("webshell:ready"));
})
