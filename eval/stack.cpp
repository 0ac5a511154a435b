// eval/stack.cpp: the evaluation stack, call frames and non-local exits. Layout and
// invariants are in eval/stack.h.
#include "eval/stack.h"

#include <algorithm>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/stack_trace.h"
#include "runtime/collector.h"
#include "runtime/cycles.h"
#include "runtime/error.h"

namespace zyl {

eval_stack es;

namespace stack {

namespace {

// The reserve of an argument stack of [cells]: none for one too small to spare it.
size_t reserve_of(size_t cells) { return cells > 2 * ARG_STACK_RESERVE ? ARG_STACK_RESERVE : 0; }

// Word 2 of a context cell: a value-series node, or for a function context running on the
// stack the index + 1 of the cell holding its first value (0 when it is not running).
uint32_t& values_word(node_id ctx) {
    return reinterpret_cast<cell*>(memory::buffer_of(ctx)->head)->w2;
}

void restore_context(const call_frame* f) {
    if (f->type() == FRAME_FUNC && f->func_context) values_word(f->func_context) = f->saved_values;
}

bool is_internal(const call_frame* f) {
    return f->symbol == es.body_symbol || f->symbol == es.anon_symbol;
}

struct saved_pointers {
    cell* base;
    cell* top;
    call_frame* ftop;
    void restore() const {
        es.base = base;
        es.top = top;
        es.ftop = ftop;
    }
};

saved_pointers save() { return {es.base, es.top, es.ftop}; }

// Makes frame [target] the top frame with base = top = its own base.
void cut_to(call_frame* target) {
    cell* b = target == es.ftop - 1 ? es.base : es.bottom + target[1].caller_base;
    for (call_frame* f = es.ftop - 1; f > target; f--) restore_context(f);
    es.ftop = target + 1;
    es.base = es.top = b;
}

} // namespace

void init(node_id args, node_id frames, uint32_t body, uint32_t anon) {
    series_buffer* a = memory::buffer_of(args);
    series_buffer* f = memory::buffer_of(frames);
    es = eval_stack{};
    es.bottom = es.top = es.base = reinterpret_cast<cell*>(a->data());
    es.limit = es.bottom + a->size / sizeof(cell);
    es.end = es.limit - reserve_of(a->size / sizeof(cell));
    es.fbottom = es.ftop = reinterpret_cast<call_frame*>(f->data());
    es.fend = es.fbottom + f->size / sizeof(call_frame);
    // Traces read frames above the top (unwound ones) by their symbols: a frame never pushed
    // must read as no call (symbol 0); unmanaged buffers come zeroed.
    es.body_symbol = body;
    es.anon_symbol = anon;
    es.arg_series = args;
    es.frame_series = frames;
}

void create(uint32_t body, uint32_t anon) {
    node_id args = series::alloc_unmanaged(ARG_STACK_CELLS + ARG_STACK_RESERVE, sizeof(cell), 0);
    node_id frames = series::alloc_unmanaged(CALL_STACK_FRAMES * sizeof(call_frame), 1, 0);
    init(args, frames, body, anon);
}

void overflow_push() {
    // The error about to be made borrows the reserve; the cells of the frames stay as they
    // are, for a try among them to catch it. Only with the reserve already lent and used up
    // do cells go (the frames are lost with the error anyway).
    es.top--; // the slot that push_slot took and cannot have
    if (es.end != es.limit) {
        es.end = es.limit;
    } else {
        es.top -= std::min<size_t>(8, es.top - es.bottom);
    }
    overflow();
}

void overflow() {
    cycles::reset();
    error::raise(error::cat_internal, error::internal_stack_overflow);
}

void set_last_from_error() {
    if (es.top > es.bottom && es.top[-1].type() == T_error) *es.base = es.top[-1];
    es.top = es.base + 1;
}

void mark_func_context(const cell* word, node_id ctx) {
    mark(word, MARK_FUNC_CONTEXT);
    if (ctx) {
        call_frame* f = top_frame();
        f->func_context = ctx;
        f->saved_values = values_word(ctx);
    }
}

void mark_func(const cell* word, node_id ctx) {
    values_word(ctx) = static_cast<uint32_t>(es.base - es.bottom) + 1;
    mark(word, MARK_FUNC);
}

void set_return_flag(bool on) {
    if (on) {
        top_frame()->header |= FRAME_RETURN_TARGET;
    } else {
        top_frame()->header &= ~FRAME_RETURN_TARGET;
    }
}

call_frame* mark_caller_return() {
    call_frame* f = es.ftop - 2;
    if (f < es.fbottom || (f->header & FRAME_RETURN_TARGET)) return nullptr;
    f->header |= FRAME_RETURN_TARGET;
    return f;
}

bool has_interp_frame(const call_frame* f, bool only_one) {
    for (const call_frame* g = (f ? f : es.ftop - 1) - 1; g >= es.fbottom; g--) {
        if (g->header & FRAME_INTERP) return true;
        if (only_one) return false;
    }
    return false;
}

// {== Popping frames

void unwind_func() {
    restore_context(es.ftop - 1);
    unwind();
}

void unwind_func_drop() {
    restore_context(es.ftop - 1);
    unwind_drop();
}

void unwind_func_last() {
    restore_context(es.ftop - 1);
    unwind_last();
}

void pop_frame() {
    restore_context(es.ftop - 1);
    es.top = pop_one();
    if (es.ftop == es.fbottom) es.base = es.top = es.bottom;
}

void pop_frame_drop_one() {
    restore_context(es.ftop - 1);
    pop_one();
    if (es.top > es.bottom) es.top--;
    if (es.ftop == es.fbottom) es.base = es.bottom;
}

namespace {

// The walk of unwind_to; returns the target frame's own arguments base.
cell* walk_to(uint32_t type, bool keep) {
    cell* entry_base = es.base;
    call_frame* entry_top = es.ftop;
    call_frame* f;
    cell* own;
    do {
        f = es.ftop - 1;
        own = f == entry_top - 1 ? es.base : es.bottom + f[1].caller_base;
        restore_context(f);
        es.ftop--;
    } while (!(f->type() == type || f->type() == FRAME_TRY_ALL || f == es.fbottom));
    if (keep) es.ftop = f + 1;
    if (keep && f == entry_top - 1) {
        es.top = es.base + 1; // the target was the top frame
    } else if (es.ftop == es.fbottom) {
        es.base = es.top = es.bottom;
    } else {
        es.top = entry_base + 1;
        es.base = keep ? own : es.bottom + f->caller_base;
    }
    es.ftop = f + 1; // the target stays; the bottom frame is never removed
    return own;
}

} // namespace

void unwind_to(uint32_t type, bool keep) {
    if (es.ftop != es.fbottom) walk_to(type, keep);
}

void unwind_to_last(uint32_t type) {
    if (es.ftop == es.fbottom) return;
    cell result = *es.base;
    cell* own = walk_to(type, false);
    *own = result;
    es.base = es.top = own;
}

// }==
// {== Non-local exits

void throw_error(const cell* err) {
    cell e = *err;
    collector::keep k_err{&e}; // naming the call may allocate
    bool caught = false;
    if (es.ftop != es.fbottom) {
        if (!error::is_bare(&e)) {
            cell where = get_call();
            error::set_where(&e, &where);
            error_record_stack(&e);
        }
        cell* top = es.top;
        unwind_to(FRAME_TRY, false); // stops at a try, a try-all or the bottom frame
        call_frame* target = --es.ftop; // the target goes too
        es.top = top;
        uint32_t t = target->type();
        caught = t == FRAME_TRY || t == FRAME_TRY_ALL;
    }
    // A lent reserve is closed again once the error's target lies below it: the cells above
    // the target's cell 0 go when the error is taken.
    cell* closed = es.limit - reserve_of(size_t(es.limit - es.bottom));
    if (es.end == es.limit && es.base < closed) es.end = closed;
    if (!caught) {
        *es.base = e;
        error::print_report(&e);
        error::exit_uncaught();
    }
    // The error goes last, above the cells of the frames cut (a kept stack reads them). With
    // no room left there, as after an overflow, it takes the last cell: a push would overflow
    // again and carry a new error past this try to the next one out.
    if (es.top < es.end) es.top++;
    es.top[-1] = e;
    stack::set_throw(THROW_ERROR);
    throw error::raised{error::category_index(&e), error::message_index(&e)};
}

void throw_break(bool has_value, bool is_continue) {
    saved_pointers saved = save();
    cell* entry_base = es.base;
    call_frame* f = es.ftop - 1;
    for (; f >= es.fbottom && f->type() != FRAME_LOOP; f--) {
        if (f->type() == FRAME_TRY_ALL) break;
    }
    if (f < es.fbottom || f->type() != FRAME_LOOP) {
        saved.restore();
        error::raise(error::cat_throw, is_continue ? error::throw_continue : error::throw_break);
    }
    cell result = *entry_base;
    cut_to(f);
    if (has_value && !is_continue) {
        *es.base = result;
    } else {
        *es.base = cell{T_unset, 0, 0, 0};
    }
    stack::set_throw(is_continue ? THROW_CONTINUE : THROW_BREAK);
}

namespace {

// The frame that takes a return met with [f] the innermost frame the search may stop at: the
// nearest return target, unless a try-all comes first; null when none.
call_frame* return_target(call_frame* f) {
    for (; f >= es.fbottom && !(f->header & FRAME_RETURN_TARGET); f--) {
        if (f->type() == FRAME_TRY_ALL) break;
    }
    return f < es.fbottom || !(f->header & FRAME_RETURN_TARGET) ? nullptr : f;
}

// Ends a return ([has_value]: with [result]) or exit at target [f].
void end_return(call_frame* f, cell result, bool has_value) {
    cut_to(f);
    if (has_value) {
        *es.base = result;
        stack::set_throw(THROW_RETURN);
    } else {
        *es.base = cell{T_unset, 0, 0, 0};
        stack::set_throw(THROW_EXIT);
    }
}

} // namespace

void throw_return(bool has_value, bool from_here) {
    call_frame* f = return_target(es.ftop - (from_here ? 1 : 2));
    if (!f) error::raise(error::cat_throw, error::throw_return);
    end_return(f, *es.base, has_value);
}

bool return_below(const cell* value, bool has_value) {
    call_frame* f = return_target(es.ftop - 1);
    if (!f) return false;
    end_return(f, *value, has_value);
    return true;
}

namespace {

// Whether catch frame [f] will not take a throw named [name]: it is a named catch (its names
// are the argument saved_values - 1 of the catch call) and none of its names is [name]. A
// catch whose names are not all words takes the throw and reports that itself.
bool passes_by(const call_frame* f, const cell* name) {
    if (!f->saved_values) return false;
    const cell* want = es.bottom + f->caller_base + (f->saved_values - 1);
    uint8_t nt = name->type();
    bool named = nt == T_word || nt == T_lit_word || nt == T_get_word || nt == T_set_word;
    uint32_t sym = named ? symbol::resolve(name->w2) : 0;
    if (word::any_word_type_q(want->type())) return !named || symbol::resolve(want->w2) != sym;
    if (want->type() != T_block) return false;
    uint32_t total = static_cast<uint32_t>(memory::buffer_of(want->w2)->used_bytes() / sizeof(cell));
    for (uint32_t i = want->w1; i < total; i++) {
        const cell* w = block::cells_of(want->w2) + i;
        if (w->type() != T_word) return false;
        if (named && symbol::resolve(w->w2) == sym) return false;
    }
    return true;
}

} // namespace

bool has_named_catch(const cell* name) {
    for (const call_frame* f = es.ftop - 1; f >= es.fbottom; f--)
        if (f->type() == FRAME_CATCH && f->saved_values && !passes_by(f, name)) return true;
    return false;
}

void throw_value(uint32_t code) {
    saved_pointers saved = save();
    if (!es.throw_start && es.ftop > es.fbottom) es.throw_start = es.ftop - 1;
    cell value = es.base[0];
    cell name = es.base[1];
    call_frame* f = es.ftop - 1;
    for (; f >= es.fbottom; f--) {
        if (f->type() == FRAME_TRY_ALL) break;
        if (f->type() == FRAME_CATCH && !(code == THROW_THROW && passes_by(f, &name))) break;
    }
    if (f < es.fbottom || f->type() != FRAME_CATCH) {
        saved.restore();
        error::raise(error::cat_throw, error::throw_throw, &value);
    }
    cut_to(f);
    *push_slot() = value;
    *push_slot() = name;
    stack::set_throw(code);
}

cell get_call() {
    call_frame* f = es.throw_start ? es.throw_start : es.ftop - 1;
    while (f >= es.fbottom && is_internal(f) && !f->form_symbol) f--;
    es.throw_start = nullptr;
    if (f < es.fbottom) return not_found_word();
    return f->form_symbol ? form_word(f) : frame_word(f);
}

void set_call_name(const cell* v) {
    if (v->type() != T_word || es.ftop == es.fbottom) return;
    call_frame* f = es.throw_start ? es.throw_start : es.ftop - 1;
    f->symbol = v->w2;
}

// }==

} // namespace stack
} // namespace zyl
