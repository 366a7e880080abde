// decode_png over gdk-pixbuf, which the window layer has loaded anyway.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/app.h"

namespace qv::app {

// Decodes a PNG into tightly packed 8-bit RGBA rows, top to bottom; the pixbuf belongs to the
// loader, so only the loader is released, on every path.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        std::string text = error ? error->message : "no PNG loader";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    // When the write failed its error is already set, and a GError must not be set twice, so close
    // then gets no error pointer.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (!written || !closed) {
        std::string text = error ? error->message : "the PNG could not be decoded";
        g_clear_error(&error);
        g_object_unref(loader);
        return std::unexpected("couldn't decode the PNG: " + text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // Only 8-bit RGB is read, since the copy below takes one byte per sample in R, G, B order.
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        g_object_unref(loader);
        return std::unexpected(std::string("couldn't decode the PNG: not an 8-bit RGB image"));
    }
    Image image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows may be padded, so each row starts at y times the stride rather than at width times
    // channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    std::size_t at = 0;
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
            image.rgba[at++] = pixel[0];
            image.rgba[at++] = pixel[1];
            image.rgba[at++] = pixel[2];
            // Without alpha each pixel is opaque; for example, a 2x1 RGB image with three channels
            // yields 8 bytes, every fourth one 255.
            image.rgba[at++] = alpha ? pixel[3] : 255;
        }
    }
    g_object_unref(loader);
    return image;
}

}  // namespace qv::app
