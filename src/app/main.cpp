#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell.h"
#include "core/log.h"

using namespace lumaread;

int main(int argc, char** argv) {
  app::Shell* shell_ptr = nullptr;
  app::Shell::Options options;
  options.app_id = "com.brightfen.lumaread.desktop";
  options.on_call = [](uint32_t, const Json&) -> Result<Json> { return Fail("unknown method"); };
  options.on_startup = [&] {
    app::WindowOptions main_window;
    main_window.name = "main";
    main_window.title = "Lumaread";
    main_window.width = 1180;
    main_window.height = 780;
    main_window.min_width = 880;
    main_window.min_height = 580;
    main_window.file_drop = true;
    shell_ptr->CreateWindow(main_window);
  };
  app::Shell shell(options);
  shell_ptr = &shell;
  return shell.Run(argc, argv);
}
