// datatypes/vector.cpp: vector! elements, make, form, mold, compare, insert, change, find,
// select and the registration. Arithmetic is in datatypes/vector_math.cpp, sort in
// datatypes/vector_sort.cpp. Layout: datatypes/vector.h.
#include "datatypes/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <string_view>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/ownership.h"
#include "runtime/values.h"
#include "runtime/words.h"

namespace zyl::vector {

// {== Internal functions

namespace {

// char! and integer! elements are stored as integers of 1, 2 or 4 bytes, while float! and percent!
// are stored as floats of 4 or 8 bytes; every reader and writer below branches on this test.
inline bool is_int_type(uint8_t t) { return t == T_char_ || t == T_integer; }
inline bool is_block_kind(uint8_t t) { return t == T_block || t == T_paren || t == T_hash; }
inline uint32_t width_of(const cell* v) { return memory::buffer_of(v->w2)->unit(); }
inline uint32_t total_of(const cell* v) { return static_cast<uint32_t>(series::length(v->w2)); }
// The index is clamped to the length, so a vector whose index lies past its tail reads as sitting
// at its tail, and length minus index never wraps below zero.
inline uint32_t index_of(const cell* v) { return std::min(v->w1, total_of(v)); }
// The product is widened to 64 bits so a large position times the unit cannot wrap 32 bits.
inline uint8_t* address(const cell* v, uint32_t pos) {
    series_buffer* b = memory::buffer_of(v->w2);
    return b->head + uint64_t(pos) * b->unit();
}
// These are the widths that make gives a vector built from a plain block of values, and that mold
// uses to decide whether the short form round-trips.
inline uint32_t default_width(uint8_t t) { return is_int_type(t) ? 4 : 8; }

[[noreturn]] void invalid_arg(const cell* v) {
    cell c = *v;
    error::raise(error::cat_script, error::script_invalid_arg, &c);
}

// Raises invalid-arg unless [value] has the element datatype of [v].
void check_type(const cell* v, const cell* value) {
    // The match must be exact: an integer! poked into a float! vector raises instead of being
    // converted.
    if (value->type() != v->w3) invalid_arg(value);
}

// The elements as numbers, for comparison: doubles for float! and percent!, else integers.
struct number {
    // [is_float] says which of [i] or [d] holds the value; compare_numbers reads only that field.
    bool is_float;
    int64_t i;
    double d;
};
number number_at(const cell* v, uint32_t pos) {
    uint32_t w = width_of(v);
    // The char flag makes get_int zero-extend, so chars never read as negative.
    if (is_int_type(static_cast<uint8_t>(v->w3))) return {false, get_int(address(v, pos), w, v->w3 == T_char_), 0};
    return {true, 0, get_float(address(v, pos), w)};
}
// -1, 0 or 1; 2 when a NaN leaves the pair unordered.
int compare_numbers(const number& a, const number& b) {
    // Only [a]'s kind is tested, so both sides must come from the same kind of vector or from
    // number_of_value for that vector. For example, 3 against 5 gives 0 - 1 = -1.
    if (!a.is_float) return (a.i > b.i) - (a.i < b.i);
    if (std::isnan(a.d) || std::isnan(b.d)) return 2;
    return (a.d > b.d) - (a.d < b.d);
}
// [value] as a number of the vector's kind, or false when it is no number.
bool number_of_value(const cell* v, const cell* value, number& out) {
    // For a float vector, integer 3 becomes 3.0. For an integer vector, 2.0 becomes 2, while 2.5
    // gives false so a search ends with -1.
    uint8_t t = value->type();
    bool f = !is_int_type(static_cast<uint8_t>(v->w3));
    if (t == T_integer || t == T_char_) {
        int64_t n = t == T_char_ ? int64_t(value->w2) : int64_t(integer::get(value));
        out = {f, n, double(n)};
    } else if (t == T_float_ || t == T_percent) {
        double d = float_::get(value);
        if (!f && d != std::trunc(d)) return false;
        out = {f, f ? 0 : int64_t(d), d};
    } else {
        return false;
    }
    return true;
}

} // namespace

// Widths 1 and 2 are read as such and any other width as 4. A byte 0xFF reads as 255 in a char
// vector and as -1 in an integer vector.
int64_t get_int(const uint8_t* p, uint32_t width, bool is_char) {
    switch (width) {
    case 1: return is_char ? int64_t(*p) : int64_t(int8_t(*p));
    case 2: {
        uint16_t u;
        std::memcpy(&u, p, 2);
        return is_char ? int64_t(u) : int64_t(int16_t(u));
    }
    default: {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return is_char ? int64_t(u) : int64_t(int32_t(u));
    }
    }
}

// Any width other than 4 is read as an 8-byte double; a 4-byte float is widened without change.
double get_float(const uint8_t* p, uint32_t width) {
    if (width == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Room for at least one element is allocated even for length 0. Byte totals above 32 bits raise
// no-memory before allocating, e.g. 2^30 elements of 8 bytes. The new cell has index 0 and the
// element type in w3.
cell* make_at(cell* c, uint32_t length, uint8_t type, uint32_t width) {
    uint64_t bytes = uint64_t(std::max<uint32_t>(length, 1)) * width;
    if (bytes > 0xFFFFFFFFu) error::raise(error::cat_internal, error::internal_no_memory);
    node_id n = series::alloc(std::max<uint32_t>(length, 1), width, 0);
    *c = cell{T_vector, 0, n, type};
    return c;
}

namespace detail {

cell element(const cell* v, uint32_t pos) { return element_at(address(v, pos), width_of(v), v->w3); }

cell element_at(const uint8_t* p, uint32_t w, uint32_t type) {
    switch (type) {
    // A char is rebuilt from its zero-extended code; an integer fits int32 because integer widths
    // never exceed 4 bytes; percent keeps its stored fraction.
    case T_char_: return cell{T_char_, 0, static_cast<uint32_t>(get_int(p, w, true)), 0};
    case T_integer: return integer::make_value(static_cast<int32_t>(get_int(p, w, false)));
    case T_percent: return float_::make_value(get_float(p, w), T_percent);
    default: return float_::make_value(get_float(p, w));
    }
}

void store(const cell* v, uint32_t pos, const cell* value) {
    // The value's type is checked first, so nothing is written for a value of the wrong type.
    check_type(v, value);
    uint32_t w = width_of(v);
    uint8_t* p = address(v, pos);
    if (is_int_type(value->type())) {
        uint32_t bits = value->w2;
        // Only chars are checked against the width: a code above 255 in a 1-byte vector, or above
        // 65535 in a 2-byte one, raises.
        if (value->type() == T_char_ && ((w == 1 && bits > 0xFF) || (w == 2 && bits > 0xFFFF))) invalid_arg(value);
        std::memcpy(p, &bits, w); // the low bytes: little-endian
    } else if (w == 4) {
        // A 4-byte vector narrows the double to the nearest float, so 0.1 comes back as 0.1 at
        // float precision.
        auto f = static_cast<float>(float_::get(value));
        std::memcpy(p, &f, 4);
    } else {
        double d = float_::get(value);
        std::memcpy(p, &d, 8);
    }
}

} // namespace detail

// Pushes onto the stack a block of the elements from the index to the tail; the caller pops it.
// Its capacity is at least 1, and the clamped index keeps total - from from wrapping.
cell* push_block(const cell* v) {
    cell src = *v;
    uint32_t from = index_of(&src), total = total_of(&src);
    cell* out = block::push_new(static_cast<int32_t>(std::max<uint32_t>(total - from, 1)));
    for (uint32_t i = from; i < total; i++) series::append_value(out->w2, detail::element(&src, i));
    return out;
}

namespace {

// {=== Insertion

// Where values to insert come from: one value, or [count] cells of a block from [from].
struct source {
    // When [block] is 0 the source is [single], counted once; otherwise it yields [count] cells of
    // that block starting at [from].
    cell single;
    node_id block;
    uint32_t from;
    uint32_t count;
};
// The block's cells are looked up again on each call rather than cached.
inline const cell* value_at(const source& s, uint32_t i) {
    return s.block ? block::cells_of(s.block) + s.from + i : &s.single;
}

// A block, paren or hash supplies its cells from its index, limited to [part] when part is 1 or
// more: [1 2 3] with part 2 gives a count of 2. Zero or negative part takes all of them. Any other
// value counts as one.
source source_of(const cell* value, int32_t part) {
    if (!is_block_kind(value->type())) return {*value, 0, 0, 1};
    uint32_t n = block::rs_length_q(value);
    if (part >= 1) n = std::min<uint32_t>(n, static_cast<uint32_t>(part));
    return {none_value, value->w2, std::min(value->w1, static_cast<uint32_t>(series::length(value->w2))), n};
}

// Makes room for [count] elements at [pos] of [v] (replacing [replaced] there), then stores
// the values of [s] there [dup] times; answers the position after the last written.
uint32_t write_at(const cell* v, uint32_t pos, const source& s, uint32_t dup, uint32_t replaced) {
    // Every value is checked before anything moves, so a value of the wrong type leaves the vector
    // as it was.
    for (uint32_t i = 0; i < s.count; i++) check_type(v, value_at(s, i));
    uint64_t count = uint64_t(s.count) * dup;
    uint32_t w = width_of(v);
    if (count * w > 0xFFFFFFFFu) error::raise(error::cat_internal, error::internal_no_memory);
    uint32_t total = total_of(v);
    // [replaced] is cut to the elements after [pos]; [pos] is at most the length because callers
    // pass a clamped index or the tail.
    replaced = std::min(replaced, total - pos);
    // This is the new byte length. For example, 5 elements of width 4 with 2 replaced by 3 give (5
    // - 2 + 3) * 4 = 24.
    uint64_t need = (uint64_t(total) - replaced + count) * w;
    series_buffer* b = memory::buffer_of(v->w2);
    // [b] is taken from the result, as expanding may move the buffer. It grows to at least twice
    // its size so that repeated appends do not expand each time.
    if (need > uint64_t(b->end() - b->head)) b = series::expand(v->w2, std::max<uint64_t>(need, uint64_t(b->size) * 2));
    uint8_t* at = b->head + uint64_t(pos) * w;
    uint8_t* rest = at + uint64_t(replaced) * w;
    // The elements after the replaced span shift to just past the new ones. This runs before the
    // tail is reset, so the old tail bounds the move.
    std::memmove(at + count * w, rest, static_cast<size_t>(b->tail - rest));
    b->tail = b->head + need;
    // Values cycle through the source: [1 2] with dup 2 stores 1 2 1 2.
    for (uint64_t k = 0; k < count; k++) detail::store(v, static_cast<uint32_t>(pos + k), value_at(s, uint32_t(k % s.count)));
    return static_cast<uint32_t>(pos + count);
}

// }===

} // namespace

// }==
// {== Action entries

namespace {

// The datatype a type word of a spec names, or 0.
uint8_t element_type_named(const cell* w) {
    if (!word::any_word_type_q(w->type())) return 0;
    // The word's symbol is resolved first, and the name is compared without regard to case against
    // the four element datatypes.
    const char* name = symbol::c_name(symbol::resolve(w->w2));
    for (uint8_t t : {T_char_, T_integer, T_float_, T_percent})
        if (strcasecmp(name, datatype::name_of(t)) == 0) return t;
    return 0;
}

[[noreturn]] void bad_make(const cell* spec) {
    cell dt = datatype::make_value(T_vector);
    error::raise_bad_make_arg(&dt, spec);
}

// Fills [proto] from a type, a width, a length and a block of values, as make has read them.
cell* build(cell* proto, uint8_t type, uint32_t width, int64_t length, const cell* values) {
    // Values given beyond [length] raise it: length 2 with [1 2 3] makes 3 elements. Length 5 with
    // [1 2] stores the 2 values and zero-fills the other 3. A length below 1 with no values makes
    // an empty vector.
    uint32_t given = values ? block::rs_length_q(values) : 0;
    if (values && given >= length) length = given;
    if (length < 1) return make_at(proto, 1, type, width);
    make_at(proto, static_cast<uint32_t>(length), type, width);
    if (values && given) write_at(proto, 0, source_of(values, -1), 1, 0);
    series_buffer* b = memory::buffer_of(proto->w2);
    uint8_t* end = b->head + uint64_t(length) * width;
    // Zero bytes read as 0, 0.0 or char 0 in every element type, so the unset elements are valid.
    std::memset(b->tail, 0, static_cast<size_t>(end - b->tail));
    b->tail = end;
    return proto;
}

// make vector! [type bits length [values]] and its shorter forms.
cell* make_from_spec(cell* proto, cell* spec) {
    const cell* c = block::cells_of(spec->w2) + spec->w1;
    uint32_t n = block::rs_length_q(spec);
    uint8_t type = element_type_named(c);
    if (!type || n < 2) bad_make(spec);
    if (c[1].type() != T_integer) bad_make(spec);
    int32_t bits = integer::get(c + 1);
    // Integer types accept 8, 16 or 32 bits and float! accepts 32 or 64. percent! accepts any
    // integer here, since its width is always 8.
    bool ok = is_int_type(type) ? bits == 8 || bits == 16 || bits == 32 : type == T_float_ ? bits == 32 || bits == 64 : true;
    if (!ok) bad_make(spec);
    uint32_t width = type == T_percent ? 8 : static_cast<uint32_t>(bits / 8);
    cell values{T_none, 0, 0, 0};
    int64_t length = 0;
    // The accepted forms are [type bits length], [type bits length block] and [type bits block].
    // [type bits] alone, or a fourth item that is not a block, raises invalid-spec-field.
    if (n >= 3 && c[2].type() == T_integer) {
        length = integer::get(c + 2);
        if (n >= 4 && c[3].type() == T_block) values = c[3];
        else if (n >= 4) error::raise(error::cat_script, error::script_invalid_spec_field, spec);
    } else if (n >= 3 && c[2].type() == T_block) {
        values = c[2];
    } else {
        error::raise(error::cat_script, error::script_invalid_spec_field, spec);
    }
    // [build] receives the pushed copy, not the local [values].
    cell* kept = stack::push(&values); // held while the vector is made
    build(proto, type, width, length, values.type() == T_block ? kept : nullptr);
    stack::pop(1);
    return proto;
}

// make vector! 3 gives three integer zeros of 4 bytes each. An empty block gives an empty integer
// vector. A block starting with a word is read as a spec. Otherwise the first value picks the
// type, and later values of another type raise in write_at.
cell* make(cell* proto, cell* spec, uint8_t) {
    uint8_t st = spec->type();
    if (st == T_integer || st == T_float_) return build(proto, T_integer, 4, value::to_int_checked(spec), nullptr);
    if (st != T_block) error::raise(error::cat_internal, error::internal_not_done);
    if (block::rs_length_q(spec) == 0) return make_at(proto, 1, T_integer, 4);
    const cell* first = block::rs_head(spec);
    if (word::any_word_type_q(first->type())) return make_from_spec(proto, spec);
    uint8_t type = first->type();
    if (type != T_char_ && type != T_integer && type != T_float_ && type != T_percent) {
        cell dt = datatype::make_value(type);
        error::raise(error::cat_script, error::script_invalid_type, &dt);
    }
    return build(proto, type, default_width(type), 0, spec);
}

// The elements from the index, separated by single spaces; chars molded with [mold].
int32_t write_elements(const cell* v, cell* buffer, bool mold, const cell* arg, int32_t part) {
    uint32_t w = width_of(v);
    for (uint32_t i = index_of(v); i < total_of(v); i++) {
        if (arg && part <= 0) break;
        if (i > index_of(v)) {
            string::append_char(buffer->w2, ' ');
            part--;
        }
        const uint8_t* p = address(v, i);
        switch (v->w3) {
        case T_char_: {
            auto cp = static_cast<uint32_t>(get_int(p, w, true));
            if (mold) string::concatenate_literal(buffer, "#\"");
            part -= static_cast<int32_t>(string::mold_char(buffer, cp, false));
            if (mold) string::concatenate_literal(buffer, "\"");
            // The #" and " around a molded char add 3 to the characters spent.
            part -= mold ? 3 : 0;
            break;
        }
        case T_integer: {
            char text[16];
            int len = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(get_int(p, w, false)));
            string::concatenate_part(buffer, text, static_cast<uint32_t>(len));
            part -= len;
            break;
        }
        default: {
            double d = get_float(p, w);
            bool percent = v->w3 == T_percent;
            // Percent stores the fraction, so 0.5 shows as 50. For 4-byte vectors the product is
            // narrowed again so the text keeps float precision.
            if (percent) d = w == 4 ? double(float(d * 100)) : d * 100;
            int32_t kind = percent ? (w == 4 ? float_::KIND_VECTOR_PERCENT : float_::KIND_PERCENT)
                                   : (w == 4 ? float_::KIND_VECTOR32 : float_::KIND_FLOAT);
            std::string_view text = float_::format(d, kind);
            string::concatenate_literal(buffer, text);
            part -= static_cast<int32_t>(text.size());
        }
        }
    }
    return part;
}

int32_t form(const cell* value, cell* buffer, const cell* arg, int32_t part) {
    cell v = *value;
    return write_elements(&v, buffer, false, arg, part);
}

// make vector! [1 2 3] at the default width when not empty, else with the type and bits.
int32_t mold(const cell* value, cell* buffer, bool only, bool, bool, const cell* arg, int32_t part, int32_t) {
    cell v = *value;
    // The short form is used only when elements remain from the index and the width is the
    // default. An empty 32-bit integer vector therefore molds as make vector! [integer! 32 []].
    bool short_form = index_of(&v) < total_of(&v) && width_of(&v) == default_width(static_cast<uint8_t>(v.w3));
    if (!only) {
        string::concatenate_literal(buffer, "make vector! [");
        // 14 is the length of "make vector! [".
        part -= 14;
    }
    if (!short_form && !only) {
        char text[40];
        int len = std::snprintf(text, sizeof text, "%s %u [", datatype::name_of(static_cast<uint8_t>(v.w3)), width_of(&v) * 8);
        string::concatenate_part(buffer, text, static_cast<uint32_t>(len));
        part -= len;
    }
    part = write_elements(&v, buffer, true, arg, part);
    if (!only) {
        string::concatenate_literal(buffer, short_form ? "]" : "]]");
        part -= short_form ? 1 : 2;
    }
    return part;
}

// Vectors of two element types have no relation at all, not even inequality; `same?` alone
// answers for them, by identity, without coming here.
int32_t compare(const cell* a, const cell* b, int32_t op) {
    // A non-vector [b] answers -2, and differing element types raise not-same-type.
    if (b->type() != T_vector) return -2;
    if (a->w3 != b->w3) error::raise(error::cat_script, error::script_not_same_type);
    // The sort orders (7, 8) weigh unequal lengths by their elements, as lesser? does.
    bool equality = op == 0 || op == 1 || op == 2 || op == 10 || op == 11 || op == 12;
    // The same series at the same index is equal under every op without looking at elements.
    bool same = a->w2 == b->w2 && a->w1 == b->w1;
    if (op == 9) return same ? 0 : -1;
    if (same) return 0;
    uint32_t la = total_of(a) - index_of(a), lb = total_of(b) - index_of(b);
    // Under the equality ops, a difference in length decides at once. Otherwise the first
    // differing element decides, and a full match leaves the shorter as lesser: [1 2] against [1 2
    // 3] gives -1.
    if (la != lb && equality) return 1;
    for (uint32_t i = 0; i < std::min(la, lb); i++) {
        int r = compare_numbers(number_at(a, index_of(a) + i), number_at(b, index_of(b) + i));
        // A NaN equals nothing and is neither before nor after anything, as for float!.
        if (r == 2) return equality ? 1 : float_::compare_doubles(NAN, 0.0, op);
        if (r != 0) return r;
    }
    return (la > lb) - (la < lb);
}

// This serves both insert and append. Append writes at the tail and keeps the index; insert writes
// at the index and moves past what it wrote, so two values inserted at index 1 leave the index at
// 3. Zero values or a dup below 1 change nothing.
cell* insert(cell* series, cell* value, int32_t part, bool, int32_t dup, bool append) {
    uint32_t total = total_of(series), idx = index_of(series);
    uint32_t pos = append ? total : idx;
    cell v = *value;
    source s = source_of(&v, part);
    if (s.count == 0 || dup < 1) return series;
    // The copy is held on the stack while write_at may expand the vector.
    cell* kept = stack::push(&v); // holds the values' block while the vector grows
    uint32_t after = write_at(series, pos, s, static_cast<uint32_t>(dup), 0);
    stack::pop(1);
    (void)kept;
    series->w1 = append ? idx : after;
    return series;
}

cell* change(cell* series, cell* value, int32_t part, bool, int32_t dup) {
    uint32_t idx = index_of(series);
    // When tell_before answers false the vector is left unchanged.
    if (!owner::tell_before(series, words::loaded.change, value, int32_t(idx), part > 0 ? part : 0))
        return series;
    cell v = *value;
    cell* kept = stack::push(&v);
    cell* elements = nullptr;
    // A vector source becomes a block of element values, so an 8-bit vector can change a 32-bit
    // one. A path is retyped in place on its pushed copy so that its cells serve as the source.
    if (v.type() == T_vector) {
        elements = push_block(&v); // element by element, so widths may differ
    } else if (v.type() >= T_path && v.type() <= T_get_path) {
        elements = kept;
        cells::set_type(elements, T_block);
    }
    source s = source_of(elements ? elements : &v, -1);
    uint32_t count = s.count * static_cast<uint32_t>(std::max(dup, 1));
    // Without a part, as many elements are replaced as are written: [9] changing [1 2 3] at its
    // head gives [9 2 3]. A part of 0 inserts without replacing.
    uint32_t replaced = part >= 0 ? static_cast<uint32_t>(part) : count;
    uint32_t after = s.count ? write_at(series, idx, s, static_cast<uint32_t>(std::max(dup, 1)), replaced) : idx;
    // Two slots are pushed when push_block made a block, and one otherwise.
    stack::pop(elements && elements != kept ? 2 : 1);
    owner::tell(series, words::loaded.changed, value, int32_t(idx), int32_t(after - idx));
    series->w1 = after;
    return series;
}

// The position of the first element equal to [value] under the refinements, or -1.
int64_t locate(const cell* v, const cell* value, const cell* part, const cell* skip, bool last, bool reverse,
               bool match) {
    // A value that cannot be a number of this vector's kind finds nothing.
    number want;
    if (!number_of_value(v, value, want)) return -1;
    int64_t idx = index_of(v), total = total_of(v);
    int64_t step = skip ? std::max<int64_t>(integer::get(skip), 1) : 1;
    // Forward searches run from the index to the tail; reverse searches run over the elements
    // before the index, from the nearest. [part] limits how many positions are covered, and [skip]
    // sets a stride of at least 1.
    int64_t lo = reverse ? 0 : idx, hi = reverse ? idx : total;
    if (part) {
        int64_t n = series::detail::part_count(v, part);
        if (reverse) lo = std::max<int64_t>(0, hi - n); else hi = std::min<int64_t>(total, lo + n);
    }
    auto hit = [&](int64_t p) { return compare_numbers(number_at(v, static_cast<uint32_t>(p)), want) == 0; };
    // A match looks only at the index position.
    if (match) return idx < total && hit(idx) ? idx : -1;
    // Backward scans start at the top of the range: in [1 2 3 2] from the head, last finds 2 at
    // position 3.
    if (last || reverse) {
        for (int64_t p = hi - 1; p >= lo; p -= step)
            if (hit(p)) return p;
        return -1;
    }
    for (int64_t p = lo; p < hi; p += step)
        if (hit(p)) return p;
    return -1;
}

cell* find(cell* series, cell* value, const cell* part, bool, bool, bool, bool, const cell*, const cell* skip, bool last,
           bool reverse, bool tail, bool match) {
    int64_t p = locate(series, value, part, skip, last, reverse, match);
    if (p < 0) return &(*series = none_value);
    // On a hit the index is set to the hit, or just past it for tail or match; on a miss the
    // series cell becomes none.
    series->w1 = static_cast<uint32_t>(p + (tail || match ? 1 : 0));
    return series;
}

cell* select(cell* series, cell* value, const cell* part, bool, bool, bool, bool, const cell*, const cell* skip,
             bool last, bool reverse) {
    int64_t p = locate(series, value, part, skip, last, reverse, false);
    // The answer is the element after the hit, or none when there is no hit or the hit is the last
    // element.
    if (p < 0 || p + 1 >= total_of(series)) return &(*series = none_value);
    return &(*series = detail::element(series, static_cast<uint32_t>(p + 1)));
}

// These two hooks let series code read and write vector elements through the cell conversions
// above.
void vector_get(const cell* v, uint32_t pos, cell* out) { *out = detail::element(v, pos); }
void vector_set(const cell* v, uint32_t pos, const cell* data) { detail::store(v, pos, data); }

} // namespace

// }==
// {== Registration

void init() {
    using datatype::entry;
    // Slots follow the action order that the comments name; the assert below checks only their
    // count. The null math slots are filled by math_init.
    const action_fn entries[] = {
        entry(&make),          // make
        ZYL_INHERIT,           // random
        ZYL_INHERIT,           // reflect
        nullptr,               // to
        entry(&form),          // form
        entry(&mold),          // mold
        ZYL_INHERIT,           // eval-path
        nullptr,               // set-path
        entry(&compare),       // compare
        nullptr,               // absolute
        nullptr, nullptr, nullptr, // add divide multiply: set by math_init
        nullptr, nullptr,      // negate power
        nullptr,               // remainder: set by math_init
        nullptr,               // round
        nullptr,               // subtract: set by math_init
        nullptr, nullptr,      // even? odd?
        nullptr, nullptr, nullptr, nullptr, // and~ complement or~ xor~ (and~ or~ xor~ set by math_init)
        entry(&insert),        // append
        ZYL_INHERIT,           // at
        ZYL_INHERIT,           // back
        entry(&change),        // change
        ZYL_INHERIT,           // clear
        ZYL_INHERIT,           // copy
        entry(&find),          // find (numbers, not text)
        ZYL_INHERIT,           // head
        ZYL_INHERIT,           // head?
        ZYL_INHERIT,           // index?
        entry(&insert),        // insert
        ZYL_INHERIT,           // length?
        ZYL_INHERIT,           // move
        ZYL_INHERIT,           // next
        ZYL_INHERIT,           // pick
        ZYL_INHERIT,           // poke
        nullptr,               // put
        ZYL_INHERIT,           // remove
        ZYL_INHERIT,           // reverse
        entry(&select),        // select (numbers, not text)
        entry(&detail::sort),  // sort (numbers, not text: datatypes/vector_sort.cpp)
        ZYL_INHERIT,           // skip
        nullptr,               // swap
        ZYL_INHERIT,           // tail
        ZYL_INHERIT,           // tail?
        entry(&series::take),  // take (series!'s: string!'s takes characters)
        nullptr,               // trim
        nullptr, nullptr, nullptr, // create close delete
        ZYL_INHERIT,           // modify
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // open .. write
    };
    static_assert(sizeof entries / sizeof entries[0] == ACTION_SLOTS);
    datatype::register_type(ACTION_SLOTS + 3, T_vector, T_string, "vector!", entries);
    // Series code reaches vector elements through these pointers.
    series::vector_get = &vector_get;
    series::vector_set = &vector_set;
    // This fills the arithmetic and bitwise slots that the table leaves null, as its comments
    // mark.
    detail::math_init();
}

// }==

} // namespace zyl::vector
