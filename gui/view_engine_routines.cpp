// gui/view_engine_routines.cpp: the view engine's walk over a pane, for its common faces.
//
// `show` calls nothing for a realised leaf with nothing pending: it lists the leaf among the
// changed faces when a field changed, and that is all. This routine does the same for a run of
// such leaves; any face it is not sure of is left to the language walk, which then reads it
// exactly as it always did.
#include "gui/view_engine_routines.h"

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/integer.h"
#include "datatypes/symbol.h"
#include "eval/stack.h"
#include "gui/terminal/face.h"

namespace zyl::gui::routines {

namespace {

using tui::field;
using tui::F_PANE;
using tui::F_STATE;
using tui::F_TYPE;

// Cell [i] of block [blk] counted from its index, or null past the tail (where a path gives none).
const cell* item(const cell* blk, uint32_t i) {
    return i < block::rs_length_q(blk) ? block::rs_abs_at(blk, blk->w1 + i) : nullptr;
}

enum class leaf { clean, changed, other };

// What the walk makes of [f]: a realised leaf with nothing pending, unchanged or changed, or
// a face it must look at itself. [window] and [screen] are the canonical symbols.
leaf classify(const cell* f, uint32_t class_id, uint32_t window, uint32_t screen) {
    if (f->type() != T_object || f->w2 != class_id || !tui::is_face(f)) return leaf::other;
    if (field(f, F_PANE)->type() != T_none) return leaf::other;
    const cell* st = field(f, F_STATE);
    if (st->type() != T_block) return leaf::other;
    const cell* handle = item(st, 0);
    if (!handle || handle->type() == T_unset || !logic::is_true(handle, false)) return leaf::other;
    const cell* pending = item(st, 2);
    if (pending && pending->type() != T_none &&
        (pending->type() != T_block || !block::rs_tail_q(pending)))
        return leaf::other;
    const cell* bits = item(st, 1);
    if (!bits || bits->type() != T_integer) return leaf::other;
    if (integer::get(bits) == 0) return leaf::clean;
    const cell* type = field(f, F_TYPE);
    if (type->type() != T_word) return leaf::other;
    uint32_t t = symbol::resolve(type->w2);
    return t == window || t == screen ? leaf::other : leaf::changed;
}

} // namespace

void pass_clean_leaves() {
    static const uint32_t window = symbol::resolve(symbol::make("window"));
    static const uint32_t screen = symbol::resolve(symbol::make("screen"));
    uint32_t class_id = static_cast<uint32_t>(integer::get(stack::arg(3)));
    int32_t n = integer::get(stack::arg(1));
    if (n < 0) n = 0;
    for (;; n++) {
        const cell* f = item(stack::arg(0), static_cast<uint32_t>(n));
        if (!f) {
            *stack::arg(0) = cell{T_none, 0, 0, 0};
            return;
        }
        leaf kind = classify(f, class_id, window, screen);
        if (kind == leaf::other) break;
        if (kind == leaf::changed) {
            cell face = *f; // the pane's buffer may move while the list grows
            block::append_value(stack::arg(2), &face);
        }
    }
    *stack::arg(0) = integer::make_value(n);
}

} // namespace zyl::gui::routines
