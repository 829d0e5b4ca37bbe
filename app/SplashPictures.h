// The splash pictures carried by the library: bitmaps 105 (release builds)
// and 106 (other builds), 400 x 250 pixels, 24 bits, uncompressed, each a
// whole BMP file (resources/splash_105.bmp, splash_106.bmp, drawn by
// scripts/make_splash_bitmaps.py).
#pragma once

#include <cstddef>

namespace qbx::app {

struct Bitmap {
    int id = 0;
    const unsigned char *bytes = nullptr;  // the BMP file, header first
    size_t size = 0;
    int width = 0;
    int height = 0;
};

// The bitmap with this resource id; an empty one (bytes null) for any other.
Bitmap LoadBitmap(int id);

}  // namespace qbx::app
