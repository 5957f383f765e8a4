#include "host_bridge.hpp"

#include "command_envelope.hpp"
#include "host_commands.hpp"

namespace kavori {

namespace {

// The part both shells share: `send(message)` hands one JSON text to the host and gives a
// Promise of the reply text. The object is frozen and not writable so that page code cannot
// swap the invocation function; arguments travel as one JSON text so that only JSON values
// cross.
constexpr std::string_view kInvokeDefinition = R"JS(
  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string') {
      return Promise.reject('Commande hôte invalide : le nom doit être un texte');
    }
    let message;
    try {
      message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject('Arguments non sérialisables en JSON : ' + String(error));
    }
    return send(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.result === undefined ? null : answer.result;
        throw answer.error;
      },
      (error) => {
        throw typeof error === 'string' ? error : String((error && error.message) || error);
      },
    );
  };
  Object.defineProperty(window, '__KAVORI_HOST__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

std::string with_invoke(std::string_view opening) {
  return std::string(opening) + std::string(kInvokeDefinition);
}

}  // namespace

std::string_view bridge_user_script() {
  static const std::string script = with_invoke(R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavori;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__KAVORI_HOST__')) return;
  const send = handler.postMessage.bind(handler);)JS");
  return script;
}

std::string_view browser_bridge_script() {
  // The launch's secret arrives in the start address's fragment, which the browser never sends
  // anywhere; it is taken out of the address at once and kept in this window's session storage,
  // so that a reload finds it again and a new window (a new launch) never does.
  static const std::string script = with_invoke(R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KAVORI_HOST__')) return;
  const kept = 'kavori-pont-secret';
  let secret = '';
  const fragment = location.hash.slice(1);
  if (/^[0-9a-f]{64}$/.test(fragment)) {
    secret = fragment;
    try { sessionStorage.setItem(kept, secret); } catch (error) { /* reload will need a restart */ }
    history.replaceState(history.state, '', location.pathname + location.search);
  } else {
    try { secret = sessionStorage.getItem(kept) || ''; } catch (error) { secret = ''; }
  }
  if (!secret) return;
  const send = (message) =>
    fetch('/__kavori__/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kavori-Secret': secret },
      body: message,
      cache: 'no-store',
      credentials: 'omit',
    }).then(
      (response) => response.text(),
      () => Promise.reject(
        "KAVORI Morvane Pro ne répond plus : fermez cette fenêtre puis rouvrez l'application."),
    );)JS");
  return script;
}

std::string handle_bridge_message(const CommandDispatcher& dispatcher, std::string_view message) {
  return to_json_line(result_to_json(run_command_message(dispatcher, message)));
}

}  // namespace kavori
