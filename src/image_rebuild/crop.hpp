// Cutting a box out of a rendered page (BGRA) into an 8-bit RGBA picture. Pure; thread-safe.
#pragma once

#include "converter/image_codec.hpp"
#include "image_rebuild/bbox.hpp"
#include "infrastructure/error.hpp"
#include "pdf/page_renderer.hpp"

namespace tessarine::image_rebuild::crop {

// An RGBA picture: layout Rgba8, rows top to bottom without gaps.
using RgbaImage = converter::image_codec::Image;

// Errors (Processing): "Crop bbox ({}, {}) - ({}, {}) exceeds bitmap bounds ({}x{})";
// "Crop bbox width or height is zero"; a bitmap whose byte count does not match its size.
infrastructure::Result<RgbaImage> crop_pdfium_bitmap(const pdf::RenderedBitmap& bitmap,
                                                     const bbox::PixelBox& box);

// The same into `picture`, reusing the capacity of its buffer (a thread that cuts many pictures
// then maps and faults in fresh memory only when a picture is larger than any before it).
infrastructure::Result<void> crop_pdfium_bitmap_into(const pdf::RenderedBitmap& bitmap,
                                                     const bbox::PixelBox& box, RgbaImage& picture);

}  // namespace tessarine::image_rebuild::crop
