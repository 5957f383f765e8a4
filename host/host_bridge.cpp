#include "host_bridge.hpp"

#include "command_envelope.hpp"
#include "host_commands.hpp"

namespace kavori {

std::string_view bridge_user_script() {
  // The object is frozen and not writable so that page code cannot swap the invocation
  // function; arguments travel as one JSON text so that only JSON values cross.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kavori;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__KAVORI_HOST__')) return;
  const post = handler.postMessage.bind(handler);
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
    return post(message).then(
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
  return kScript;
}

std::string handle_bridge_message(const CommandDispatcher& dispatcher, std::string_view message) {
  return to_json_line(result_to_json(run_command_message(dispatcher, message)));
}

}  // namespace kavori
