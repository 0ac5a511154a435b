// gui/layout_routines.cpp: the layout dialect's checks that let its Zyl code skip work that
// would change nothing.
#include "gui/layout_routines.h"

#include <cmath>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/map.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"
#include "gui/terminal/text_measure.h"
#include "library/routine_registry.h"

namespace zyl::gui::routines {

namespace {

// The names the checks read, made before any cell's address is taken (making may allocate).
enum {
    TYPE, TEXT, ACTORS, STYLED, TEMPLATE, OPTIONS, AT_OFFSET,
    TEXT_LIST, DROP_LIST, DROP_DOWN, AREA, RICH_TEXT, NAME_COUNT
};
constexpr const char* NAMES[NAME_COUNT] = {
    "type", "text", "actors", "styled", "template", "options", "at-offset",
    "text-list", "drop-list", "drop-down", "area", "rich-text"};
symbol_set<NAME_COUNT> names(NAMES);

// Whether [obj] is a face whose field [i] is named [name] and reads as a plain value.
bool plain_field(const cell* obj, uint32_t i, uint32_t name) {
    return symbol::resolve(context::word_at(obj->w1, i)->w2) == name &&
           !acts(tui::field(obj, i));
}

// What `select blk 'word` gives, for the symbol [name]: select's own search, which also takes
// a refinement spelled so (a refinement equals the word of its name).
cell select_word(const cell* blk, uint32_t name) {
    cell b = *blk, key = word::make_value(T_word, 0, name, 0);
    return *block::select(&b, &key, nullptr, false, false, false, false, nullptr, nullptr, false,
                          false);
}

// A whole number of cells up from [f], in [out]; false when out of range.
bool cells_up(double f, int32_t& out) {
    double c = std::ceil(f);
    if (!(c >= -2147483648.0 && c <= 2147483647.0)) return false;
    out = int32_t(c);
    return true;
}

} // namespace

void text_cells() {
    static slot_cache size_text("size-text"), system_sym("system"), view_sym("view"),
        platform_sym("platform"), size_text_field("size-text");
    make_names(names, size_text, system_sym, view_sym, platform_sym, size_text_field);
    const cell* face = stack::arg(0);
    const cell* platform =
        object_field(object_field(system_sym.in(context::global()), view_sym), platform_sym);
    const cell* measure = object_field(platform, size_text_field);
    bool plain = tui::is_face(face) && plain_field(face, tui::F_TYPE, names[TYPE]) &&
                 tui::field(face, tui::F_TYPE)->type() == T_word &&
                 symbol::resolve(context::word_at(face->w1, tui::F_TEXT)->w2) == names[TEXT] &&
                 tui::field(face, tui::F_TEXT)->type() == T_string &&
                 global_is(size_text, stack::arg(1)) && measure &&
                 cells::identical(measure, stack::arg(2));
    // The types whose size the general code measures otherwise.
    uint32_t t = plain ? symbol::resolve(tui::field(face, tui::F_TYPE)->w2) : 0;
    for (uint32_t o = TEXT_LIST; o < NAME_COUNT; o++) plain = plain && t != names[o];
    plain = plain && routine_registry::standins_on();
    cell size = none_value;
    int32_t x = 0, y = 0;
    if (plain) {
        cell str = *tui::field(face, tui::F_TEXT);
        tui::get_text_size(&str, &size);
        plain = size.type() == T_point2d && cells_up(point::get(&size, 0), x) &&
                cells_up(point::get(&size, 1), y);
    }
    *stack::arg(0) = plain ? pair::make_value(x, y) : logic::make_value(false);
}

void options_plain() {
    static slot_cache size_x("size-x"), data("data"), image("image"), font("font"), para("para"),
        actors("actors"), flags("flags");
    make_names(names, size_x, data, image, font, para, actors, flags);
    const cell* face = stack::arg(0);
    const cell* opts = stack::arg(1);
    const cell* style = stack::arg(2);
    const cell* read[7];
    slot_cache* fields[7] = {&size_x, &data, &image, &font, &para, &actors, &flags};
    bool plain = opts->type() == T_object;
    for (int i = 0; plain && i < 7; i++) {
        read[i] = fields[i]->in(opts->w1);
        plain = read[i] && !acts(read[i]);
    }
    cell tmpl = plain ? select_word(style, names[TEMPLATE]) : none_value;
    plain = plain && tui::is_face(face) && plain_field(face, tui::F_TYPE, names[TYPE]) &&
            plain_field(face, tui::F_ACTORS, names[ACTORS]) &&
            tui::field(face, tui::F_ACTORS)->type() != T_block &&
            select_word(style, names[STYLED]).type() != T_block && tmpl.type() == T_block &&
            select_word(&tmpl, names[ACTORS]).type() != T_block;
    // No image or block for data, no image, no font, para or flags.
    plain = plain && read[1]->type() != T_image && read[1]->type() != T_block &&
            read[2]->type() != T_image && !logic::is_true(read[3], false) &&
            !logic::is_true(read[4], false) && !logic::is_true(read[6], false) &&
            routine_registry::standins_on();
    *stack::arg(0) = logic::make_value(plain);
}

void row_in_place() {
    static slot_cache metrics_fn("metrics?"), system_sym("system"), view_sym("view"),
        metrics_sym("metrics"), margins_sym("margins");
    make_names(names, metrics_fn, system_sym, view_sym, metrics_sym, margins_sym);
    const cell* pane = stack::arg(0);
    const cell* margins = object_field(
        object_field(object_field(system_sym.in(context::global()), view_sym), metrics_sym),
        margins_sym);
    bool same = routine_registry::standins_on() && global_is(metrics_fn, stack::arg(1)) &&
                margins && margins->type() == T_map &&
                map::size(margins) == 0;
    uint32_t len = block::rs_length_q(pane);
    for (uint32_t i = 0; same && i < len; i++) {
        const cell* face = block::rs_abs_at(pane, pane->w1 + i);
        same = tui::is_face(face) && plain_field(face, tui::F_OPTIONS, names[OPTIONS]);
        if (!same) break;
        const cell* opts = tui::field(face, tui::F_OPTIONS);
        // A face placed at its own offset is left out of the row; another reads its type.
        cell placed = opts->type() == T_block ? select_word(opts, names[AT_OFFSET]) : none_value;
        if (logic::is_true(&placed, false)) continue;
        same = plain_field(face, tui::F_TYPE, names[TYPE]);
    }
    *stack::arg(0) = logic::make_value(same);
}

} // namespace zyl::gui::routines
