// gui/layout_routines.cpp: the layout dialect's checks that let its Zyl code skip work that
// would change nothing.
#include "gui/layout_routines.h"

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/map.h"
#include "datatypes/typeset.h"
#include "eval/stack.h"
#include "gui/slot_cache.h"
#include "gui/terminal/face.h"

namespace zyl::gui::routines {

namespace {

// Whether reading a field holding [v] by its path would do more than give it: fail on an
// unset value, or call a function.
bool acts(const cell* v) {
    return v->type() == T_unset || typeset::has(typeset::standard::any_function, v->type());
}

bool is_any_word(uint8_t t) {
    return t == T_word || t == T_set_word || t == T_get_word || t == T_lit_word ||
           t == T_refinement;
}

// Whether [obj] is a face whose field [i] is named [name] and reads as a plain value.
bool plain_field(const cell* obj, uint32_t i, uint32_t name) {
    return symbol::resolve(context::word_at(obj->w1, i)->w2) == name &&
           !acts(tui::field(obj, i));
}

// What `select blk 'word` gives, for the canonical symbol [name]: the value after the first
// word of any kind spelled so, none when there is none.
const cell* select_word(const cell* blk, uint32_t name) {
    uint32_t len = block::rs_length_q(blk);
    for (uint32_t i = 0; i < len; i++) {
        const cell* c = block::rs_abs_at(blk, blk->w1 + i);
        if (is_any_word(c->type()) && symbol::resolve(c->w2) == name)
            return i + 1 < len ? block::rs_abs_at(blk, blk->w1 + i + 1) : &none_value;
    }
    return &none_value;
}

} // namespace

void row_in_place() {
    static slot_cache metrics_fn("metrics?"), system_sym("system"), view_sym("view"),
        metrics_sym("metrics"), margins_sym("margins");
    static const uint32_t options = symbol::resolve(symbol::make("options"));
    static const uint32_t type = symbol::resolve(symbol::make("type"));
    static const uint32_t at_offset = symbol::resolve(symbol::make("at-offset"));
    const cell* pane = stack::arg(0);
    const cell* margins = object_field(
        object_field(object_field(system_sym.in(context::global()), view_sym), metrics_sym),
        margins_sym);
    bool same = global_is(metrics_fn, stack::arg(1)) && margins && margins->type() == T_map &&
                map::size(margins) == 0;
    uint32_t len = block::rs_length_q(pane);
    for (uint32_t i = 0; same && i < len; i++) {
        const cell* face = block::rs_abs_at(pane, pane->w1 + i);
        same = tui::is_face(face) && plain_field(face, tui::F_OPTIONS, options);
        if (!same) break;
        const cell* opts = tui::field(face, tui::F_OPTIONS);
        // A face placed at its own offset is left out of the row; another reads its type.
        if (opts->type() == T_block && logic::is_true(select_word(opts, at_offset), false))
            continue;
        same = plain_field(face, tui::F_TYPE, type);
    }
    *stack::arg(0) = logic::make_value(same);
}

} // namespace zyl::gui::routines
