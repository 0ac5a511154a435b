// eval/interp_form.cpp: the natives the evaluator runs as forms of its own, with no frame,
// argument cells or call: if, unless and either, case with a literal block, exit and return
// with a plain value, and the passes of the loops; and any and all with a literal block, run
// with their call's frames and cells but without its gathering.
//
// Each form must give what the native's call gives, errors and exits included: the branch is
// chosen by the natives' own condition_of and branch_of, case's conditions are checked by
// case_holds, and the arguments a form cannot read as they stand are evaluated and checked as
// the call would. The current frame stands for the native's (reports name it there, by
// form_symbol). Anything else is the ordinary call. tests/eval_paths.py holds them equal.
#include <cstddef>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/core.h"
#include "datatypes/float.h"
#include "eval/interp.h"
#include "eval/interp_internal.h"
#include "eval/interp_numbers.h"
#include "eval/stack.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"

namespace zyl::interp {

using namespace detail;

namespace {

// exit or return ([fn], its simple spec [sc]) called by the word at [i] of [c], taken with no
// frame or call of its own when return's value is a literal, a word's value or an integer
// with inline integer operators after it that ends there (nothing that can fail, call or
// allocate) and a frame takes the exit: the stacks end as the native's call leaves them, [j]
// the position after the value. False, nothing done, for any other, and near the stacks'
// ends (where the call would raise the overflow).
ZYL_INLINE bool take_return(const code& c, uint32_t i, const cell* fn, const cell* sc,
                            uint32_t& j) {
    // the frame, cells and root the call and its walk take, with room to spare
    if (!room_for(2, 8, 1)) return false;
    j = i + 1;
    if (fn->w1 == NATIVE_EXIT) return stack::return_here(&unset_value, false);
    const window win = window_of(c);
    if (j >= win.n) return false;
    const cell* v = win.head + j;
    const cell* n = plain_value(v);
    if (!n) return false;
    cell value;
    const cell* w;
    const cell* op;
    if (n->type() == T_integer) {
        auto x = static_cast<int32_t>(n->w2);
        j = int_run(c, j + 1, x, w, op);
        value = cell{T_integer, 0, static_cast<uint32_t>(x), 0};
    } else {
        op = op_at(c, ++j, w);
        value = *n;
    }
    return !op && arg_taken(sc->w2, 0, value.type()) && stack::return_here(&value, true);
}

struct cond_state;
uint32_t cond_traced(const cond_state& f, uint32_t k, uint32_t pos);

// Keeps the current frame's position and inline conditional while a conditional borrows the
// frame, its word [name] the frame's own meanwhile, and puts them back unless a non-local exit
// took the frame away.
struct cond_scope {
    position_scope position;
    uint64_t form; // form_symbol and form_context
    cond_scope(call_frame* f, const cell& name) : position(f) {
        std::memcpy(&form, &f->form_symbol, sizeof form);
        f->form_symbol = name.w2;
        f->form_context = name.w1;
    }
    ~cond_scope() {
        if (es.ftop > position.frame)
            std::memcpy(&position.frame->form_symbol, &form, sizeof form);
    }
    cond_scope(const cond_scope&) = delete;
    cond_scope& operator=(const cond_scope&) = delete;
};
static_assert(offsetof(call_frame, form_context) == offsetof(call_frame, form_symbol) + 4);

// What an inline conditional works with: the walk it stands in, its word and native, the
// native's call spec, which of the three it is, its argument count and its cell 0.
struct cond_state {
    const code& c;
    cell name; // the word (the block may move)
    cell fn;
    node_id spec;
    uint32_t which;
    uint32_t nargs;
    cell* result;
};

ZYL_INLINE uint32_t tests_call(const code& c, uint32_t i, const cell* w, const cell* fnp,
                               const cell* sc);

// The step of a condition at [pos] (the word [v], whose value [fn] was read with nothing run
// since) that calls any or all: what expr_plain's step would do, without its dispatch. [pos]
// unchanged when it is anything else.
ZYL_INLINE uint32_t tests_condition(const code& c, uint32_t pos, const cell* v, const cell* fn) {
    if (fn->type() != T_native || !is_any_all(fn) || v->type() != T_word) return pos;
    const cell* sc = simple_spec(fn);
    if (!sc) return pos;
    native_stack::check();
    return step_end(c, tests_call(c, pos, v, fn, sc), false);
}

// The part of a condition at [pos] after its left operand [a], a number: when the rest is an
// operator comparing it with a number, a literal or a word's value, and nothing after that,
// its logic! pushed with no step of its own (as the operator path compares them), and the
// position after it answered; 0 (nothing done) for any other expression.
template <bool INT>
ZYL_INLINE uint32_t compare_rest(const cell* p, uint32_t avail, uint32_t pos, const cell* a) {
    if (avail < 3) return 0;
    const cell* op = op_of(p + 1);
    if (!op) return 0;
    const cell* b = p + 2;
    if (b->type() == T_word) b = peek(b);
    if (!b || !(INT ? b->type() == T_integer : is_number(b->type()))) return 0;
    int32_t code = fast_op_code(op);
    if (code < FAST_COMPARE) return 0;
    // an operator after it would take the logic! as its left operand
    if (avail > 3 && op_of(p + 3)) return 0;
    bool t;
    if (!INT) {
        // a float! [a]: as the operator's inline form compares it
        cell r = *a;
        float_num_op(r, code, b);
        t = r.w1 != 0;
    } else {
        t = actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(a->w2),
                               static_cast<int32_t>(b->w2));
    }
    // the room for the value is the caller's to make sure of
    *es.top++ = cell{T_logic, t ? 1u : 0u, 0, 0};
    return pos + 3;
}

// compare_rest for a float! left operand.
[[gnu::noinline]] uint32_t float_compare(const cell* p, uint32_t avail, uint32_t pos,
                                         const cell* a) {
    return compare_rest<false>(p, avail, pos, a);
}

// A condition at [pos] of window [w] (the value there is [v]) that compares two numbers, a
// literal or a word's value each (see compare_rest); 0 for any other expression. [moved]:
// the window may no longer hold (a call compared floats). The stack must have room for the
// value pushed. [a]: the value [v] gives (its word's, else [v] itself), read already; not null.
ZYL_INLINE uint32_t number_compare(const window& w, uint32_t pos, const cell* v, const cell* a,
                                   bool& moved) {
    if (a->type() == T_integer) return compare_rest<true>(v, w.n - pos, pos, a);
    if (a->type() != T_float_) return 0;
    moved = true;
    return float_compare(v, w.n - pos, pos, a);
}
// number_compare that reads the value [v] gives itself.
ZYL_INLINE uint32_t number_compare(const window& w, uint32_t pos, const cell* v, bool& moved) {
    const cell* a = v->type() == T_word ? quick_value(v) : v;
    return a ? number_compare(w, pos, v, a, moved) : 0;
}

// A condition at [pos] of window [win] (the value there is [v]) that compares an integer, a
// literal or a word's value, with a select or pick that lookup_call answers with an integer
// and nothing after it: pushes the logic! and answers the position after it; 0 for anything
// else. Nothing there fails, calls or allocates (lookup_room asks for the room the calls would
// take), so the window stays valid throughout. The stack must have room for the value pushed.
// [a]: the integer! that [v] gives (its word's value, or [v]).
ZYL_INLINE uint32_t lookup_compare(const window& win, uint32_t pos, const cell* v, const cell* a) {
    if (pos + 3 >= win.n || v[2].type() != T_word) return 0;
    const cell* op = op_of(v + 1);
    const cell* f = peek(v + 2);
    if (!op || !f || !is_lookup(f)) return 0;
    int32_t code = fast_op_code(op);
    uint32_t j;
    const cell* b;
    if (code < FAST_COMPARE || !lookup_room() || !(b = lookup_call(win, pos + 2, f, j)) ||
        b->type() != T_integer)
        return 0;
    // an operator after it would take the logic! as its left operand
    if (op_in(win, j)) return 0;
    bool t = actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(a->w2),
                                static_cast<int32_t>(b->w2));
    *es.top++ = cell{T_logic, t ? 1u : 0u, 0, 0};
    return j;
}

// number_compare of paren [p] at [pos] when it holds a comparison of integers and nothing else
// (as its walk would give it): answers the position after the paren.
ZYL_INLINE uint32_t paren_compare(const cell* p, uint32_t pos) {
    const window pw = buffer_window(memory::buffer_of(p->w2));
    uint32_t start = p->w1;
    if (start >= pw.n) return 0;
    bool moved = false;
    uint32_t j = number_compare(pw, start, pw.head + start, moved);
    if (!j) return 0;
    if (j != pw.n || moved) {
        es.top--; // the paren goes on past the comparison, or compared floats
        return 0;
    }
    return pos + 1;
}

// A condition at [pos] of window [win] (the value there is [v]) that is even? or odd? of an
// integer, a literal or a word's value, with no operator after it: its logic! pushed with no
// call (the parity, as the integer's action answers it) and the position after it answered;
// 0 for anything else. Nothing there fails, calls or allocates. The stack must have room
// for the value pushed. [f]: the action! that [v] gives.
ZYL_INLINE uint32_t parity_compare(const window& win, uint32_t pos, const cell* v, const cell* f) {
    if (pos + 1 >= win.n || v->type() != T_word) return 0;
    if ( (f->w1 != A_even_q - 1 && f->w1 != A_odd_q - 1)) return 0;
    const cell* a = plain_value(v + 1);
    if (!a || a->type() != T_integer || op_in(win, pos + 2)) return 0;
    bool odd = (a->w2 & 1) != 0;
    *es.top++ = cell{T_logic, odd == (f->w1 == A_odd_q - 1) ? 1u : 0u, 0, 0};
    return pos + 2;
}

// Whether a condition whose value (a word's, else its own) is of type [t] may be one that
// other_compare answers: a paren or an integer.
constexpr bool other_may(uint8_t t) { return t == T_paren || t == T_integer; }
// The conditions that number_compare leaves and that still need no call: paren_compare's and
// lookup_compare's. [a]: the value [v] gives, of a type other_may takes.
[[gnu::noinline]] uint32_t other_compare(const window& win, uint32_t pos, const cell* v,
                                         const cell* a) {
    if (v->type() == T_paren) return paren_compare(v, pos);
    return a->type() == T_integer ? lookup_compare(win, pos, v, a) : 0;
}

// The branches of the conditional as literal blocks at [pos] of window [w] (at most its end),
// nothing after them that could continue the expression, its condition in cell 0: answers
// where they end and points [branch] at the block to walk in the window (null when nothing
// is walked), or 0 when they are something else. [LOGIC]: the condition is a logic! (a
// comparison's).
template <bool LOGIC = false>
ZYL_INLINE uint32_t literal_branches(uint32_t which, uint32_t nargs, const cell* result,
                                     const window& w, uint32_t pos, const cell*& branch) {
    uint32_t avail = w.n - pos;
    const cell* p = w.head + pos;
    if (avail == 0 || p->type() != T_block) return 0;
    if (nargs == 3) {
        if (avail < 2 || p[1].type() != T_block) return 0;
        if (avail > 2 && op_of(p + 2)) return 0;
    } else if (avail > 1 && op_of(p + 1)) {
        return 0;
    }
    int k = branch_of(which, LOGIC ? result->w1 != 0 : condition_of(which, result));
    branch = k < 0 ? nullptr : p + k;
    return nargs == 3 ? pos + 2 : pos + 1;
}

// A chosen branch [branch] that starts with word [w] of exit or return, taken with no walk
// when take_return takes it: nothing before the exit can fail, and the position and
// conditional that the walk would record in the frame are gone with the exit or back as they
// were. False, nothing done, for any other branch.
[[gnu::noinline]] bool branch_exit(const cell& branch, const cell* w) {
    const cell* fn = quick_value(w);
    if (!fn || !is_exit_native(fn)) return false;
    const cell* sc = simple_spec(fn);
    if (!sc) return false;
    native_stack::check(); // as the walk's step checks it
    const cell* first;
    code b = whole_code(&branch, first);
    uint32_t j;
    return take_return(b, b.block.w1, fn, sc, j);
}

// A chosen branch of three values from [v] that is one append taken with no frame (see
// append_branch): the block to [result], for nothing there can fail or look at the position.
// False, nothing done, for any other branch.
ZYL_INLINE bool branch_append(const cell* v, cell* result) {
    cell* top = es.top;
    es.top = result;
    if (append_branch(v, v + 3)) return true;
    es.top = top;
    return false;
}

// A chosen branch [branch] of one value that is itself or a word's value: that value to
// [result], with no walk, for nothing there can fail, call or look at the position (so the
// frame need not stand for the conditional either). A branch that starts with exit or return
// may end the same way (branch_exit), and one of three values that is an append as
// branch_append takes it. False for any other branch.
ZYL_INLINE bool branch_value(const cell& branch, cell* result) {
    auto* bb = memory::buffer_of(branch.w2);
    const cell* v = reinterpret_cast<const cell*>(bb->head) + branch.w1;
    if (v + 1 != reinterpret_cast<const cell*>(bb->tail)) [[unlikely]] {
        if (v + 3 == reinterpret_cast<const cell*>(bb->tail) && branch_append(v, result))
            return true;
        return v + 1 < reinterpret_cast<const cell*>(bb->tail) && v->type() == T_word &&
               (v->w2 == words.return_ || v->w2 == words.exit_) && branch_exit(branch, v);
    }
    const cell* value = plain_value(v);
    if (!value) return false;
    *result = *value;
    es.top = result + 1;
    return true;
}

uint32_t cond_call(const code& c, uint32_t i, const cell* w, const cell* fnp, const cell* sc);

// A step of a conditional's branch, walked in the frame that stands for the conditional: a
// conditional there, which finds no room for its form in that frame, is the native's call by
// cond_call; any other value the step that expr_plain takes. A call of its own, as
// expr_plain's is in walk_plain: inline in the walk's loop it costs the common steps more.
[[gnu::noinline]] uint32_t branch_step(const code& c, uint32_t i, const cell* v) {
    if (v->type() == T_word) {
        const cell* s = quick_value(v);
        if (s && !word_pushes(s->type())) {
            if (s->type() == T_native && s->w1 <= NATIVE_EITHER) {
                native_stack::check(); // as the word's step checks it
                if (const cell* sc = simple_spec(s)) {
                    if (form_room()) [[unlikely]]
                        return form_step<false>(c, i, v, s, sc, false);
                    return step_end(c, cond_call(c, i, v, s, sc), false);
                }
            }
            return expr_word(c, i, v, s, false); // as expr_plain goes on with it
        }
    } else if (v->type() == T_paren) {
        return expr_paren(c, i, v, false); // an operand, mostly, stepped into directly
    }
    return expr_plain(c, i, v, false, false);
}

// The conditional's chosen branch [branch] (a block) walked, its value to [result]; EV as for
// the steps. The walk is walk_plain's, with branch_step taking each step.
template <bool EV> ZYL_INLINE void walk_branch(const cell& branch, cell* result) {
    root_guard keep_branch(&branch);
    es.top = result;
    if (EV) {
        walk_traced(make_code(&branch, tail_of(&branch)), result, nullptr, 0);
        return;
    }
    const cell* v;
    code b = whole_code(&branch, v);
    if (!v) {
        stack::push_slot(); // an empty block gives unset
        if (interrupt_waiting()) take_interrupt();
        return;
    }
    uint32_t i = b.block.w1;
    call_frame* frame = es.ftop - 1;
    if (!is.compiled) {
        frame->header = (frame->header & ~0xFFu) | FRAME_WALK | b.block.type();
        frame->walk_node = b.block.w2;
    }
    for (;;) {
        frame->walk_index = i;
        i = branch_step(b, i, v);
        if (slow_pending()) [[unlikely]] {
            if (es.throw_code || (interrupt_waiting() && take_interrupt())) return;
            if (events_on()) { // they came on during the step
                walk_traced(b, result, frame, i);
                return;
            }
        }
        *result = es.top[-1];
        es.top = result + 1;
        v = at(b, i);
        if (!v) return;
        es.top = result;
    }
}

// The conditional's chosen branch [branch] (a block), its value to [result]; EV as for the
// steps.
template <bool EV> ZYL_INLINE void run_branch(const cell& branch, cell* result) {
    if (!EV && branch_value(branch, result)) return;
    walk_branch<EV>(branch, result);
}

// The conditional's arguments from [k] (1 or 2: the condition is in cell 0) at [pos], then its
// branch; EV as for the steps.
template <bool EV> ZYL_INLINE uint32_t cond_rest(const cond_state& f, uint32_t k, uint32_t pos) {
    const code& c = f.c;
    cell* result = f.result;
    cell branch;
    for (; k < f.nargs; k++) {
        const window win = window_of(c); // at(c, pos) and what follows it, one read
        if (pos >= win.n) plain_no_arg(&f.name, &f.fn, k);
        const cell* v = win.head + pos;
        if (k == 1) {
            const cell* bp;
            if (uint32_t e = literal_branches(f.which, f.nargs, result, win, pos, bp)) {
                pos = e;
                if (!bp) goto none;
                branch = *bp;
                goto walk;
            }
        }
        pos = EV ? expr_traced(c, pos, v, false, false) : expr_plain(c, pos, v, false, false);
        if (slow_pending() && es.throw_code) [[unlikely]]
            return pos;
        uint8_t vt = es.top[-1].type();
        if (!arg_taken(f.spec, k, vt)) [[unlikely]]
            plain_expect_arg(&f.name, &f.fn, k, vt);
        if (!EV && slow_pending()) [[unlikely]]
            return cond_traced(f, k + 1, pos); // events came on during the argument
    }
    // Every argument evaluated, pushed after the condition in order.
    if (int k = branch_of(f.which, condition_of(f.which, result)); k >= 0) {
        branch = result[1 + k];
        goto walk;
    }
none:
    *result = none_value;
    es.top = result + 1;
    return pos;
walk:
    run_branch<EV>(branch, result);
    return pos;
}

[[gnu::noinline]] uint32_t cond_traced(const cond_state& f, uint32_t k, uint32_t pos) {
    return cond_rest<true>(f, k, pos);
}
// cond_rest with events off, as a call of its own: branches that are not literal blocks are
// rare, and without it inline the common forms' step keeps a smaller frame.
[[gnu::noinline]] uint32_t cond_plain(const cond_state& f, uint32_t k, uint32_t pos) {
    return cond_rest<false>(f, k, pos);
}

// A condition at [pos] of window [win] (the value there is [v], and [a] the value it gives,
// a word's or its own, not null) that is a value or a word's value with no operator after it,
// which the conditional's spec [sc] takes: put in [result] as its step would push it, with no
// step, for nothing there fails, calls or allocates; answers the position after it, or 0
// (nothing done) for any other condition.
ZYL_INLINE uint32_t plain_condition(const window& win, uint32_t pos, const cell* v, const cell* a,
                                    const cell* sc, cell* result) {
    // plain_value's rule, the word read already
    if (v->type() == T_word ? !word_pushes(a->type())
                            : !is_inert(v->type()) || v->type() == T_unset)
        return 0;
    if (op_in(win, pos + 1) || !arg_taken(sc->w2, 0, a->type()))
        return 0;
    *result = *a;
    es.top = result + 1;
    return pos + 1;
}

// if, unless or either ([fnp], its simple spec [sc]) called by word [w] at [i], run without a
// frame, argument cells or call: the current frame stands for the native's (reports name it
// there), the condition is its cell 0 and the chosen block is walked in it. Literal blocks
// are read where they stand; other arguments are evaluated and checked as a call would.
// Events are off as it begins (its word was read with them off).
ZYL_INLINE uint32_t cond_inline(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                const cell* sc) {
    uint32_t which = fnp->w1;
    uint32_t nargs = which == NATIVE_EITHER ? 3u : 2u;
    cell* result = es.top;
    uint32_t k = 0;
    uint32_t pos = i + 1;
    const cell* first = nullptr;
    // The common form: a comparison of numbers, then literal blocks, all read from one window
    // of the walk. Nothing there can fail, call or allocate (with room for the condition), so
    // the frame need not stand for the conditional before its branch.
    window win = window_of(c);
    if (pos < win.n && result + 1 < es.end) [[likely]] {
        bool moved = false;
        const cell* v = win.head + pos;
        // the condition's value read once for all the forms below (none when its word has none)
        const cell* a = v->type() == T_word ? quick_value(v) : v;
        first = a;
        uint32_t j = 0;
        if (a) {
            // an action's word: even? or odd? answered here, no number_compare can take it
            if (a->type() == T_action) {
                j = parity_compare(win, pos, v, a);
            } else {
                j = number_compare(win, pos, v, a, moved);
                if (!j && other_may(a->type())) [[unlikely]]
                    j = other_compare(win, pos, v, a);
            }
        }
        bool logic = j != 0;
        if (j) {
            // A float! comparison may have run the compare action: the window is read again
            // (comparing two numbers neither fails nor allocates, so the frame still need not
            // stand for the conditional).
            if (moved) win = window_of(c);
            // a logic!, which the loop would check
            if (!(sc->w3 & SHAPE_FIRST_LOGIC)) [[unlikely]] {
                es.top = result; // the general route from the start
                j = 0;
            }
        } else if (a) {
            j = plain_condition(win, pos, v, a, sc, result);
        }
        if (j) {
            const cell* branch; // in the window: read before anything allocates
            if (uint32_t e = logic ? literal_branches<true>(which, nargs, result, win, j, branch)
                                   : literal_branches(which, nargs, result, win, j, branch)) {
                if (!branch) {
                    *result = none_value;
                    es.top = result + 1;
                    return e;
                }
                if (branch_value(*branch, result)) return e;
                cond_scope saved(es.ftop - 1, *w);
                walk_branch<false>(*branch, result);
                return e;
            }
            // Other branches: the general route from them, the condition kept; but an
            // operator after a paren's comparison takes it as its left operand.
            if (op_in(win, j)) {
                es.top = result; // the general route from the start
            } else {
                k = 1;
                pos = j;
            }
        }
    }
    cell name = *w; // all three may lie where evaluation moves them
    cell fn = *fnp;
    node_id spec = sc->w2;
    cond_scope saved(es.ftop - 1, name);
    if (k == 0) [[likely]] {
        // cond_rest's first two rounds, for a condition evaluated and literal blocks after it
        const window cw = window_of(c);
        if (pos >= cw.n) plain_no_arg(&name, &fn, 0);
        const cell* v = cw.head + pos;
        uint32_t j;
        if (!first || (j = tests_condition(c, pos, v, first)) == pos)
            j = expr_plain(c, pos, v, false, false);
        if (slow_pending() && es.throw_code) [[unlikely]]
            return j;
        uint8_t vt = es.top[-1].type();
        if (!arg_taken(spec, 0, vt)) [[unlikely]]
            plain_expect_arg(&name, &fn, 0, vt);
        if (!slow_pending()) [[likely]] {
            const window bw = window_of(c);
            if (j >= bw.n) plain_no_arg(&name, &fn, 1);
            const cell* bp;
            if (uint32_t e = literal_branches(which, nargs, result, bw, j, bp)) {
                if (!bp) {
                    *result = none_value;
                    es.top = result + 1;
                    return e;
                }
                cell branch = *bp;
                run_branch<false>(branch, result);
                return e;
            }
        }
        cond_state f{c, name, fn, spec, which, nargs, result};
        if (slow_pending()) [[unlikely]]
            return cond_traced(f, 1, j); // events came on during the condition
        return cond_plain(f, 1, j);
    }
    cond_state f{c, name, fn, spec, which, nargs, result};
    return cond_plain(f, k, pos);
}

// if, unless or either ([fnp], its simple spec [sc]) called by word [w] at [i] where the frame
// has an inline form already (a statement of a conditional's branch): the native's call as
// call_plain makes it, without its dispatch. It takes the same frames and cells (the result
// cell, the native's frame with the arguments, a <body> frame for the chosen block), for a
// program reads them (see tests_call). Events are off as it begins. Pushes the value and
// answers the position after the arguments.
[[gnu::noinline]] uint32_t cond_call(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                     const cell* sc) {
    uint32_t shape = sc->w3;
    if (shape_last(shape) != 0) [[unlikely]]
        return call_plain(fnp, sc, c, i + 1, w, w);
    node_id spec = sc->w2;
    uint32_t which = fnp->w1;
    uint32_t nargs = which == NATIVE_EITHER ? 3u : 2u;
    cell name = *w; // the block may move
    cell* fn = stack::push(fnp);
    stack::mark(&name, frame_bits(MARK_INTERP_NATIVE));
    uint32_t pos = i + 1;
    for (uint32_t k = 0; k < nargs; k++) {
        const window cw = window_of(c);
        if (pos >= cw.n) plain_no_arg(&name, fn, k);
        const cell* v = cw.head + pos;
        // the condition's value or a literal block, with no operator after it, pushed as the
        // gathering pushes it; anything else evaluated as it evaluates it
        const cell* a = k == 0 ? plain_value(v) : v->type() == T_block ? v : nullptr;
        if (a && !events_on() && !op_in(cw, pos + 1)) {
            stack::push(a);
            pos++;
        } else {
            pos = k == 0 ? expr_plain(c, pos, v, false, false) : expr_from(c, pos, v, false, false);
            if (es.throw_code) return pos;
        }
        uint8_t vt = es.top[-1].type();
        if (!arg_taken(spec, k, vt)) [[unlikely]]
            plain_expect_arg(&name, fn, k, vt);
    }
    // the native: the chosen block evaluated in a <body> frame, or none
    const cell* value = &none_value;
    if (int k = branch_of(which, condition_of(which, es.base)); k >= 0) {
        const cell* first;
        code b = whole_code(es.base + 1 + k, first);
        // A block of one value that is itself or a word's value (see branch_value) gives it
        // with no walk, where the walk's frame and push would find room.
        if (!first || b.block.w1 + 1 != b.tail || !(value = plain_value(first)) ||
            es.ftop == es.fend || es.end - es.top < 2) {
            cell body = frame_word(es.body_symbol);
            stack::mark(&body, frame_bits(MARK_EVAL));
            if (events_on()) [[unlikely]] {
                walk_traced(b, es.base, nullptr, 0);
            } else {
                walk_plain(b, es.base, first);
            }
            if (es.throw_code) return pos;
            stack::unwind_last();
            stack::unwind();
            stack::move_top_down();
            return pos;
        }
    }
    // the value to the result cell, as the frame's unwinding leaves it
    stack::pop_one();
    *fn = *value;
    es.top = fn + 1;
    return pos;
}

} // namespace

namespace {

// Where a case run inline stands: its block (a copy, rooted while it runs) and its cell 0.
struct case_state {
    cell blk;
    cell* result;
};

template <bool EV> uint32_t case_from(const case_state& f, uint32_t idx, uint32_t next);

// The walk of the case block's current cells.
ZYL_INLINE code case_code(const case_state& f) {
    const uint64_t* slot = memory::slot_of(f.blk.w2);
    auto* b = reinterpret_cast<const series_buffer*>(*slot);
    return code{f.blk, static_cast<uint32_t>((b->tail - b->head) / sizeof(cell)), slot};
}

// The case's conditions from [idx] (or, [next] not 0, from the condition at [idx] evaluated
// already, its value pushed and [next] the position after it), each evaluated in the
// current frame, the action after the first true one run; its value, or none, goes to the
// case's cell 0. As the native runs them: the block is read as it stands at each condition,
// an unset condition or one with nothing after it is an error, an action that is no block is
// evaluated as one expression. Answers 0, or 1 when an exit is pending; EV as for the steps.
template <bool EV> ZYL_INLINE uint32_t case_walk(const case_state& f, uint32_t idx, uint32_t next) {
    cell* result = f.result;
    // read again only after what may change the block (a comparison inline cannot)
    code cc = case_code(f);
    for (;;) {
        if (!next) {
            if (idx >= cc.tail) break;
            const cell* v = reinterpret_cast<const cell*>(reinterpret_cast<const series_buffer*>(
                                                              *cc.slot)->head) +
                            idx;
            es.top = result;
            bool moved = false;
            if (!EV) {
                // a comparison of numbers, or a value or word's value with no operator
                // after it: pushed with no step, as the step would push it
                const window win{v - idx, cc.tail};
                next = number_compare(win, idx, v, moved);
                if (!next && idx + 1 < win.n) {
                    const cell* a = plain_value(v);
                    if (a && v[1].type() != T_word) {
                        *stack::push_slot() = *a;
                        next = idx + 1;
                    }
                }
            }
            if (!next) {
                next = EV ? expr_traced(cc, idx, v, false, false)
                          : expr_plain(cc, idx, v, false, false);
                if (slow_pending()) [[unlikely]] {
                    if (es.throw_code) return 1;
                    if (!EV) return case_from<true>(f, idx, next); // events came on
                }
                moved = true;
            }
            if (moved) cc = case_code(f);
        }
        bool matched = case_holds(result, next, cc.tail, &words.case_);
        es.top = result;
        if (!matched) {
            idx = next + 1;
            next = 0;
            continue;
        }
        const cell* a = at(cc, next);
        if (a->type() != T_block) {
            if (EV) {
                expr_traced(cc, next, a, false, false);
            } else {
                expr_plain(cc, next, a, false, false);
            }
            if (slow_pending() && es.throw_code) [[unlikely]]
                return 1;
            return 0;
        }
        cell branch = *a;
        run_branch<EV>(branch, result);
        return es.throw_code ? 1 : 0;
    }
    *result = none_value;
    es.top = result + 1;
    return 0;
}

template <bool EV> [[gnu::noinline]] uint32_t case_from(const case_state& f, uint32_t idx, uint32_t next) {
    return case_walk<EV>(f, idx, next);
}

// case ([fnp], its simple spec [sc]) called by word [w] at [i] with a literal block and no
// operator after it, run without a frame, argument cells or call, as cond_inline runs the
// conditionals: the current frame stands for the native's frame and is named case as that
// is. Anything else is the ordinary call. Events are off as it begins.
ZYL_INLINE uint32_t case_inline(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                const cell* sc) {
    window win = window_of(c);
    uint32_t pos = i + 1;
    if (pos >= win.n || win.head[pos].type() != T_block || es.top + 1 >= es.end) [[unlikely]]
        return call_plain(fnp, sc, c, pos, w, w);
    if (op_in(win, pos + 1)) return call_plain(fnp, sc, c, pos, w, w);
    case_state f{win.head[pos], es.top};
    root_guard keep_block(&f.blk);
    cond_scope saved(es.ftop - 1, words.case_);
    case_walk<false>(f, f.blk.w1, 0);
    return pos + 1;
}

// any or all ([fnp], its simple spec [sc]) called by word [w] at [i] with a literal block and
// no operator after it: the native's call without the gathering of its argument and the
// dispatch to it. Unlike the forms above it takes the frames and cells that the call takes,
// laid out as the call lays them (the result cell, the native's frame with the block in its
// cell 0 and the walk's copy after it, a <body> frame around each expression), for a program
// reads them: an error's stack depth, traces, collect-calls, the stack's cells and where an
// overflow strikes. Anything else is the ordinary call. Events are off as it begins.
ZYL_INLINE uint32_t tests_call(const code& c, uint32_t i, const cell* w, const cell* fnp,
                               const cell* sc) {
    window win = window_of(c);
    uint32_t pos = i + 1;
    if (pos >= win.n || win.head[pos].type() != T_block || op_in(win, pos + 1)) [[unlikely]]
        return call_plain(fnp, sc, c, pos, w, w);
    bool all = fnp->w1 == NATIVE_ALL;
    cell name = *w; // both may lie in the block, which evaluation can move
    cell blk = win.head[pos];
    cell* result = stack::push(fnp);
    stack::mark(&name, frame_bits(MARK_INTERP_NATIVE));
    stack::push(&blk);
    cell* walk = stack::push(&blk); // the block as the walk reads it, kept by the cell
    uint32_t tail = tail_of(walk);
    if (walk->w1 > tail) walk->w1 = tail;
    cell* mark = es.top;
    cell body = frame_word(es.body_symbol);
    uint32_t bits = frame_bits(MARK_INTERP_NATIVE);
    bool empty = walk->w1 >= tail;
    cell value;
    const uint64_t* slot = memory::slot_of(blk.w2);
    for (uint32_t idx = walk->w1;;) {
        // the block as it stands at each expression
        auto* b = reinterpret_cast<const series_buffer*>(*slot);
        tail = static_cast<uint32_t>((b->tail - b->head) / sizeof(cell));
        if (idx >= tail) break;
        const cell* v = reinterpret_cast<const cell*>(b->head) + idx;
        code cc{*walk, tail, slot};
        stack::mark(&body, bits);
        idx = events_on() ? expr_traced(cc, idx, v, false, false)
                          : expr_plain(cc, idx, v, false, false);
        if (es.throw_code) [[unlikely]]
            return pos + 1;
        stack::unwind();
        v = es.top - 1;
        bool t = logic::is_true(v, false);
        if (t != all) {
            value = t ? *v : none_value;
            goto done;
        }
        // all keeps its last value in cell 0, as the native does
        if (all) *es.base = *v;
        es.top = mark;
    }
    value = all && !empty ? *es.base : none_value;
done:
    stack::pop_one();
    *result = value;
    es.top = result + 1;
    return pos + 1;
}

// The inline form of case, any or all (BLOCK) or of a conditional, one body for both.
template <bool BLOCK>
ZYL_INLINE uint32_t form_inline(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                const cell* sc) {
    if constexpr (BLOCK)
        return fnp->w1 == NATIVE_CASE ? case_inline(c, i, w, fnp, sc)
                                      : tests_call(c, i, w, fnp, sc);
    else
        return cond_inline(c, i, w, fnp, sc);
}

} // namespace

template <bool BLOCK>
[[gnu::noinline]] uint32_t detail::form(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                        const cell* sc) {
    return form_inline<BLOCK>(c, i, w, fnp, sc);
}
template uint32_t detail::form<false>(const code&, uint32_t, const cell*, const cell*,
                                      const cell*);
template uint32_t detail::form<true>(const code&, uint32_t, const cell*, const cell*,
                                     const cell*);

// Its arguments stay as they are (no clone taking them apart), so that expr_word reaches it
// by a jump.
template <bool BLOCK>
ZYL_NOIPA uint32_t detail::form_step(const code& c, uint32_t i, const cell* w, const cell* fnp,
                                     const cell* sc, bool no_infix) {
    return step_end(c, form_inline<BLOCK>(c, i, w, fnp, sc), no_infix);
}
template uint32_t detail::form_step<false>(const code&, uint32_t, const cell*, const cell*,
                                           const cell*, bool);
template uint32_t detail::form_step<true>(const code&, uint32_t, const cell*, const cell*,
                                          const cell*, bool);

// The step of exit or return ([fn], its simple spec [sc]) called by word [w] at [i]:
// take_return, else the call.
[[gnu::noinline]] uint32_t detail::return_step(const code& c, uint32_t i, const cell* w, const cell* fn,
                                       const cell* sc, bool no_infix) {
    uint32_t j;
    if (take_return(c, i, fn, sc, j)) return j;
    return call_plain_step(fn, sc, c, i + 1, w, no_infix);
}

// }==
// {== Loop passes

namespace {

// The pass frame of run_pass, marked by the first pass.
ZYL_INLINE void pass_frame(const call_frame* loop) {
    es.top = es.base;
    if (es.ftop - 1 == loop) {
        cell body = frame_word(es.body_symbol);
        stack::mark(&body, frame_bits(MARK_EVAL));
    }
}

// The truth of loop condition [block] when it is a comparison of two numbers that needs no
// pass (see while_passes), else -1.
ZYL_INLINE int32_t condition_truth(const cell* block) {
    const series_buffer* b = memory::buffer_of(block->w2);
    const auto* p = reinterpret_cast<const cell*>(b->head) + block->w1;
    if (p + 3 != reinterpret_cast<const cell*>(b->tail) || slow_pending()) return -1;
    // the pass would mark its frame and push the value: so near the stacks' ends it raises
    if (es.ftop == es.fend || es.end - es.top < 8) return -1;
    const cell* op = op_of(p + 1);
    if (!op) return -1;
    int32_t code = fast_op_code(op);
    const cell* x = plain_number(p);
    const cell* y = plain_number(p + 2);
    if (code < FAST_COMPARE || !x || !y) return -1;
    if (x->type() == T_integer && y->type() == T_integer)
        return actions::int_truth(code - FAST_COMPARE, static_cast<int32_t>(x->w2),
                                  static_cast<int32_t>(y->w2));
    cell t = *x;
    float_num_op(t, code, y); // a comparison always runs inline
    return static_cast<int32_t>(t.w1);
}

// A pass whose body (walk [c], [first] its first value) is one append that append_branch takes
// with no frame: its value to the pass's cell 0 with no walk, for nothing there can fail or
// look at the position; the walk takes it when an interrupt or exit is pending. False,
// nothing done, for any other body.
ZYL_INLINE bool pass_append(const code& c, const cell* first) {
    // append_branch's first tests here, so that other bodies of three values lose little
    return c.tail == c.block.w1 + 3 && first->type() == T_word && first[1].type() == T_word &&
           !slow_pending() && append_branch(first, first + 3);
}

// run_pass, inline for the loops here.
ZYL_INLINE void pass_in(const call_frame* loop, const cell* block) {
    pass_frame(loop);
    if (events_on()) [[unlikely]] {
        walk_traced(make_code(block, tail_of(block)), es.base, nullptr, 0);
        return;
    }
    const cell* first;
    code c = whole_code(block, first); // one read of the buffer for the walk and its start
    if (pass_append(c, first)) return;
    walk_plain(c, es.base, first);
}

// run_pass_plain, inline for the loops here.
ZYL_INLINE void pass_plain(const call_frame* loop, const cell* block) {
    pass_frame(loop);
    const cell* first;
    code c = whole_code(block, first);
    if (pass_append(c, first)) return;
    walk_plain(c, es.base, first);
}

// pass_plain for the passes of one loop over the block of [c] (its cell and node slot set
// once): the tail is read again each pass, for a pass may change the block.
ZYL_INLINE void pass_plain_of(const call_frame* loop, code& c) {
    pass_frame(loop);
    auto* b = reinterpret_cast<const series_buffer*>(*c.slot);
    c.tail = static_cast<uint32_t>((b->tail - b->head) / sizeof(cell));
    const cell* first =
        c.block.w1 < c.tail ? reinterpret_cast<const cell*>(b->head) + c.block.w1 : nullptr;
    if (pass_append(c, first)) return;
    walk_plain(c, es.base, first);
}

// foreach_element, inline for foreach_passes.
ZYL_INLINE bool take_element(cell* walked, const cell* word) {
    uint32_t i = walked->w1;
    if (i >= tail_of(walked)) return false;
    cell* slot = context::plain_set_slot(word, word->w1);
    if (!slot) return false;
    *slot = block::cells_of(walked->w2)[i];
    walked->w1 = i + 1;
    return true;
}

// The passes of repeat (WORD: [word] takes [counter] before each, which counts the passes)
// or loop, as repeat_passes and loop_passes answer.
template <bool WORD>
ZYL_INLINE int32_t counted_passes(const call_frame* loop, const cell* word, cell* counter,
                                  int32_t left, const cell* body) {
    if (slow_pending()) return left;
    code c = make_code(body, 0);
    for (; left > 0; left--) {
        if (WORD) {
            cell* slot = context::plain_set_slot(word, word->w1);
            if (!slot) return left;
            *slot = *counter;
        }
        pass_plain_of(loop, c);
        if (slow_pending()) [[unlikely]] {
            if (es.throw_code) return left; // the loop takes the exit, then counts the pass
            if (WORD) counter->w2++;
            return left - 1;
        }
        // wraps past the last pass only, when the count is the largest integer
        if (WORD) counter->w2++;
    }
    return 0;
}

} // namespace

void run_pass(const call_frame* loop, const cell* block) { pass_in(loop, block); }

int32_t while_passes(const call_frame* loop, const cell* cond, const cell* body) {
    for (;;) {
        int32_t t = condition_truth(cond);
        if (t <= 0) return t;
        pass_plain(loop, body); // the condition found the slow-path word clear
        if (es.throw_code) [[unlikely]]
            return 1;
    }
}

void run_pass_plain(const call_frame* loop, const cell* block) { pass_plain(loop, block); }

bool foreach_element(cell* walked, const cell* word) { return take_element(walked, word); }

bool foreach_passes(const call_frame* loop, cell* walked, const cell* word, const cell* body) {
    if (slow_pending()) return true;
    code c = make_code(body, 0);
    for (;;) {
        if (!take_element(walked, word)) return false;
        pass_plain_of(loop, c);
        if (slow_pending()) [[unlikely]]
            return true;
    }
}

int32_t repeat_passes(const call_frame* loop, const cell* word, cell* counter, int32_t left,
                      const cell* body) {
    return counted_passes<true>(loop, word, counter, left, body);
}

int32_t loop_passes(const call_frame* loop, int32_t left, const cell* body) {
    return counted_passes<false>(loop, nullptr, nullptr, left, body);
}

// }==

} // namespace zyl::interp
