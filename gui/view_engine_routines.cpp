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

enum class kind { clean, changed, other };

struct names {
    uint32_t window, screen;
};

// Whether [f] is a realised face of class [class_id] with nothing pending; [bits] is then its
// changed bits (null when they are no integer).
bool realised_idle(const cell* f, uint32_t class_id, const cell*& bits) {
    if (f->type() != T_object || f->w2 != class_id || !tui::is_face(f)) return false;
    const cell* st = field(f, F_STATE);
    if (st->type() != T_block) return false;
    const cell* handle = item(st, 0);
    if (!handle || handle->type() == T_unset || !logic::is_true(handle, false)) return false;
    const cell* pending = item(st, 2);
    if (pending && pending->type() != T_none &&
        (pending->type() != T_block || !block::rs_tail_q(pending)))
        return false;
    bits = item(st, 1);
    if (bits && bits->type() != T_integer) bits = nullptr;
    return true;
}

// Whether the `type` of face [f] is a word other than window (and screen, with [no_screen]).
bool plain_type(const cell* f, const names& w, bool no_screen) {
    const cell* type = field(f, F_TYPE);
    if (type->type() != T_word) return false;
    uint32_t t = symbol::resolve(type->w2);
    return t != w.window && !(no_screen && t == w.screen);
}

// What the walk makes of the leaf [f]: realised with nothing pending, unchanged or changed, or
// a face it must look at itself.
kind leaf_kind(const cell* f, uint32_t class_id, const names& w) {
    const cell* bits = nullptr;
    if (!realised_idle(f, class_id, bits) || !bits) return kind::other;
    if (field(f, F_PANE)->type() != T_none) return kind::other;
    if (integer::get(bits) == 0) return kind::clean;
    return plain_type(f, w, true) ? kind::changed : kind::other;
}

// Whether [f] heads an entry of [known] (six values an entry).
bool noted(const cell* f, const cell* known) {
    for (uint32_t i = 0, n = block::rs_length_q(known); i < n; i += 6) {
        const cell* k = block::rs_abs_at(known, known->w1 + i);
        if (k->type() == T_object && k->w1 == f->w1) return true;
    }
    return false;
}

// Whether the walk's call of show for the group [f] would only list its changed leaves: an
// unchanged realised group (no window) with nothing pending, not noted, whose pane of at most
// seven faces holds such leaves alone.
bool idle_group(const cell* f, uint32_t class_id, const names& w, const cell* known) {
    const cell* bits = nullptr;
    if (!realised_idle(f, class_id, bits) || !bits || integer::get(bits) != 0) return false;
    const cell* pane = field(f, F_PANE);
    if (pane->type() != T_block || block::rs_length_q(pane) > 7) return false;
    if (!plain_type(f, w, false) || noted(f, known)) return false;
    for (uint32_t i = 0, n = block::rs_length_q(pane); i < n; i++)
        if (leaf_kind(block::rs_abs_at(pane, pane->w1 + i), class_id, w) == kind::other) return false;
    return true;
}

// Appends to [changed] the changed leaves of [group]'s pane, in order.
void list_changed_leaves(const cell* group, uint32_t class_id, const names& w, cell* changed) {
    for (uint32_t i = 0;; i++) {
        const cell* pane = field(group, F_PANE); // read again: the list's growth may move it
        if (i >= block::rs_length_q(pane)) return;
        cell leaf = *block::rs_abs_at(pane, pane->w1 + i);
        if (leaf_kind(&leaf, class_id, w) == kind::changed) block::append_value(changed, &leaf);
    }
}

} // namespace

void pass_clean_faces() {
    static const names w{symbol::resolve(symbol::make("window")), symbol::resolve(symbol::make("screen"))};
    uint32_t class_id = static_cast<uint32_t>(integer::get(stack::arg(3)));
    // A reading the last walk left in hand must stay for the call of show it was taken for.
    bool groups = stack::arg(5)->type() == T_none;
    int32_t n = integer::get(stack::arg(1));
    if (n < 0) n = 0;
    for (;; n++) {
        const cell* f = item(stack::arg(0), static_cast<uint32_t>(n));
        if (!f) {
            *stack::arg(0) = cell{T_none, 0, 0, 0};
            return;
        }
        cell face = *f; // the pane's buffer may move while the list grows
        kind k = leaf_kind(&face, class_id, w);
        if (k == kind::changed) {
            block::append_value(stack::arg(2), &face);
        } else if (k == kind::other) {
            if (!groups || !idle_group(&face, class_id, w, stack::arg(4))) break;
            list_changed_leaves(&face, class_id, w, stack::arg(2));
        }
    }
    *stack::arg(0) = integer::make_value(n);
}

} // namespace zyl::gui::routines
