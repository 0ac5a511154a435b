// services/image_jpeg.cpp: JPEG through libjpeg-turbo. Errors arrive by longjmp, so the
// library calls sit in functions whose frames own nothing with a destructor.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

#include "services/image.h"
#include "services/image_buffer.h"
#include "services/image_libs.h"

namespace zyl::imaging {

namespace {

#define ZYL_JPEG_FUNCTIONS(X)                                                                           \
    X(jpeg_CreateCompress) X(jpeg_CreateDecompress) X(jpeg_destroy_compress)                          \
    X(jpeg_destroy_decompress) X(jpeg_finish_compress) X(jpeg_finish_decompress) X(jpeg_mem_dest)     \
    X(jpeg_mem_src) X(jpeg_read_header) X(jpeg_read_scanlines) X(jpeg_set_defaults)                   \
    X(jpeg_set_quality) X(jpeg_start_compress) X(jpeg_start_decompress) X(jpeg_std_error)             \
    X(jpeg_write_scanlines)

ZYL_JPEG_FUNCTIONS(ZYL_IMAGE_LIB_POINTER)
const library_symbol jpeg_symbols[] = {ZYL_JPEG_FUNCTIONS(ZYL_IMAGE_LIB_SLOT)};
codec_library jpeg_lib{jpeg_soname, jpeg_symbols, std::size(jpeg_symbols), 0};

struct error_mgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<error_mgr*>(c->err)->jump, 1); }
void on_message(j_common_ptr) {}
// A warning (level -1) means, but for the few below, that the library made pixels up: data that
// end early, at a marker or at the file's end, or that do not decode, leave the rest of the
// image grey. That is bad data, as for the other formats, and never worth a huge grey decode.
// The few tolerated still decode every pixel from the file: metadata the library does not know,
// scan parameters it ignores, stray bytes between two segments.
void on_emit(j_common_ptr c, int level) {
    if (level >= 0) return; // trace messages
    switch (c->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_EXTRANEOUS_DATA: return;
    default: on_error(c);
    }
}
// Progressive files may hold any number of scans, each a pass over the whole image.
constexpr int MAX_SCANS = 1000;
void on_progress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > MAX_SCANS) on_error(c);
}

void quiet(error_mgr* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = on_error;
    e->pub.output_message = on_message;
    e->pub.emit_message = on_emit;
}

struct decode_state {
    uint32_t* pixels; // rows 0 .. held - 1 of the image, from malloc
    uint32_t held;
    uint8_t* row; // CMYK scanline
    status st;
};

// The pixels grow with the rows decoded, so that a header claiming a huge image over a few
// bytes of data costs memory only for the rows those bytes reach. The first block is sized
// from the data (few photos expand past 64 times) so that most images take one allocation;
// then it doubles, which realloc does in place for blocks of that size.
bool hold_row(decode_state* s, uint32_t w, uint32_t h, uint32_t y, size_t length) {
    if (y < s->held) return true;
    uint64_t row_bytes = uint64_t(w) * 4;
    uint64_t first = std::max<uint64_t>(uint64_t(1) << 20, uint64_t(length) * 64) / row_bytes;
    uint64_t rows = std::min<uint64_t>(h, std::max<uint64_t>({first, uint64_t(s->held) * 2, y + 1}));
    void* p = std::realloc(s->pixels, rows * row_bytes);
    if (!p) return false;
    s->pixels = static_cast<uint32_t*>(p);
    s->held = uint32_t(rows);
    return true;
}

void decode_jpeg_raw(jpeg_decompress_struct* cinfo, error_mgr* err, jpeg_progress_mgr* progress,
                     const uint8_t* data, size_t length, decode_state* s) {
    if (setjmp(err->jump)) return;
    jpeg_create_decompress(cinfo);
    // The library's own buffers (a progressive file keeps every coefficient) share the cap.
    cinfo->mem->max_memory_to_use = long(MAX_BUFFER_BYTES);
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return;
    if ((s->st = size_check(cinfo->image_width, cinfo->image_height)) != status::ok) return;
    s->st = status::bad;
    bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(cinfo);
    uint32_t w = cinfo->output_width, h = cinfo->output_height;
    if (!size_ok(w, h) || cinfo->output_components != 4) return;
    if (cmyk && !(s->row = static_cast<uint8_t*>(std::malloc(size_t(w) * 4)))) {
        s->st = status::no_memory;
        return;
    }
    // Adobe's writers store CMYK inverted.
    bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < h) {
        uint32_t y = cinfo->output_scanline;
        if (!hold_row(s, w, h, y, length)) {
            s->st = status::no_memory;
            return;
        }
        uint32_t* dst = s->pixels + size_t(y) * w;
        JSAMPROW row = cmyk ? s->row : reinterpret_cast<JSAMPROW>(dst);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return;
        if (!cmyk) continue;
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = s->row + x * 4;
            uint32_t c = p[0], m = p[1], yy = p[2], k = p[3];
            if (!inverted) { c = 255 - c; m = 255 - m; yy = 255 - yy; k = 255 - k; }
            dst[x] = 0xFF000000u | ((c * k + 127) / 255) << 16 | ((m * k + 127) / 255) << 8 | (yy * k + 127) / 255;
        }
    }
    jpeg_finish_decompress(cinfo);
    s->st = status::ok;
}

struct encode_state {
    unsigned char* out;
    unsigned long size;
    bool ok;
};

void encode_jpeg_raw(jpeg_compress_struct* cinfo, error_mgr* err, const bitmap* b, encode_state* s) {
    if (setjmp(err->jump)) return;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, &s->out, &s->size);
    cinfo->image_width = b->width;
    cinfo->image_height = b->height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRA; // the fourth byte is skipped: alpha is dropped
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 75, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < b->height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(b->pixels + size_t(cinfo->next_scanline) * b->width);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    s->ok = true;
}

} // namespace

status decode_jpeg(const uint8_t* data, size_t length, bitmap** out) {
    if (!library_ready(jpeg_lib)) return status::unavailable;
    jpeg_decompress_struct cinfo{};
    error_mgr err{};
    quiet(&err);
    cinfo.err = &err.pub;
    decode_state s{nullptr, 0, nullptr, status::bad};
    jpeg_progress_mgr progress{};
    progress.progress_monitor = on_progress;
    decode_jpeg_raw(&cinfo, &err, &progress, data, length, &s);
    uint32_t w = cinfo.output_width, h = cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    std::free(s.row);
    // The library's own allocations that fail, or that its limit refuses, are memory too.
    if (s.st == status::bad && (err.pub.msg_code == JERR_OUT_OF_MEMORY || err.pub.msg_code == JERR_NO_BACKING_STORE))
        s.st = status::no_memory;
    if (s.st != status::ok) {
        std::free(s.pixels);
        return s.st;
    }
    *out = adopt(w, h, s.pixels);
    return *out ? status::ok : status::no_memory;
}

bool jpeg_ready() { return library_ready(jpeg_lib); }

bool encode_jpeg(const bitmap* b, std::vector<uint8_t>& out) {
    if (!library_ready(jpeg_lib)) return false;
    jpeg_compress_struct cinfo{};
    error_mgr err{};
    quiet(&err);
    cinfo.err = &err.pub;
    encode_state s{nullptr, 0, false};
    encode_jpeg_raw(&cinfo, &err, b, &s);
    jpeg_destroy_compress(&cinfo);
    if (s.ok) out.assign(s.out, s.out + s.size);
    std::free(s.out);
    return s.ok;
}

} // namespace zyl::imaging
