#pragma once
// The application's one window: a GTK window labelled "main" holding a WebKit view of the
// bridge's page.

#include <filesystem>
#include <string>

namespace vuk_app {

// Initialises GTK; false when there is no display to open a window on.
bool init_window_system(int& argc, char**& argv);

// Opens the window on `url`, keeping the view's data in `data_dir`; runs until it is closed.
void run_main_window(const std::string& url, const std::filesystem::path& data_dir);

// Brings the window forward and gives it the keyboard focus; callable from any thread.
void focus_main_window();

// Ends the window's event loop; callable from any thread.
void quit_main_window();

}  // namespace vuk_app
