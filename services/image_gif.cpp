// services/image_gif.cpp: GIF through giflib: the first frame placed on the logical screen,
// and GIF89a written with an exact palette when the colours fit, else a median-cut one.
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "services/image.h"
#include "services/image_buffer.h"
#include "services/image_libs.h"

namespace zyl::imaging {

namespace {

// The single list of giflib entry points used here, expanded twice below, once by
// ZYL_IMAGE_LIB_POINTER and once by ZYL_IMAGE_LIB_SLOT into gif_symbols, so the two expansions
// keep the same names in the same order.
#define ZYL_GIF_FUNCTIONS(X)                                                                            \
    X(DGifCloseFile) X(DGifExtensionToGCB) X(DGifGetExtension) X(DGifGetExtensionNext)                \
    X(DGifGetImageDesc) X(DGifGetLine) X(DGifGetRecordType) X(DGifOpen) X(EGifCloseFile)              \
    X(EGifGCBToExtension) X(EGifOpen) X(EGifPutExtension) X(EGifPutImageDesc) X(EGifPutLine)          \
    X(EGifPutScreenDesc) X(EGifSetGifVersion) X(GifFreeMapObject) X(GifMakeMapObject)                 \
    X(GifQuantizeBuffer)

ZYL_GIF_FUNCTIONS(ZYL_IMAGE_LIB_POINTER)
const library_symbol gif_symbols[] = {ZYL_GIF_FUNCTIONS(ZYL_IMAGE_LIB_SLOT)};
// Each public entry below checks library_ready(gif_lib) before any giflib call.
codec_library gif_lib{gif_soname, gif_symbols, std::size(gif_symbols), 0};

struct reader {
    const uint8_t* data;
    size_t length;
    size_t pos;
};

int read_fn(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<reader*>(gif->UserData);
    // pos never passes length, so the remaining count cannot wrap. A negative request copies
    // nothing, and a read near the end returns only the bytes that are left.
    size_t take = std::min(size_t(n < 0 ? 0 : n), r->length - r->pos);
    std::memcpy(out, r->data + r->pos, take);
    r->pos += take;
    return int(take);
}

int write_fn(GifFileType* gif, const GifByteType* p, int n) {
    // Returning 0 tells giflib nothing was written once the buffer failed to grow.
    return put(static_cast<out_buffer*>(gif->UserData), p, size_t(n)) ? n : 0;
}

// Reads the first frame into a new bitmap; frees what it made on failure.
status first_frame(GifFileType* gif, bitmap** out) {
    // Holds the transparent index from a graphics control extension read before the image, and
    // stays -1 when there is none.
    int transparent = -1;
    uint8_t* line = nullptr;
    bitmap* bm = nullptr;
    status st = status::bad;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
            // ext[0] is the sub-block's length, and a graphics control block needs 4 bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // Every remaining sub-block must be consumed before the next record can be read. An
            // error here leaves through done with st still bad.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) goto done;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        {
            const GifImageDesc& d = gif->Image;
            // The frame's local colour map wins over the global one.
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            if (!map || !map->Colors || d.Width <= 0 || d.Height <= 0) break;
            // A zero screen size falls back to the frame's extent: Left 10 with Width 20 gives 30.
            uint32_t sw = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(d.Left + d.Width);
            uint32_t sh = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(d.Top + d.Height);
            // The canvas is what gets allocated, whatever the frame covers of it.
            if ((st = size_check(sw, sh)) != status::ok) break;
            // The frame's own sides are checked too, since the line buffer is Width bytes.
            st = size_check(uint32_t(d.Width), uint32_t(d.Height));
            if (st != status::ok) break;
            // st is reset, so any later break reports the frame as bad.
            st = status::bad;
            bm = create(sw, sh);
            line = static_cast<uint8_t*>(std::malloc(size_t(d.Width)));
            if (!bm || !line) {
                st = status::no_memory;
                break;
            }
            // Zero is transparent black, which also covers pixels skipped for the transparent
            // index.
            std::memset(bm->pixels, 0, byte_size(bm)); // uncovered pixels are transparent
            // Interlaced rows arrive in four passes: 0, 8, 16, ... then 4, 12, ... then 2, 6, ...
            // then 1, 3, 5, ...
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            int passes = d.Interlace ? 4 : 1;
            bool ok = true;
            for (int pass = 0; pass < passes && ok; pass++) {
                for (int row = d.Interlace ? start[pass] : 0; row < d.Height; row += d.Interlace ? step[pass] : 1) {
                    if (DGifGetLine(gif, line, d.Width) == GIF_ERROR) {
                        ok = false;
                        break;
                    }
                    uint64_t y = uint64_t(d.Top) + uint64_t(row);
                    // Rows below the canvas are still read, which keeps the stream in step, and
                    // are then dropped.
                    if (y >= sh) continue;
                    uint32_t* dst = bm->pixels + y * sw;
                    for (int x = 0; x < d.Width; x++) {
                        int i = line[x];
                        // An index past the colour map makes the frame bad.
                        if (i >= map->ColorCount) {
                            ok = false;
                            break;
                        }
                        uint64_t px = uint64_t(d.Left) + uint64_t(x);
                        if (px >= sw || i == transparent) continue;
                        const GifColorType& c = map->Colors[i];
                        dst[px] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
                    }
                    if (!ok) break;
                }
            }
            if (ok) st = status::ok;
        }
        // Only the first image record is decoded.
        break;
    }
done:
    std::free(line);
    if (st != status::ok) {
        destroy(bm);
        return st;
    }
    *out = bm;
    return st;
}

// Palette [map] of [count] colours and an index per pixel in [index]; [transparent] is the
// index of the transparent entry or -1. Exact when the colours fit, else median cut.
bool build_palette(const bitmap* b, uint8_t* index, GifColorType* map, int* count, int* transparent) {
    size_t n = size_t(b->width) * b->height;
    std::unordered_map<uint32_t, int> seen;
    bool any_clear = false;
    bool exact = true;
    for (size_t i = 0; i < n && exact; i++) {
        uint32_t p = b->pixels[i];
        // Alpha under 128 counts as transparent; any other pixel keeps its colour and loses its
        // alpha.
        if ((p >> 24) < 128) {
            any_clear = true;
            continue;
        }
        // Counting stops at the 257th distinct colour, which sends the image to quantising.
        if (seen.emplace(p & 0xFFFFFF, 0).second && seen.size() > 256) exact = false;
    }
    // One palette slot is kept for the transparent entry when any pixel needs it.
    int limit = any_clear ? 255 : 256;
    if (exact && int(seen.size()) <= limit) {
        int k = 0;
        for (auto& e : seen) {
            e.second = k;
            map[k] = GifColorType{uint8_t(e.first >> 16), uint8_t(e.first >> 8), uint8_t(e.first)};
            k++;
        }
        *transparent = any_clear ? k : -1;
        if (any_clear) map[k++] = GifColorType{0, 0, 0};
        for (size_t i = 0; i < n; i++) {
            uint32_t p = b->pixels[i];
            index[i] = (p >> 24) < 128 ? uint8_t(*transparent) : uint8_t(seen[p & 0xFFFFFF]);
        }
        *count = k;
        return true;
    }
    auto* r = static_cast<GifByteType*>(std::malloc(n));
    auto* g = static_cast<GifByteType*>(std::malloc(n));
    auto* bl = static_cast<GifByteType*>(std::malloc(n));
    bool ok = r && g && bl;
    if (ok) {
        for (size_t i = 0; i < n; i++) {
            uint32_t p = b->pixels[i];
            r[i] = uint8_t(p >> 16);
            g[i] = uint8_t(p >> 8);
            bl[i] = uint8_t(p);
        }
        // size goes in as the most colours wanted and comes back as the number used.
        int size = limit;
        ok = GifQuantizeBuffer(b->width, b->height, &size, r, g, bl, index, map) == GIF_OK;
        if (ok) {
            *count = size;
            *transparent = -1;
            // Transparency is appended after the quantised colours, and the clear pixels are
            // remapped onto it.
            if (any_clear) {
                *transparent = size;
                map[size] = GifColorType{0, 0, 0};
                *count = size + 1;
                for (size_t i = 0; i < n; i++)
                    if ((b->pixels[i] >> 24) < 128) index[i] = uint8_t(size);
            }
        }
    }
    std::free(r);
    std::free(g);
    std::free(bl);
    return ok;
}

} // namespace

status decode_gif(const uint8_t* data, size_t length, bitmap** out) {
    if (!library_ready(gif_lib)) return status::unavailable;
    reader r{data, length, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, read_fn, &err);
    if (!gif) return err == D_GIF_ERR_NOT_ENOUGH_MEM ? status::no_memory : status::bad;
    status st = first_frame(gif, out);
    if (st == status::bad && gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM) st = status::no_memory;
    DGifCloseFile(gif, &err);
    return st;
}

bool gif_ready() { return library_ready(gif_lib); }

bool encode_gif(const bitmap* b, std::vector<uint8_t>& out) {
    if (!library_ready(gif_lib)) return false;
    size_t n = size_t(b->width) * b->height;
    // Holds one palette index per pixel.
    auto* index = static_cast<uint8_t*>(std::malloc(n));
    GifColorType colours[256] = {};
    int count = 0, transparent = -1;
    bool ok = index && build_palette(b, index, colours, &count, &transparent);
    out_buffer o{nullptr, 0, 0, false};
    if (ok) {
        // A giflib colour map has a power-of-two size of at least 2: a count of 5 gives 8, and the
        // unused entries stay black.
        int size = 2;
        while (size < count) size *= 2;
        ColorMapObject* map = GifMakeMapObject(size, nullptr);
        int err = 0;
        GifFileType* gif = map ? EGifOpen(&o, write_fn, &err) : nullptr;
        ok = gif != nullptr;
        if (ok) {
            std::memcpy(map->Colors, colours, sizeof(GifColorType) * size_t(size));
            // Selects GIF89a, the version whose graphics control extension carries the transparent
            // index.
            EGifSetGifVersion(gif, true);
            ok = EGifPutScreenDesc(gif, int(b->width), int(b->height), 8, 0, map) == GIF_OK;
            if (ok && transparent >= 0) {
                // The fields are disposal unspecified, no user input, zero delay, and the
                // transparent index.
                GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
                GifByteType ext[4];
                size_t len = EGifGCBToExtension(&gcb, ext);
                ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
            }
            // A single frame covers the whole screen, not interlaced and with no local map.
            ok = ok && EGifPutImageDesc(gif, 0, 0, int(b->width), int(b->height), false, nullptr) == GIF_OK;
            for (uint32_t y = 0; ok && y < b->height; y++)
                ok = EGifPutLine(gif, index + size_t(y) * b->width, int(b->width)) == GIF_OK;
            // The file is closed even after a failed step, since closing is what frees gif.
            if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
        }
        GifFreeMapObject(map);
    }
    std::free(index);
    // finish frees the buffer on every path and copies the bytes only when everything succeeded.
    return finish(&o, ok, out);
}

} // namespace zyl::imaging
