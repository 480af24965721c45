// The shell's implementation of the back end's AppHandle.
#pragma once

#include <memory>

#include "app/app_handle.hpp"

namespace tessarine::shell {

class Application;

// The handle refers to `app`, which must outlive every use (the shell lives until exit).
std::shared_ptr<app::AppHandle> make_shell_app_handle(Application& app);

}  // namespace tessarine::shell
