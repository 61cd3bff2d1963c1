// Test helper: writes a PNG of the whole screen of $DISPLAY.
//   vuk_x_screenshot <out.png>

#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vuk_x_screenshot <out.png>\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vuk_x_screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return 1;
  GError* err = nullptr;
  if (!gdk_pixbuf_save(shot, argv[1], "png", &err, nullptr)) {
    std::fprintf(stderr, "vuk_x_screenshot: %s\n", err ? err->message : "save failed");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
