// The page interface of the desktop shell, injected at document start into every page of the
// application's own origin as window.__PELK_SHELL__. Its presence is how the front end knows
// that it runs inside the desktop shell.
//
//   invoke(cmd, args)            → Promise of the command's JSON result; rejects with the bare
//                                  error text the back end answered
//   channel(onMessage)           → a per-call progress channel; pass it as a command argument
//                                  (its JSON form is "__CHANNEL__:<id>"); messages are handed
//                                  to onMessage strictly in index order
//   listen(event, handler)       → Promise of an unlisten function; events: "avrdude-command",
//                                  "avrdude-output", "programmer-gone" {deviceId} (a connected
//                                  programmer went away and its session ended) and the
//                                  window's file drag-and-drop events
//                                  "drag-enter" {paths, position}, "drag-over" {position},
//                                  "drag-drop" {paths, position}, "drag-leave" {}
//   window.label, window.minimize(), window.toggleMaximize(), window.close(),
//   window.closeWhenIdle({cancel}), window.closeSettled(), window.startDragging(),
//   window.isMaximized()
//   The main page hears "close-requested" {cancellable} instead of the window closing while
//   a device operation runs, then "device-operation-ended" {} once it has ended; before a close
//   "when idle" ends the application the shell sends "close-settle-requested" {} and waits for
//   closeSettled(), the page's word that what its last run writes at its end is written.
//   windows.focus(label) → Promise<boolean>;
//   windows.create(label, {url, title, width, height, minWidth, minHeight})
//   dialog.open({filters, defaultPath, startIn, multiple, directory, title}) → path, paths or null
//   dialog.save({filters, defaultPath, startIn, title}) → path or null
//     (startIn "documents": the user's documents folder when defaultPath names no existing folder)
//   dialog.message(text, {title, kind})
//
// Elements carrying the attribute data-pelk-drag-region move the window when pressed with the
// primary button directly (not on a child) and toggle maximise on a double press.
(() => {
  "use strict";
  if (window.__PELK_SHELL__) return;
  const post = (message) => window.webkit.messageHandlers.pelk.postMessage(JSON.stringify(message));
  let nextCall = 1;
  let nextChannel = 1;
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();

  function call(kind, name, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      try {
        post({ kind, id, name, args: args === undefined ? {} : args });
      } catch (error) {
        calls.delete(id);
        reject(String(error));
      }
    });
  }

  function channel(onMessage) {
    const id = nextChannel++;
    const state = { onMessage, next: 0, early: new Map(), endAt: -1 };
    channels.set(id, state);
    return {
      id,
      onmessage: onMessage,
      toJSON() {
        return "__CHANNEL__:" + id;
      },
    };
  }

  function deliver(state, id) {
    while (state.early.has(state.next)) {
      const message = state.early.get(state.next);
      state.early.delete(state.next);
      state.next += 1;
      try {
        state.onMessage(message);
      } catch (error) {
        console.error(error);
      }
    }
    if (state.endAt >= 0 && state.next >= state.endAt) channels.delete(id);
  }

  const shell = {
    invoke: (cmd, args) => call("invoke", cmd, args),
    channel,
    listen(event, handler) {
      return call("shell", "event:listen", { event }).then(() => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return () => {
          const set = listeners.get(event);
          if (set) set.delete(handler);
        };
      });
    },
    window: {
      label: "__PELK_LABEL__",
      minimize: () => call("shell", "window:minimize", {}),
      toggleMaximize: () => call("shell", "window:toggle-maximize", {}),
      close: () => call("shell", "window:close", {}),
      closeWhenIdle: (options) => call("shell", "window:close", { whenIdle: true, cancel: !!(options && options.cancel) }),
      closeSettled: () => call("shell", "window:close", { settled: true }),
      startDragging: () => call("shell", "window:start-dragging", {}),
      isMaximized: () => call("shell", "window:is-maximized", {}),
    },
    windows: {
      focus: (label) => call("shell", "window:set-focus", { label }),
      create: (label, options) => call("shell", "webview:create-webview-window", { label, ...(options || {}) }),
    },
    dialog: {
      open: (options) => call("shell", "dialog:open", options || {}),
      save: (options) => call("shell", "dialog:save", options || {}),
      message: (text, options) => call("shell", "dialog:message", { text, ...(options || {}) }),
    },

    // Called by the native side only.
    __resolve(id, ok, value) {
      const pending = calls.get(id);
      if (!pending) return;
      calls.delete(id);
      if (ok) pending.resolve(value);
      else pending.reject(value);
    },
    __channel(id, index, message) {
      const state = channels.get(id);
      if (!state) return;
      state.early.set(index, message);
      deliver(state, id);
    },
    __channelEnd(id, count) {
      const state = channels.get(id);
      if (!state) return;
      state.endAt = count;
      deliver(state, id);
    },
    __event(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };

  Object.defineProperty(window, "__PELK_SHELL__", { value: shell, writable: false, configurable: false });

  document.addEventListener(
    "mousedown",
    (event) => {
      if (event.button !== 0) return;
      const target = event.target;
      if (!(target instanceof Element) || !target.hasAttribute("data-pelk-drag-region")) return;
      event.preventDefault();
      if (event.detail >= 2) shell.window.toggleMaximize().catch(() => {});
      else shell.window.startDragging().catch(() => {});
    },
    true,
  );
})();
