// gui/layout_routines.cpp: the layout dialect's checks that let its Zyl code skip work that
// would change nothing, the scan of a face's commonest options, and small steps of layout's
// walk that cannot raise.
#include "gui/layout_routines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "eval/actions.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"
#include "gui/terminal/text_measure.h"
#include "library/predicates.h"
#include "library/routine_registry.h"

namespace zyl::gui::routines {

namespace {

// The names the checks read, made before any cell's address is taken (making may allocate).
enum {
    TYPE, TEXT, ACTORS, STYLED, TEMPLATE, OPTIONS, AT_OFFSET, INIT, WINDOW, SIZE_F, X, Y,
    TEXT_LIST, DROP_LIST, DROP_DOWN, AREA, RICH_TEXT, COLOR, TOP, LEFT, NAME_COUNT
};
constexpr const char* NAMES[NAME_COUNT] = {
    "type", "text", "actors", "styled", "template", "options", "at-offset", "init", "window",
    "size", "x", "y",
    "text-list", "drop-list", "drop-down", "area", "rich-text", "color", "top", "left"};
symbol_set<NAME_COUNT> names(NAMES);

// Whether [obj] is a face whose field [i] is named [name] and reads as a plain value.
ZYL_INLINE bool plain_field(const cell* obj, uint32_t i, uint32_t name) {
    return symbol::resolve(context::word_at(obj->w1, i)->w2) == name &&
           !acts(tui::field(obj, i));
}

// The types of cells that find and select never take for a word: see word_position.
constexpr uint64_t NEVER =
    uint64_t(1) << T_integer | uint64_t(1) << T_block | uint64_t(1) << T_pair;
static_assert(T_integer < 64 && T_block < 64 && T_pair < 64);

// The position of the first cell from the index of block [blk] that find and select take for
// the word [key] of canonical symbol [want]: a word of any kind by canonical symbol, an integer
// never, any other cell by its compare entry (their forward scan, without the actions'
// argument handling); -1 if none. A block's and a pair's compare entries answer no for a word
// of any kind (they take only their own types), so those cells are passed over as integers are.
inline int64_t word_position(const cell* blk, const cell* key, uint32_t want) {
    const series_buffer* b = memory::buffer_of(blk->w2);
    uint32_t total = b->used_bytes() / sizeof(cell);
    // The cells and the symbol table read again only after a compare entry, which may allocate.
    const cell* cells = reinterpret_cast<const cell*>(b->head);
    const cell* entries = symbol::entry_cell(1);
    for (uint32_t i = blk->w1; i < total; i++) {
        const cell* c = cells + i;
        uint32_t t = c->type();
        if (t - T_word < 4u) {
            if (symbol::resolve_from(entries, c->w2) == want) return i;
        } else if (t >= 64 || !(NEVER >> t & 1)) {
            if (block::equal_cells(c, key, 12)) return i;
            total = uint32_t(series::length(blk->w2));
            cells = block::cells_of(blk->w2);
            entries = symbol::entry_cell(1);
        }
    }
    return -1;
}

// What `select blk 'word` gives, for the symbol [name]: select's own search, which also takes
// a refinement spelled so (a refinement equals the word of its name).
cell select_word(const cell* blk, uint32_t name) {
    cell b = *blk, key = word::make_value(T_word, 0, name, 0);
    if (blk->type() == T_block) {
        int64_t i = word_position(blk, &key, name);
        return i >= 0 && i + 1 < int64_t(series::length(blk->w2))
                   ? block::cells_of(blk->w2)[i + 1]
                   : none_value;
    }
    return *block::select(&b, &key, nullptr, false, false, false, false, nullptr, nullptr, false,
                          false);
}

// {== What the style steps read of a style

// Whether [tmpl], a style's template, is a block whose type is a word or lit-word other than
// window and which holds no word of any kind spelt actors; the caller has made the names.
bool plain_template(const cell* tmpl) {
    if (tmpl->type() != T_block) return false;
    cell type = select_word(tmpl, names.ids[TYPE]);
    if ((type.type() != T_lit_word && type.type() != T_word) ||
        symbol::resolve(type.w2) == names.ids[WINDOW])
        return false;
    items t = items_of(tmpl);
    for (uint32_t i = 0; i < t.n; i++)
        if (word::any_word_type_q(t.at[i].type()) &&
            symbol::resolve(t.at[i].w2) == names.ids[ACTORS])
            return false;
    return true;
}

// What layout's style steps select from a style's entry block and its template.
struct style_facts {
    cell tmpl;       // select entry 'template
    cell styled;     // select entry 'styled
    cell init;       // select entry 'init
    cell actors;     // select tmpl 'actors (none when tmpl is no block)
    bool plain_tmpl; // tmpl a block whose type is a word or lit-word other than window, with no
                     // word of any kind spelt actors
};

// The facts of a few styles, each with a copy of its entry's cells and its template's from
// their indexes. The facts come from those cells alone when each is a word of any kind, an
// integer, a block or a pair (select compares no other cell with a word), so they hold while
// the cells are the same; a node taken again by a like block gives the same facts.
constexpr uint32_t NOTE_CELLS = 12, NOTES = 16;
struct style_note {
    uint32_t start = ~0u;
    node_id entry_node = 0;
    uint32_t entry_at = 0, entry_n = 0, tmpl_n = 0;
    cell cells[2 * NOTE_CELLS];
    style_facts facts;
};
style_note notes[NOTES];
uint32_t next_note = 0;

// Whether the [n] cells at [a] are those at [b], bit for bit.
ZYL_INLINE bool same_cells(const cell* a, const cell* b, uint32_t n) {
    return std::memcmp(a, b, n * sizeof(cell)) == 0;
}

// Whether the cells [c] could be noted: few enough, and each one that select compares with a
// word by its symbol alone or never takes.
bool notable(items c) {
    if (c.n > NOTE_CELLS) return false;
    for (uint32_t i = 0; i < c.n; i++) {
        uint32_t t = c.at[i].type();
        if (t - T_word >= 4u && (t >= 64 || !(NEVER >> t & 1))) return false;
    }
    return true;
}

// The facts of style entry [entry] (a block), from a note or noted now; null when its cells or
// its template's are not all notable, for the caller to select as it always did. The caller
// has made the names. Allocates nothing.
const style_facts* noted_facts(const cell* entry) {
    items e = items_of(entry);
    for (style_note& n : notes) {
        if (n.entry_node != entry->w2 || n.entry_at != entry->w1 || n.entry_n != e.n ||
            n.start != event::starts || !same_cells(e.at, n.cells, e.n))
            continue;
        if (n.facts.tmpl.type() == T_block) {
            items t = items_of(&n.facts.tmpl);
            if (t.n != n.tmpl_n || !same_cells(t.at, n.cells + NOTE_CELLS, t.n)) continue;
        }
        return &n.facts;
    }
    if (!notable(e)) return nullptr;
    // Select's answers on notable cells: no compare entry runs, so nothing allocates.
    style_facts f;
    f.tmpl = select_word(entry, names.ids[TEMPLATE]);
    items t = f.tmpl.type() == T_block ? items_of(&f.tmpl) : items{nullptr, 0};
    if (!notable(t)) return nullptr;
    f.styled = select_word(entry, names.ids[STYLED]);
    f.init = select_word(entry, names.ids[INIT]);
    bool block = f.tmpl.type() == T_block;
    f.actors = block ? select_word(&f.tmpl, names.ids[ACTORS]) : none_value;
    f.plain_tmpl = block && plain_template(&f.tmpl);
    style_note& n = notes[next_note++ % NOTES];
    n.start = event::starts;
    n.entry_node = entry->w2;
    n.entry_at = entry->w1;
    n.entry_n = e.n;
    n.tmpl_n = t.n;
    std::copy(e.at, e.at + e.n, n.cells);
    std::copy(t.at, t.at + t.n, n.cells + NOTE_CELLS);
    n.facts = f;
    return &n.facts;
}

// }==

// A whole number of cells up from [f], in [out]; false when out of range.
bool cells_up(double f, int32_t& out) {
    double c = std::ceil(f);
    if (!(c >= -2147483648.0 && c <= 2147483647.0)) return false;
    out = int32_t(c);
    return true;
}

} // namespace

namespace {

slot_cache size_text_g("size-text"), system_g("system"), view_f("view"), platform_f("platform"),
    size_text_f("size-text");

// Whether calc-size measures [face] by its own text alone, the global `size-text` and
// system/view/platform/size-text still being [size_text_fn] and [platform_fn] (what calc-size
// noted of them at start-up): then the text's size rounded up to whole cells, in [x] and [y].
bool text_cells_of(const cell* face, const cell* size_text_fn, const cell* platform_fn,
                   int32_t& x, int32_t& y) {
    const cell* platform =
        object_field(object_field(system_g.in(context::global()), view_f), platform_f);
    const cell* measure = object_field(platform, size_text_f);
    bool plain = tui::is_face(face) && plain_field(face, tui::F_TYPE, names.ids[TYPE]) &&
                 tui::field(face, tui::F_TYPE)->type() == T_word &&
                 symbol::resolve(context::word_at(face->w1, tui::F_TEXT)->w2) == names.ids[TEXT] &&
                 tui::field(face, tui::F_TEXT)->type() == T_string &&
                 global_is(size_text_g, size_text_fn) && measure &&
                 cells::identical(measure, platform_fn);
    // The types whose size the general code measures otherwise.
    uint32_t t = plain ? symbol::resolve(tui::field(face, tui::F_TYPE)->w2) : 0;
    for (uint32_t o = TEXT_LIST; o < NAME_COUNT; o++) plain = plain && t != names.ids[o];
    if (!plain || !routine_registry::standins_on()) return false;
    cell size = none_value, str = *tui::field(face, tui::F_TEXT);
    tui::get_text_size(&str, &size);
    return size.type() == T_point2d && cells_up(point::get(&size, 0), x) &&
           cells_up(point::get(&size, 1), y);
}

} // namespace

void text_cells() {
    static uint32_t made = ~0u;
    make_names_once(made, names, size_text_g, system_g, view_f, platform_f, size_text_f);
    int32_t x = 0, y = 0;
    bool plain = text_cells_of(stack::arg(0), stack::arg(1), stack::arg(2), x, y);
    *stack::arg(0) = plain ? pair::make_value(x, y) : logic::make_value(false);
}

namespace {

// The option fields options_plain reads.
slot_cache size_x_f("size-x"), data_f("data"), image_f("image"), font_f("font"), para_f("para"),
    actors_f("actors"), flags_f("flags");

// Whether fetch-options' steps between its scan and the setting of the options would find
// nothing to do in [face] and [style], whatever the options: a face of a plain type and no
// actors block, of a style with no styled words and a block template with no actors.
bool style_plain(const cell* face, const cell* style) {
    const style_facts* f = style->type() == T_block ? noted_facts(style) : nullptr;
    cell tmpl = f ? f->tmpl : select_word(style, names.ids[TEMPLATE]);
    bool plain = tui::is_face(face) && plain_field(face, tui::F_TYPE, names.ids[TYPE]) &&
                 plain_field(face, tui::F_ACTORS, names.ids[ACTORS]) &&
                 tui::field(face, tui::F_ACTORS)->type() != T_block;
    if (f)
        return plain && f->styled.type() != T_block && tmpl.type() == T_block &&
               f->actors.type() != T_block;
    return plain && select_word(style, names.ids[STYLED]).type() != T_block &&
           tmpl.type() == T_block && select_word(&tmpl, names.ids[ACTORS]).type() != T_block;
}

// Whether fetch-options' steps between its scan and the setting of the options on [face]
// would each do nothing, with options [opts] as the scan left them.
bool plain_after_scan(const cell* face, const cell* opts, const cell* style) {
    const cell* read[7];
    slot_cache* fields[7] = {&size_x_f, &data_f, &image_f, &font_f, &para_f, &actors_f, &flags_f};
    bool plain = opts->type() == T_object;
    for (int i = 0; plain && i < 7; i++) {
        read[i] = fields[i]->in(opts->w1);
        plain = read[i] && !acts(read[i]);
    }
    // No image or block for data, no image, no font, para or flags.
    return plain && style_plain(face, style) && read[1]->type() != T_image &&
           read[1]->type() != T_block && read[2]->type() != T_image &&
           !logic::is_true(read[3], false) && !logic::is_true(read[4], false) &&
           !logic::is_true(read[6], false);
}

} // namespace

void options_plain() {
    static uint32_t made = ~0u;
    make_names_once(made, names, size_x_f, data_f, image_f, font_f, para_f, actors_f, flags_f);
    bool plain = plain_after_scan(stack::arg(0), stack::arg(1), stack::arg(2)) &&
                 routine_registry::standins_on();
    *stack::arg(0) = logic::make_value(plain);
}

// {== The scan of a face's commonest options

namespace {

// The words of fetch-options' option switch: any of them is the general scan's to read.
constexpr const char* KEYWORDS[] = {
    "left", "center", "right", "top", "middle", "bottom", "bold", "italic", "underline",
    "strike", "extra", "data", "draw", "font", "para", "wrap", "no-wrap", "focus", "font-name",
    "font-size", "font-color", "font-weight", "options", "loose", "all-over", "password",
    "tri-state", "scrollable", "no-border", "hidden", "disabled", "select", "rate", "default",
    "hint", "cursor", "init", "with", "tight", "react", "space", "style"};
symbol_set<std::size(KEYWORDS)> keywords(KEYWORDS);

// Whether canonical symbol [s] is one of the keywords, read from a bit for each symbol up to
// the largest keyword's (made again at each start, after the keywords' own symbols).
bool is_keyword(uint32_t s) {
    static uint32_t start = ~0u;
    static std::vector<uint64_t> bits;
    if (start != event::starts) {
        keywords.made();
        uint32_t top = *std::max_element(std::begin(keywords.ids), std::end(keywords.ids));
        bits.assign(top / 64 + 1, 0);
        for (uint32_t id : keywords.ids) bits[id / 64] |= uint64_t(1) << (id % 64);
        start = event::starts;
    }
    return s / 64 < bits.size() && (bits[s / 64] >> (s % 64) & 1);
}

slot_cache text_f("text"), evt_names_f("evt-names");

// The slot of the local that word [i] of block [words] names, as its set-word would store
// into it (a running function's, or a plain context's); null for anything else.
cell* local_slot(const cell* words, uint32_t i) {
    items w = items_of(words);
    return i < w.n && w.at[i].type() == T_word ? context::plain_set_slot(w.at + i, w.at[i].w1)
                                               : nullptr;
}

// The value of [w] in its context when the word is bound there with an index (null when not),
// [raises] set when `get` would raise for it instead: no context, or a function context that is
// not running. A word of index -1 (self, or a word added later) is left to the Zyl code.
const cell* word_value(const cell* w, bool& raises) {
    raises = w->w1 == 0;
    if (raises || int32_t(w->w3) < 0) return nullptr;
    if (context::on_stack(w->w1) && context::cell_of(w->w1)->w2 == 0) {
        raises = true;
        return nullptr;
    }
    if (!context::on_stack(w->w1) && w->w3 >= context::word_count(w->w1)) return nullptr;
    const cell* v = context::get_value(w);
    raises = v->type() == T_unset;
    return v;
}

// The value of guard word [w] when it is no global word of an index in range: word_value's,
// null when the word has none to compare.
[[gnu::noinline]] const cell* guard_value(const cell* w) {
    bool raises;
    return w->type() == T_word ? word_value(w, raises) : nullptr;
}

// Whether each word of [g], a block of word and value pairs, still holds the value after it.
bool guards_hold(const cell* g) {
    items p = items_of(g);
    if (p.n % 2) return false;
    node_id global = context::global();
    const series_buffer* b = memory::buffer_of(context::cell_of(global)->w2);
    uint32_t globals = uint32_t(b->used_bytes() / sizeof(cell));
    const cell* values = reinterpret_cast<const cell*>(b->head);
    // cells::identical on two 64-bit halves: the type and w1, then w2 and w3. A global word's
    // first half is its type and the global context, tested at once.
    constexpr uint64_t TYPE_AND_W1 = 0xffffffff00000000u | CELL_TYPE_MASK;
    const uint64_t global_word = uint64_t(global) << 32 | T_word;
    for (const cell *w = p.at, *end = p.at + p.n; w < end; w += 2) {
        uint64_t h, a[2], e[2];
        std::memcpy(&h, w, sizeof h);
        const cell* v;
        if (((h & TYPE_AND_W1) == global_word) & (w->w3 < globals)) [[likely]]
            v = values + w->w3;
        else if (!(v = guard_value(w)))
            return false;
        std::memcpy(a, v, sizeof a);
        std::memcpy(e, w + 1, sizeof e);
        if (((a[0] ^ e[0]) & TYPE_AND_W1) | (a[1] ^ e[1])) return false;
    }
    return true;
}

// Whether the scan ends the options at word [w] (at [pos] of [spec], [len] cells) without
// reading it as a keyword: a style of [css] or [styles], or a word that neither starts an
// actor nor stands for a value the scan takes ([style] then tells which). False when the
// general scan is to decide.
bool ends_at_word(const cell* w, const cell* spec, uint32_t pos, uint32_t len, const cell* css,
                  const cell* styles, bool& style) {
    if (is_keyword(symbol::resolve(w->w2))) return false;
    cell two = integer::make_value(2), css_at = *css, word = *w;
    const cell* found;
    style = block::detail::locate(&css_at, &word, nullptr, false, false, false, &two, false,
                                  false, false)
                .found ||
            ((found = map::get(styles, &word, 0)) && logic::is_true(found, false));
    if (style) return true;
    // An event name followed by a block or get-word is an actor.
    const cell* after = pos + 1 < len ? block::cells_of(spec->w2) + pos + 1 : nullptr;
    if (after && (after->type() == T_block || after->type() == T_get_word)) return false;
    const cell* view = object_field(system_g.in(context::global()), view_f);
    const cell* evt = object_field(view, evt_names_f);
    if (!evt || !typeset::has(typeset::standard::any_list, evt->type())) return false;
    // What pre-load makes of the word: its value, or the word when getting it fails.
    bool raises;
    const cell* v = word_value(w, raises);
    if (raises) return true; // a word: not an option
    if (!v) return false;
    switch (v->type()) {
    case T_issue: case T_file: case T_url: // pre-load reads these further
    case T_pair: case T_point2d: case T_string: case T_logic: case T_date: case T_percent:
    case T_image: case T_tuple: case T_integer: case T_block: case T_get_word: case T_char_:
        return false;
    default:
        return true;
    }
}

} // namespace

void plain_scan() {
    static uint32_t made = ~0u;
    make_names_once(made, names, keywords, size_x_f, data_f, image_f, font_f, para_f, actors_f,
                    flags_f, text_f, system_g, view_f, evt_names_f);
    const cell* face = stack::arg(0);
    const cell* opts = stack::arg(1);
    const cell* spec = stack::arg(3);
    const cell* styles = stack::arg(5);
    uint32_t len = uint32_t(series::length(spec->w2));
    bool no_skip = logic::is_true(stack::arg(6), false);
    uint32_t pos = spec->w1 + (no_skip ? 0 : 1);
    // The locals given the answer (nothing below moves the stack's cells).
    cell* p_slot = local_slot(stack::arg(9), 0);
    cell* spec_slot = local_slot(stack::arg(9), 1);
    if (!p_slot || !spec_slot) {
        *stack::arg(0) = logic::make_value(false);
        return;
    }
    bool ok = routine_registry::standins_on() && spec->w1 < len && styles->type() == T_map &&
              opts->type() == T_object && object::on_set_of(opts) == 0 &&
              text_f.in(opts->w1) && guards_hold(stack::arg(7));
    // The value that ends the options, at [pos]: none at the tail, a second string or a word.
    // The general scan calls the words of the second guards only when that is no style.
    const cell* text = nullptr;
    bool style_end = false;
    for (; ok && pos < len; pos++) {
        const cell* v = block::cells_of(spec->w2) + pos;
        if (v->type() == T_string && !text) {
            text = v;
            continue;
        }
        ok = v->type() == T_string ||
             (v->type() == T_word &&
              ends_at_word(v, spec, pos, len, stack::arg(4), styles, style_end));
        break;
    }
    ok = ok && (style_end || guards_hold(stack::arg(8)));
    // The options as the scan leaves them: all none but the text, each field marked changed,
    // as `set opts none` and the text's set-path leave them (opts has no hooks). None of the
    // option fields that plain_after_scan reads is then anything but none. Should the steps
    // after the scan find work, the general code clears and scans again to the same state.
    ok = ok && pos > 0 && style_plain(face, stack::arg(2)) &&
         size_x_f.in(opts->w1) && data_f.in(opts->w1) && image_f.in(opts->w1) &&
         font_f.in(opts->w1) && para_f.in(opts->w1) && actors_f.in(opts->w1) &&
         flags_f.in(opts->w1);
    if (ok) {
        node_id ctx = opts->w1;
        cell* values = context::value_at(ctx, 0);
        cell* words = context::word_at(ctx, 0);
        for (uint32_t i = 0, n = context::word_count(ctx); i < n; i++) {
            values[i] = none_value;
            words[i].header |= WORD_CHANGED;
        }
        if (text) *const_cast<cell*>(text_f.in(ctx)) = *text;
    }
    cell end = logic::make_value(false);
    if (ok) {
        end = *spec;
        end.w1 = pos - 1;
        *spec_slot = end;
    }
    *p_slot = end;
    *stack::arg(0) = end;
}

// }==

// {== The size of a face after its options

namespace {

enum { SIZE, DATA, FONT, TAB_PANEL, METRICS, PADDINGS, MARGINS, SIZE_NAMES };
constexpr const char* SIZE_NAME_TEXTS[SIZE_NAMES] = {"size",    "data",     "font",   "tab-panel",
                                                     "metrics", "paddings", "margins"};
symbol_set<SIZE_NAMES> size_names(SIZE_NAME_TEXTS);
slot_cache metrics_f("metrics"), paddings_f("paddings"), margins_f("margins");

// A whole number in the range of a pair's coordinate.
bool coordinate(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

// Whether field [i] of [face] is named [name] (of size_names) and reads as a plain value.
bool plain_face_field(const cell* face, uint32_t i, uint32_t name) {
    return symbol::resolve(context::word_at(face->w1, i)->w2) == size_names.ids[name] &&
           !acts(tui::field(face, i));
}

// The value of [key] in map [m], or null; an empty map (margins mostly are) is not hashed.
const cell* map_value(const cell* m, const cell* key) {
    return map::size(m) ? map::get(m, key, 0) : nullptr;
}

// The size fetch-options' last steps give [face] (see plain_size); false when the Zyl code is
// to decide, true when the size stays.
cell size_after(const cell* face, const cell* opts, const cell* words, bool user_size,
                bool styling, const cell* containers, const cell* platform_fn) {
    const cell* size_x = size_x_f.in(opts->w1);
    const cell* metrics = object_field(object_field(system_g.in(context::global()), view_f),
                                       metrics_f);
    const cell* paddings = object_field(metrics, paddings_f);
    const cell* margins = object_field(metrics, margins_f);
    bool plain = tui::is_face(face) && plain_field(face, tui::F_TYPE, names.ids[TYPE]) &&
                 tui::field(face, tui::F_TYPE)->type() == T_word && size_x && !acts(size_x) &&
                 !logic::is_true(size_x, false) && words->type() != T_block && paddings &&
                 paddings->type() == T_map && margins && margins->type() == T_map &&
                 (styling || (plain_field(face, tui::F_ACTORS, names.ids[ACTORS]) &&
                              tui::field(face, tui::F_ACTORS)->type() != T_block));
    if (!plain) return logic::make_value(false);
    cell type = *tui::field(face, tui::F_TYPE);
    if (symbol::resolve(type.w2) == size_names.ids[TAB_PANEL]) return logic::make_value(false);
    if (!styling) {
        const cell* m = map_value(margins, &type);
        if (m && logic::is_true(m, false)) return logic::make_value(false);
    }
    // The padding of the type: a block of two pairs, each summed.
    int64_t pad_x = 0, pad_y = 0;
    const cell* p = map_value(paddings, &type);
    if (p && logic::is_true(p, false)) {
        items pp = p->type() == T_block ? items_of(p) : items{nullptr, 0};
        if (pp.n < 2 || pp.at[0].type() != T_pair || pp.at[1].type() != T_pair)
            return logic::make_value(false);
        pad_x = int64_t(pair::get_x(pp.at)) + pair::get_y(pp.at);
        pad_y = int64_t(pair::get_x(pp.at + 1)) + pair::get_y(pp.at + 1);
        if (!coordinate(pad_x) || !coordinate(pad_y)) return logic::make_value(false);
    }
    if (user_size) return logic::make_value(true);
    if (!plain_face_field(face, tui::F_SIZE, SIZE)) return logic::make_value(false);
    // A copy: measuring the text below may allocate.
    cell size = *tui::field(face, tui::F_SIZE);
    int64_t sx = 0, sy = 0;
    if (size.type() == T_pair) {
        sx = pair::get_x(&size);
        sy = pair::get_y(&size);
    } else if (logic::is_true(&size, false)) {
        return logic::make_value(false);
    }
    int64_t min_x = sx, min_y = sy;
    if (word_position(containers, &type, symbol::resolve(type.w2)) < 0) {
        // Measured when the face has a text, series data or a font, as calc-size does it.
        if (!plain_field(face, tui::F_TEXT, names.ids[TEXT])) return logic::make_value(false);
        bool measured = logic::is_true(tui::field(face, tui::F_TEXT), false);
        if (!measured) {
            if (symbol::resolve(context::word_at(face->w1, tui::F_DATA)->w2) !=
                    size_names.ids[DATA] ||
                tui::field(face, tui::F_DATA)->type() == T_unset ||
                !plain_face_field(face, tui::F_FONT, FONT))
                return logic::make_value(false);
            // series? reads the global series! at each call, and so does this.
            const cell* ts = context::get_value(&predicates::typeset_words[predicates::TS_SERIES]);
            measured = (ts->type() == T_typeset &&
                        typeset::has(ts, tui::field(face, tui::F_DATA)->type())) ||
                       logic::is_true(tui::field(face, tui::F_FONT), false);
        }
        if (measured) {
            // calc-size and the global size-text are guarded: their start-up values.
            const cell* size_text = size_text_g.in(context::global());
            int32_t cx, cy;
            if (!size_text || !text_cells_of(face, size_text, platform_fn, cx, cy))
                return logic::make_value(false);
            min_x = cx;
            min_y = cy;
        }
        min_x += pad_x;
        min_y += pad_y;
        if (!coordinate(min_x) || !coordinate(min_y)) return logic::make_value(false);
    }
    int32_t nx = int32_t(std::max(sx, min_x)), ny = int32_t(std::max(sy, min_y));
    if (size.type() == T_pair && pair::get_x(&size) == nx && pair::get_y(&size) == ny)
        return logic::make_value(true);
    return pair::make_value(nx, ny);
}

} // namespace

void plain_size() {
    static uint32_t made = ~0u;
    make_names_once(made, names, size_names, size_x_f, system_g, view_f, metrics_f, paddings_f,
                    margins_f, size_text_g, platform_f, size_text_f);
    const cell* opts = stack::arg(1);
    bool idle = routine_registry::standins_on() && opts->type() == T_object &&
                !logic::is_true(stack::arg(4), false) && !logic::is_true(stack::arg(6), false) &&
                stack::arg(7)->type() == T_block && guards_hold(stack::arg(9));
    cell size = idle ? size_after(stack::arg(0), opts, stack::arg(2),
                                  logic::is_true(stack::arg(3), false),
                                  logic::is_true(stack::arg(5), false), stack::arg(7),
                                  stack::arg(8))
                     : logic::make_value(false);
    cell* new_slot = local_slot(stack::arg(10), 0);
    if (new_slot) *new_slot = size;
    *stack::arg(0) = new_slot ? size : logic::make_value(false);
}

// }==

void walk_key() {
    cell* word = stack::arg(1);
    const cell* cursor = context::get_value(word);
    if (cursor->type() == T_pair &&
        (stack::arg(2)->type() == T_point2d || stack::arg(3)->type() == T_float_)) {
        cell point = point2D::make_value(float(pair::get_x(cursor)), float(pair::get_y(cursor)));
        context::set_value(word, &point);
    }
    if (stack::arg(0)->type() != T_word) *stack::arg(0) = none_value;
}

void style_init() {
    static uint32_t made = ~0u;
    make_names_once(made, names);
    cell* style = stack::arg(0);
    cell init = none_value;
    if (!logic::is_true(stack::arg(1), false)) {
        cell key = word::make_value(T_word, 0, names.ids[INIT], 0);
        const style_facts* f = style->type() == T_block ? noted_facts(style) : nullptr;
        if (f)
            init = f->init;
        else if (style->type() == T_block)
            init = select_word(style, names.ids[INIT]);
        else
            init = *actions::select_typed(style, &key, nullptr, false, false, false, false, nullptr,
                                          nullptr, false, false);
    }
    *stack::arg(0) = init.type() == T_block ? init : none_value;
}

namespace {

// The metrics layout reads for a face's type, their places kept between calls.
slot_cache def_heights_f("def-heights"), fixed_heights_f("fixed-heights"), colors_f("colors");

// Whether `select system/view/metrics/<name> face/type` would read only plain values and give
// none or false, the face's type being a word and the metric a map ([name] a word of any kind).
bool metric_idle(const cell* face, const cell* name) {
    const cell* metrics = object_field(object_field(system_g.in(context::global()), view_f),
                                       metrics_f);
    if (!metrics || metrics->type() != T_object || !word::any_word_type_q(name->type()))
        return false;
    uint32_t s = symbol::resolve(name->w2);
    const cell* map = nullptr;
    if (s == def_heights_f.name.id) map = def_heights_f.in(metrics->w1);
    else if (s == fixed_heights_f.name.id) map = fixed_heights_f.in(metrics->w1);
    else if (s == colors_f.name.id) map = colors_f.in(metrics->w1);
    else {
        int32_t i = context::find_word(metrics->w1, name->w2, true);
        map = i >= 0 ? context::value_at(metrics->w1, uint32_t(i)) : nullptr;
    }
    // Idle: every value the path reads is plain, and the face's type (a word) selects nothing.
    if (!map || map->type() != T_map || !tui::is_face(face) ||
        !plain_field(face, tui::F_TYPE, names.ids[TYPE]) ||
        tui::field(face, tui::F_TYPE)->type() != T_word)
        return false;
    if (map::size(map) == 0) return true;
    const cell* v = map::get(map, tui::field(face, tui::F_TYPE), 0);
    return !v || !logic::is_true(v, false);
}

} // namespace

void metric_busy() {
    static uint32_t made = ~0u;
    make_names_once(made, names, system_g, view_f, metrics_f, def_heights_f, fixed_heights_f,
                    colors_f);
    *stack::arg(0) = logic::make_value(!metric_idle(stack::arg(0), stack::arg(1)));
}

void colors_idle() {
    static uint32_t made = ~0u;
    make_names_once(made, names, system_g, view_f, metrics_f, def_heights_f, fixed_heights_f,
                    colors_f);
    const cell* face = stack::arg(0);
    const cell* panel = stack::arg(1);
    // The reads before the metric's would each read a plain value.
    bool idle = routine_registry::standins_on() && tui::is_face(face) && tui::is_face(panel) &&
                plain_field(face, tui::F_COLOR, names.ids[COLOR]) &&
                plain_field(panel, tui::F_TYPE, names.ids[TYPE]);
    if (idle) {
        cell key = word::make_value(T_word, 0, colors_f.name.id, 0);
        idle = metric_idle(face, &key);
    }
    *stack::arg(0) = logic::make_value(idle);
}

void options_row() {
    // The values first: making the block may move the stack's cells.
    cell values[5] = {*stack::arg(1), *stack::arg(2), none_value, none_value, none_value};
    cell tmpl = *stack::arg(0);
    cell* row = block::push_new(10);
    uint32_t n = std::min(items_of(&tmpl).n, 10u);
    // The template's cells in one copy, then the values over every second one.
    block::append_part(row, &tmpl, tmpl.w1 + n);
    cell* at = block::cells_of(row->w2);
    for (uint32_t i = 1; i < n; i += 2) at[i] = values[i / 2];
    *stack::arg(0) = *row;
    stack::pop(1);
}

namespace {

// The words of layout's walk that are no style.
constexpr const char* WALK_WORDS[] = {"below", "across", "space",  "origin", "at",
                                      "pad",   "do",     "return", "react",  "style"};
symbol_set<std::size(WALK_WORDS)> walk_words(WALK_WORDS);
slot_cache styles_f("styles");

// Whether layout finds the style entry of [word] by its plain steps: [css] empty from its
// index, the styles of [vid] a map holding a block for the word, whose template is a block
// whose type is a word or lit-word other than window and which holds no word spelt actors.
// Then the entry and its template are in [entry] and [tmpl].
bool plain_style(const cell* word, const cell* css, const cell* vid, cell& entry, cell& tmpl) {
    const cell* styles = object_field(vid, styles_f);
    const cell* found = css->type() == T_block && items_of(css).n == 0 && styles &&
                                styles->type() == T_map
                            ? map::get(styles, word, 0)
                            : nullptr;
    if (!found || found->type() != T_block) return false;
    entry = *found;
    if (const style_facts* f = noted_facts(&entry)) {
        tmpl = f->tmpl;
        return f->plain_tmpl;
    }
    tmpl = select_word(&entry, names.ids[TEMPLATE]);
    return plain_template(&tmpl);
}

} // namespace

void step_steps() {
    static uint32_t made = ~0u;
    make_names_once(made, names, walk_words, styles_f);
    const cell* value = stack::arg(0);
    cell entry = none_value, tmpl = none_value;
    cell* slots[3] = {}; // name style tmpl
    bool plain = value->type() == T_word && routine_registry::standins_on() &&
                 !logic::is_true(stack::arg(1), false) &&
                 !walk_words.has(symbol::resolve(value->w2)) &&
                 plain_style(value, stack::arg(2), stack::arg(3), entry, tmpl);
    for (uint32_t i = 0; plain && i < 3; i++) {
        cell* w = stack::arg(4 + i);
        plain = w->type() == T_word && (slots[i] = context::plain_set_slot(w, w->w1)) != nullptr;
    }
    if (plain) {
        *slots[0] = none_value;
        *slots[1] = entry;
        *slots[2] = tmpl;
    }
    *stack::arg(0) = *stack::arg(plain ? 7 : 8);
}

namespace {

// Coordinate [axis] ([x]: 0, else 1) of pair [p].
int64_t along(const cell* p, int axis) { return axis == 0 ? pair::get_x(p) : pair::get_y(p); }

// The axis a word x or y names: 0 or 1; -1 for any other value.
int axis_of(const cell* w) {
    if (w->type() != T_word) return -1;
    uint32_t s = symbol::resolve(w->w2);
    return s == names.ids[X] ? 0 : s == names.ids[Y] ? 1 : -1;
}

} // namespace

void place_steps() {
    static uint32_t made = ~0u;
    make_names_once(made, names);
    const cell* face = stack::arg(0);
    cell* words[3] = {stack::arg(1), stack::arg(2), stack::arg(3)}; // cursor max-sz off
    const cell* origin = stack::arg(4);
    const cell* spacing = stack::arg(5);
    int axis = axis_of(stack::arg(6)), anti = axis_of(stack::arg(7));
    cell* slots[3] = {};
    bool plain = routine_registry::standins_on() && !logic::is_true(stack::arg(8), false) &&
                 !logic::is_true(stack::arg(9), false) && axis >= 0 && anti >= 0 && axis != anti &&
                 origin->type() == T_pair && spacing->type() == T_pair && tui::is_face(face) &&
                 plain_field(face, tui::F_SIZE, names.ids[SIZE_F]) &&
                 tui::field(face, tui::F_SIZE)->type() == T_pair;
    for (int i = 0; plain && i < 3; i++) {
        plain = words[i]->type() == T_word &&
                (slots[i] = context::plain_set_slot(words[i], words[i]->w1)) != nullptr;
    }
    plain = plain && slots[0]->type() == T_pair && slots[1]->type() == T_integer;
    int64_t c[2] = {}, m = 0;
    if (plain) {
        const cell* size = tui::field(face, tui::F_SIZE);
        c[0] = pair::get_x(slots[0]);
        c[1] = pair::get_y(slots[0]);
        m = integer::get(slots[1]);
        // The spacing before a face that is not the first of its row.
        if (m > 0 && c[axis] != along(origin, axis)) c[axis] += along(spacing, axis);
        m = std::max(m, along(size, anti));
        c[axis] += along(size, axis);
        plain = coordinate(c[axis]) && coordinate(c[axis] - along(size, axis));
    }
    if (!plain) {
        *stack::arg(0) = *stack::arg(11);
        return;
    }
    // The face's offset is the cursor before it moves past the face.
    int64_t o[2] = {c[0], c[1]};
    o[axis] -= along(tui::field(face, tui::F_SIZE), axis);
    *slots[0] = pair::make_value(int32_t(c[0]), int32_t(c[1]));
    *slots[1] = integer::make_value(int32_t(m));
    *slots[2] = pair::make_value(int32_t(o[0]), int32_t(o[1]));
    *stack::arg(0) = *stack::arg(10);
}

namespace {

slot_cache rip_metrics_fn("metrics?"), rip_system("system"), rip_view("view"),
    rip_metrics("metrics"), rip_margins("margins");

// Whether align-faces, aligning the faces of [pane] from its index to [align], would move none
// of them (see row_in_place); the caller has made the names.
bool row_stays(const cell* pane, const cell* metrics_fn, const cell* align) {
    items faces = items_of(pane);
    bool same = routine_registry::standins_on();
    if (same && faces.n > 0) {
        // Aligned to its start, with no margins to take off.
        uint32_t a = align->type() == T_word ? symbol::resolve(align->w2) : 0;
        const cell* margins = object_field(
            object_field(object_field(rip_system.in(context::global()), rip_view), rip_metrics),
            rip_margins);
        same = (a == names.ids[TOP] || a == names.ids[LEFT]) &&
               global_is(rip_metrics_fn, metrics_fn) && margins && margins->type() == T_map &&
               map::size(margins) == 0;
    }
    // Nothing below allocates: the pane's cells stay where they are.
    for (uint32_t i = 0; same && i < faces.n; i++) {
        const cell* face = faces.at + i;
        same = tui::is_face(face) && plain_field(face, tui::F_OPTIONS, names.ids[OPTIONS]);
        if (!same) break;
        const cell* opts = tui::field(face, tui::F_OPTIONS);
        // A face placed at its own offset is left out of the row; another reads its type.
        cell placed =
            opts->type() == T_block ? select_word(opts, names.ids[AT_OFFSET]) : none_value;
        if (logic::is_true(&placed, false)) continue;
        same = plain_field(face, tui::F_TYPE, names.ids[TYPE]);
    }
    return same;
}

} // namespace

void row_in_place() {
    static uint32_t made = ~0u;
    make_names_once(made, names, rip_metrics_fn, rip_system, rip_view, rip_metrics, rip_margins);
    *stack::arg(0) =
        logic::make_value(row_stays(stack::arg(0), stack::arg(1), stack::arg(2)));
}

namespace {

// The words of row_end's block, in their order there.
enum {
    R_CURSOR, R_BOUND, R_MAX_SZ, R_BEGIN, R_NXT, R_ALIGN, R_SPEC, R_P, R_LIST, R_ORIGIN,
    R_SPACING, R_AXIS, R_ANTI, R_DIRECTION, R_BELOW, R_VID, ROW_WORDS
};
constexpr const char* ROW_NAMES[] = {"left", "center", "right", "top", "middle", "bottom",
                                     "return"};
enum { A_LEFT, A_CENTER, A_RIGHT, A_TOP, A_MIDDLE, A_BOTTOM, A_RETURN };
symbol_set<std::size(ROW_NAMES)> row_names(ROW_NAMES);
slot_cache debug_f("debug?"), align_faces_f("align-faces"), row_in_place_f("row-in-place");

} // namespace

void row_end() {
    static uint32_t made = ~0u;
    make_names_once(made, names, row_names, debug_f, align_faces_f, row_in_place_f, rip_metrics_fn,
                    rip_system, rip_view, rip_metrics, rip_margins);
    // The words' slots in the running walk; nothing below allocates, so they stay put.
    cell* s[ROW_WORDS] = {};
    items w = items_of(stack::arg(0));
    bool plain = routine_registry::standins_on() && w.n == ROW_WORDS;
    for (uint32_t i = 0; plain && i < ROW_WORDS; i++) {
        const cell* word = w.at + i;
        plain = word->type() == T_word && (s[i] = context::plain_set_slot(word, word->w1));
    }
    int ax = plain ? axis_of(s[R_AXIS]) : -1, an = plain ? axis_of(s[R_ANTI]) : -1;
    plain = plain && ax >= 0 && an >= 0 && ax != an && s[R_CURSOR]->type() == T_pair &&
            s[R_BOUND]->type() == T_pair && s[R_ORIGIN]->type() == T_pair &&
            s[R_SPACING]->type() == T_pair && s[R_MAX_SZ]->type() == T_integer &&
            s[R_BEGIN]->type() == T_block && s[R_LIST]->type() == T_block &&
            s[R_SPEC]->type() == T_block && s[R_ALIGN]->type() == T_word &&
            s[R_DIRECTION]->type() == T_word;
    // No debug lines, and align-faces and the row-in-place it asks first the ones made at
    // start-up (with the metrics? then), which leave the row as it is.
    items stock = items_of(stack::arg(1));
    const cell* debug = plain ? object_field(s[R_VID], debug_f) : nullptr;
    const cell* align_faces = plain ? object_field(s[R_VID], align_faces_f) : nullptr;
    const cell* in_place = plain ? object_field(s[R_VID], row_in_place_f) : nullptr;
    plain = debug && !acts(debug) && !logic::is_true(debug, false) && align_faces && in_place &&
            stock.n == 3 && is_function(stock.at) && cells::identical(align_faces, stock.at) &&
            is_function(stock.at + 1) && cells::identical(in_place, stock.at + 1) &&
            row_stays(s[R_BEGIN], stock.at + 2, s[R_ALIGN]);
    if (!plain) {
        *stack::arg(0) = *stack::arg(3);
        return;
    }
    // The reset's steps on whole numbers: each sum must stay a whole number of a pair.
    int64_t c[2] = {along(s[R_CURSOR], 0), along(s[R_CURSOR], 1)};
    int64_t b[2] = {std::max(along(s[R_BOUND], 0), c[0]), std::max(along(s[R_BOUND], 1), c[1])};
    int64_t m = integer::get(s[R_MAX_SZ]);
    if (m == 0) {
        m = along(s[R_SPACING], an);
        c[an] += m;
        plain = coordinate(c[an]);
    }
    int64_t reach = c[an] + m;
    int64_t p = std::max(b[an], reach);
    int64_t next_anti = along(s[R_SPACING], an) + p;
    plain = plain && coordinate(reach) && coordinate(next_anti);
    // The alignment word that may follow: the word after the spec's position.
    const cell* spec = s[R_SPEC];
    uint32_t total = uint32_t(series::length(spec->w2));
    uint32_t at = std::min(spec->w1, total);
    cell nxt = at + 1 < total ? block::cells_of(spec->w2)[at + 1] : none_value;
    bool aligns = false;
    if (nxt.type() == T_word) {
        uint32_t a = symbol::resolve(nxt.w2);
        const uint32_t* r = row_names.ids;
        aligns = logic::is_true(s[R_BELOW], false)
                     ? a == r[A_LEFT] || a == r[A_CENTER] || a == r[A_RIGHT]
                     : a == r[A_TOP] || a == r[A_MIDDLE] || a == r[A_BOTTOM];
    }
    // Else the alignment stays only when the spec is at the word return.
    const cell* first = at < total ? block::cells_of(spec->w2) + at : nullptr;
    plain = plain && (aligns || (first && first->type() == T_word &&
                                 symbol::resolve(first->w2) == row_names.ids[A_RETURN]));
    if (!plain) {
        *stack::arg(0) = *stack::arg(3);
        return;
    }
    c[ax] = along(s[R_ORIGIN], ax);
    c[an] = next_anti;
    *s[R_CURSOR] = pair::make_value(int32_t(c[0]), int32_t(c[1]));
    *s[R_BOUND] = pair::make_value(int32_t(b[0]), int32_t(b[1]));
    *s[R_MAX_SZ] = integer::make_value(0);
    cell begin = *s[R_LIST];
    begin.w1 = uint32_t(series::length(begin.w2));
    *s[R_BEGIN] = begin;
    *s[R_NXT] = nxt;
    if (aligns) {
        *s[R_ALIGN] = nxt;
        s[R_SPEC]->w1 = at + 1;
    }
    *s[R_P] = integer::make_value(int32_t(p));
    *stack::arg(0) = *stack::arg(2);
}

} // namespace zyl::gui::routines
