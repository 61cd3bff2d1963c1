#pragma once
// What the application is: its identity, its one window and the texts fixed at build time.

namespace vuk_app {

inline constexpr const char* kProductName = "vuk";
inline constexpr const char* kPackageName = "vuk-app";
inline constexpr const char* kVersion = "0.15.5";  // the running version written into markers
inline constexpr const char* kIdentifier = "com.vukzarku.terminal";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "vuk \u2014 vukzarku Terminal";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;

}  // namespace vuk_app
