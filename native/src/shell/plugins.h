#pragma once

#include <functional>
#include <string_view>

#include "shell/host.h"
#include "shell/permissions.h"
#include "support/json.h"

namespace quillmar::shell {

class Core;

// Runs a plugin command that the permission check has let through, on the main
// thread. `command` is the whole name ("plugin:window|set_size") and `args` an object;
// `respond` is called exactly once, now or later. A granted command that no page uses
// answers "<name> is not supported".
void run_plugin_command(Core& core, const Caller& caller, std::string_view command,
                        const support::json::Json& args, std::function<void(CommandReply)> respond);

}  // namespace quillmar::shell
