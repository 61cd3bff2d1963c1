// Test helper: writes a PNG of the whole screen of $DISPLAY and prints how many of its pixels
// have the given colour (so a test can tell when the window shows the page).
//   vuk_x_screenshot <out.png> [RRGGBB]

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: vuk_x_screenshot <out.png> [RRGGBB]\n");
    return 2;
  }
  const char* out = argv[1];
  unsigned long rgb = argc == 3 ? std::strtoul(argv[2], nullptr, 16) : 0;
  bool count = argc == 3;
  int gargc = 1;
  if (!gtk_init_check(&gargc, &argv)) {
    std::fprintf(stderr, "vuk_x_screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return 1;
  GError* err = nullptr;
  if (!gdk_pixbuf_save(shot, out, "png", &err, nullptr)) {
    std::fprintf(stderr, "vuk_x_screenshot: %s\n", err ? err->message : "save failed");
    return 1;
  }
  if (count) {
    int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* px = gdk_pixbuf_read_pixels(shot);
    long matches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const guchar* p = px + y * stride + x * n;
        unsigned long c = (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
        matches += c == rgb;
      }
    }
    std::printf("%ld\n", matches);
  }
  g_object_unref(shot);
  return 0;
}
