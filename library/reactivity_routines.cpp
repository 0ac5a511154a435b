// library/reactivity_routines.cpp: the walk of system/reactivity/check, which every field set
// of a reactor makes, standing in for check's Zyl code and done as that code does it; the
// change hooks of reactor! and deep-reactor! reach it without check's call while check is
// still the start-up definition (walk-field). It reads the fields of system/reactivity at each
// use, and runs reactions through that context's eval-reaction. A block reaction's code it
// runs itself, as the library's own eval would, with the same frames and cells; that eval's
// body then runs only to report what did not end normally.
#include <algorithm>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/event.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/fast_paths.h"
#include "eval/interp.h"
#include "eval/natives.h"
#include "eval/stack.h"
#include "library/held_system.h"
#include "library/routine_registry.h"
#include "library/routines.h"
#include "runtime/collector.h"
#include "runtime/error.h"
#include "runtime/platform/native_stack.h"
#include "runtime/values.h"

namespace zyl::routines {

namespace {

// {== Internal functions

enum field_name { F_RELATIONS, F_QUEUE, F_EVAL_REACTION, F_EVAL, F_CHECK, F_WALK_TABLE, F_DEBUG, F_COUNT };
constexpr const char* FIELD_NAMES[F_COUNT] = {"relations", "queue", "eval-reaction", "eval",
                                              "check",     "walk-table", "debug?"};

uint32_t system_symbol, reactivity_symbol, safe_symbol, caught_symbol, result_symbol, code_symbol,
    same_symbol, either_symbol, field_symbols[F_COUNT];
// The canonical symbols of either, same?, caught and code, which eval's last line names.
uint32_t last_line_names[4];
// Field positions found before, trusted only while the word there still names the field.
int32_t system_slot = -1, reactivity_slot = -1, field_slots[F_COUNT];

// The natives that eval's body calls through global words (G_SET to G_EITHER); check runs a
// reaction's code itself only while every one of those words still holds its native. The
// change hooks and check's body call G_EITHER and G_IF: walk-field answers for them only
// while those hold theirs.
enum guarded_name { G_SET, G_TRY, G_CATCH, G_DO, G_SAME, G_UNLESS, G_EITHER, G_IF, G_COUNT };
constexpr const char* GUARDED_NAMES[G_COUNT] = {"set",    "try",    "catch", "do",
                                                "same?",  "unless", "either", "if"};
struct guarded_word {
    cell word;       // the global word, which names the native's frame
    uint32_t number; // the native's number (eval/natives.h), 0 when there is none
    int32_t slot;    // its position in the global context, as slot_of keeps it
};
guarded_word guarded[G_COUNT];
cell console_word;

// The position of field [symbol] in [ctx], through the remembered [slot], or -1.
int32_t slot_of(node_id ctx, uint32_t symbol, int32_t& slot) {
    const series_buffer* wb = memory::buffer_of(context::words_of(ctx));
    if (slot >= 0 && uint32_t(slot) < wb->used_bytes() / sizeof(cell) &&
        reinterpret_cast<const cell*>(wb->head)[slot].w2 == symbol)
        return slot;
    return slot = context::find_word(ctx, symbol, true);
}

// The value of field [symbol] of [ctx] as slot_of finds it, or null; valid until the next
// allocation.
cell* value_of(node_id ctx, uint32_t symbol, int32_t& slot) {
    int32_t i = slot_of(ctx, symbol, slot);
    return i < 0 ? nullptr : context::value_at(ctx, uint32_t(i));
}

uint32_t words_start = ~0u; // the start of the run-time the symbols below were made for

// The symbols and words the routine reads, made on its first call of each start of the
// run-time (they may allocate); the remembered positions go with them.
[[gnu::noinline]] void make_words_now();
ZYL_INLINE void make_words() {
    if (words_start != event::starts) [[unlikely]] make_words_now();
}
void make_words_now() {
    words_start = event::starts;
    system_slot = reactivity_slot = -1;
    for (int32_t& s : field_slots) s = -1;
    system_symbol = symbol::make("system");
    reactivity_symbol = symbol::make("reactivity");
    safe_symbol = symbol::make("safe");
    caught_symbol = symbol::make("caught");
    result_symbol = symbol::make("result");
    code_symbol = symbol::make("code");
    same_symbol = symbol::make("same?");
    either_symbol = symbol::make("either");
    last_line_names[0] = symbol::resolve(either_symbol);
    last_line_names[1] = symbol::resolve(same_symbol);
    last_line_names[2] = symbol::resolve(caught_symbol);
    last_line_names[3] = symbol::resolve(code_symbol);
    for (int i = 0; i < F_COUNT; i++) field_symbols[i] = symbol::make(FIELD_NAMES[i]);
    for (int g = 0; g < G_COUNT; g++) {
        guarded[g].word = word::load(GUARDED_NAMES[g]);
        guarded[g].slot = -1;
        guarded[g].number = 0;
        for (uint32_t n = 1; n <= natives::COUNT; n++) {
            const char* name = natives::name(n);
            if (name && std::strcmp(name, GUARDED_NAMES[g]) == 0) guarded[g].number = n;
        }
    }
    console_word = word::load("console");
}

// The context of system/reactivity, or 0 when there is none.
node_id reactivity_context() {
    const cell* sys = value_of(context::global_node, system_symbol, system_slot);
    if (!sys || !object::is_object_type(sys->type())) return 0;
    const cell* r = value_of(object::context_of(sys), reactivity_symbol, reactivity_slot);
    return r && object::is_object_type(r->type()) ? object::context_of(r) : 0;
}

// The current value of field [f] of the reactivity context [ctx] (none when it is missing).
cell field_value(node_id ctx, field_name f) {
    const cell* v = value_of(ctx, field_symbols[f], field_slots[f]);
    return v ? *v : none_value;
}

// Field [f] of [ctx] as the block that native [user] of the Zyl sources would take: the
// expect-arg error that native raises for anything else (a script that replaced the table or
// the queue), from a frame named as that native's.
cell block_field(node_id ctx, field_name f, const char* user) {
    cell v = field_value(ctx, f);
    if (series::is_any_block(v.type())) return v;
    cell call = word::make_value(T_word, 0, symbol::make(user), 0);
    cell type = datatype::make_value(v.type());
    cell name = word::make_value(T_word, 0, symbol::make("series"), 0);
    stack::set_call_name(&call);
    error::raise(error::cat_script, error::script_expect_arg, &call, &type, &name);
}

inline uint32_t total_of(node_id n) { return static_cast<uint32_t>(series::length(n)); }

// The cell at [n] past the index [at] of block [blk], or none past its tail (as pick).
cell pick_at(const cell& blk, uint32_t at, uint32_t n) {
    uint32_t total = total_of(blk.w2);
    return at + n < total ? block::cells_of(blk.w2)[at + n] : none_value;
}

// The absolute position of the first record of [blk], from its index on, whose first value
// is [reactor] itself (find/same/skip 4), or -1.
int64_t find_record(const cell& blk, const cell& reactor) {
    if (!series::is_any_block(blk.type())) return -1;
    if (reactor.type() == T_object && !series::detail::table_of(&blk)) {
        // find's scan for an object: another object is the same when it has the same
        // context, a word (of the four kinds) never is, any other cell answers through its
        // compare entry.
        static_assert(T_set_word == T_word + 1 && T_lit_word == T_word + 2 && T_get_word == T_word + 3);
        uint32_t total = total_of(blk.w2);
        const cell* c = block::cells_of(blk.w2);
        for (uint64_t p = blk.w1; p < total; p += 4) {
            uint8_t t = c[p].type();
            if (t == T_object ? c[p].w1 == reactor.w1
                              : uint32_t(t - T_word) >= 4u && block::equal_cells(c + p, &reactor, 9))
                return int64_t(p);
        }
        return -1;
    }
    cell b = blk, r = reactor, skip = integer::make_value(4);
    block::detail::hit h =
        block::detail::locate(&b, &r, nullptr, false, false, true, &skip, false, false, false);
    return h.found ? int64_t(h.pos) : -1;
}

// Whether reactions [a] and [b] are the same value.
bool same_reaction(const cell& a, const cell& b) {
    uint8_t t = a.type();
    if (t != b.type()) return false;
    if (series::is_any_block(t)) return a.w1 == b.w1 && a.w2 == b.w2;
    if (t == T_function || t == T_routine) return a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    return block::equal_cells(&a, &b, 9);
}

// Whether the queue holds a record of [reactor] and [reaction] (pending?).
bool pending(node_id ctx, const cell& reactor, const cell& reaction) {
    cell q = block_field(ctx, F_QUEUE, "find");
    for (int64_t p; (p = find_record(q, reactor)) >= 0;) {
        if (same_reaction(pick_at(q, uint32_t(p), 1), reaction)) return true;
        q.w1 = std::min(uint32_t(p) + 4, total_of(q.w2));
    }
    return false;
}

// Appends the queue record [reactor] [reaction] [target] [done] at the tail of [queue], in
// one growth. The values need no keeping while it grows: the walk's stack cells hold the
// reactor and the table the others come from.
void queue_record(const cell& queue, const cell& reactor, const cell& reaction, const cell& target,
                  bool done) {
    const cell record[4] = {reactor, reaction, target, logic::make_value(done)};
    uint32_t pos = total_of(queue.w2);
    std::memcpy(series::alloc_tail_bytes(queue.w2, sizeof record), record, sizeof record);
    series::detail::hash_inserted(&queue, pos, 4);
}

// Calls the context's eval-reaction with the record's three values; false when a non-local
// exit is pending.
bool eval_reaction(node_id ctx, const cell& reactor, const cell& reaction, const cell& target) {
    cell* saved = es.top;
    cell fn = field_value(ctx, F_EVAL_REACTION);
    cell args[3] = {reactor, reaction, target};
    if (!interp::call_with(&fn, args, 3)) return false;
    es.top = saved;
    return true;
}

// The natives natives_intact found, copied out for run_safe: it pushes them before the code
// runs, while the global words still hold them.
cell guarded_values[G_COUNT];

// Whether the global words from guarded [first] to [last] still hold their natives, kept in
// guarded_values when they do.
bool hold_natives(int first, int last) {
    node_id g = context::global();
    const series_buffer* wb = memory::buffer_of(context::words_of(g));
    const cell* words = reinterpret_cast<const cell*>(wb->head);
    uint32_t count = wb->used_bytes() / sizeof(cell);
    const cell* values = count ? context::value_at(g, 0) : nullptr;
    for (int k = first; k <= last; k++) {
        guarded_word& w = guarded[k];
        if (w.slot < 0 || uint32_t(w.slot) >= count || words[w.slot].w2 != w.word.w2) {
            w.slot = context::find_word(g, w.word.w2, true);
            if (w.slot < 0) return false;
        }
        const cell* v = values + w.slot;
        if (v->type() != T_native || v->w1 + 1 != w.number) return false;
        guarded_values[k] = *v;
    }
    return true;
}

// Whether every global word that eval's body calls a native through still holds it.
bool natives_intact() { return hold_natives(G_SET, G_EITHER); }

// Marks the frame of a call of the native of global word [g] from a library function's body,
// with the cells the interpreter pushes before it: for a call through a path (set/any) the
// path and the value it led to, then the native itself.
void mark_native(guarded_name g, bool through_path) {
    const cell* fn = &guarded_values[g];
    if (through_path) {
        stack::push(fn); // the path, in its place
        stack::push(fn);
    }
    stack::push(fn);
    stack::mark(&guarded[g].word, MARK_NATIVE);
}

// The frame of a block walk in a library function's body.
void mark_body() {
    cell body = word::make_value(T_word, 0, es.body_symbol, word::NO_INDEX);
    stack::mark(&body, MARK_EVAL & ~FRAME_INTERP);
}

enum safe_end { SAFE_VALUE, SAFE_CAUGHT, SAFE_EXIT };

// Runs [code] (a stack cell) as eval's body does on its line
//   set/any 'caught try/all [catch/name [set/any 'result do code code] 'console]
// with the frames that line makes, so that an error's where and stack depth, a throw's way
// out and the tracer see the same; the natives' own work is theirs (do runs the code) or as
// try and catch do it. Answers SAFE_VALUE with the code's value in [out], SAFE_CAUGHT with
// what try/all caught (an error, or the value thrown to the name console) in [out], and
// SAFE_EXIT when another exit is pending. Every frame it marked is gone on return. The cells
// and frames copy how the interpreter calls natives from a library body: the transcript
// tests/console/reactivity_walk.txt holds them to a copy of eval that the interpreter runs.
safe_end run_safe(const cell* code, cell* out) {
    cell* top = es.top;
    cell* base = es.base;
    call_frame* ftop = es.ftop;
    bool compiled = interp::is.compiled; // eval's body runs as compiled code
    interp::is.compiled = true;
    interp::update_events();
    auto leave = [&](safe_end end) {
        interp::is.compiled = compiled;
        interp::update_events();
        if (end != SAFE_EXIT) {
            es.ftop = ftop;
            es.base = base;
            es.top = top;
        }
        return end;
    };
    mark_body();
    mark_native(G_SET, true);
    stack::push(&guarded[G_SET].word); // 'caught, in its place
    mark_native(G_TRY, true);
    stack::push(code); // the try's block, in its place
    stack::mark(&guarded[G_TRY].word, MARK_TRY_ALL);
    try {
        mark_body();
        mark_native(G_CATCH, true);
        stack::push(code); // the catch's block, in its place
        stack::push(&console_word);
        stack::mark(&guarded[G_CATCH].word, MARK_CATCH);
        call_frame* mine = es.ftop - 1;
        mine->saved_values = 2; // the name is argument 1 of the catch's frame
        mark_body();
        mark_native(G_SET, true);
        stack::push(&guarded[G_SET].word); // 'result, in its place
        mark_native(G_DO, false);
        stack::push(code);
        const int32_t refs[4] = {-1, -1, -1, -1};
        natives::call(natives::entry(guarded[G_DO].number), true, 0, 4, refs);
        uint32_t thrown = es.throw_code;
        if (thrown == THROW_NONE) {
            *out = *es.base;
            return leave(SAFE_VALUE);
        }
        if (thrown != THROW_THROW || es.ftop - 1 != mine) return leave(SAFE_EXIT);
        // As catch takes a throw: cell 0 the value, cell 1 the name (console: others went by).
        es.throw_code = THROW_NONE;
        es.throw_start = nullptr;
        es.top = es.base + 1;
        interp::trace_catch(es.base);
        *out = *es.base;
        return leave(SAFE_CAUGHT);
    } catch (const error::raised&) {
        // As try takes an error: the stacks are cut to the try's frame, the error pushed last.
        stack::set_last_from_error();
        es.throw_code = THROW_NONE;
        *out = *es.base;
        return leave(SAFE_CAUGHT);
    }
}

// The position in eval's body [body] of its last line, which reads what try/all caught:
//   either same? :caught code [:result] [...]
// or -1 when the body does not end so.
int32_t last_line(const cell& body) {
    if (body.type() != T_block) return -1;
    uint32_t n = total_of(body.w2);
    if (n < body.w1 + 6) return -1;
    const cell* c = block::cells_of(body.w2) + (n - 6);
    auto names = [](const cell& w, uint8_t type, uint32_t canonical) {
        return w.type() == type && symbol::resolve(w.w2) == canonical;
    };
    if (!names(c[0], T_word, last_line_names[0]) || !names(c[1], T_word, last_line_names[1]) ||
        !names(c[2], T_get_word, last_line_names[2]) || !names(c[3], T_word, last_line_names[3]) ||
        c[4].type() != T_block || c[5].type() != T_block)
        return -1;
    return int32_t(n - 6);
}

// Runs eval's body from position [at] (its last line) in eval's frame, whose cells start at
// [frame], as the body itself reaches that line: its words read the frame, it runs as
// compiled code, its walk's frame starts above the arguments and locals.
void run_last_line(const cell& fn, const cell* frame, uint32_t at) {
    // The context is kept by its node and its cell found again at the end: the body may
    // allocate, and the collector moves the buffer that holds the cell.
    struct body_scope {
        node_id context;
        uint32_t values;
        bool compiled = interp::is.compiled;
        call_frame* frame = es.ftop - 1;
        body_scope(node_id ctx, const cell* base)
            : context(ctx), values(context::cell_of(ctx)->w2) {
            context::cell_of(ctx)->w2 = uint32_t(base - es.bottom) + 1;
            frame->header |= FRAME_RETURN_TARGET;
            interp::is.compiled = true;
            interp::update_events();
        }
        ~body_scope() {
            context::cell_of(context)->w2 = values;
            if (es.ftop > frame) frame->header &= ~FRAME_RETURN_TARGET;
            interp::is.compiled = compiled;
            interp::update_events();
        }
    };
    cell line = *function::body(&fn);
    line.w1 = at;
    body_scope scope(fn.w1, frame);
    interp::eval_block(&line, true);
}

// What eval-reaction does with a block reaction and no set-word target, one call shorter:
// eval/safe of the block, its frame laid out as a call with /safe makes it (the code, the
// refinement, then /local and its words). Falls back to eval-reaction unless eval is a
// function whose second word is safe. When eval is the library's own and the natives its
// body calls are still theirs, the code runs here as that body would run it, and only the
// body's last line runs, to report what did not end normally.
bool run_reaction(node_id ctx, const cell& reactor, const cell& reaction, const cell& target) {
    if (reactor.type() != T_object || reaction.type() != T_block || target.type() == T_set_word)
        return eval_reaction(ctx, reactor, reaction, target);
    int32_t i = slot_of(ctx, field_symbols[F_EVAL], field_slots[F_EVAL]);
    cell fn = i < 0 ? none_value : *context::value_at(ctx, uint32_t(i));
    if (fn.type() != T_function || context::word_count(fn.w1) < 3 ||
        context::word_at(fn.w1, 1)->w2 != safe_symbol)
        return eval_reaction(ctx, reactor, reaction, target);
    native_stack::check();
    cell name = *context::word_at(ctx, uint32_t(i));
    name.header = T_word;
    cell* saved = es.top;
    stack::push(&fn); // keeps eval alive while it runs, whatever the reaction assigns
    stack::mark_func_context(&name, fn.w1);
    cell* frame = stack::push(&reaction);
    stack::push(&true_value);
    stack::push(&false_value);
    uint32_t slots = context::word_count(fn.w1);
    for (uint32_t k = 3; k < slots; k++) stack::push(&none_value);
    int32_t last = -1;
    // Words 3 and 4 are the locals result and caught, which run_safe and the last line share.
    if ((fn.header & FUNC_LIBRARY) && slots >= 5 && context::on_stack(fn.w1) &&
        context::word_at(fn.w1, 3)->w2 == result_symbol &&
        context::word_at(fn.w1, 4)->w2 == caught_symbol && natives_intact())
        last = last_line(*function::body(&fn));
    if (last < 0) {
        interp::exec_function(&fn, ctx, &name);
    } else {
        // The local result (none until the code's value is set) holds what run_safe answers.
        safe_end end = run_safe(frame, frame + 3);
        if (end == SAFE_EXIT) return false;
        if (end == SAFE_VALUE) {
            frame[0] = frame[3];
        } else {
            frame[4] = frame[3]; // caught
            frame[3] = none_value;
            run_last_line(fn, frame, uint32_t(last));
        }
    }
    if (es.throw_code != THROW_NONE) return false;
    stack::unwind_func();
    es.top = saved;
    return true;
}

// Empties the queue when the outer check is left another way than at its end; a queue
// that is no longer a block is left as it is, for the next check to report.
void clear_queue(node_id ctx) {
    cell q = field_value(ctx, F_QUEUE);
    if (series::is_any_block(q.type())) block::rs_clear(&q);
}

// Runs the queue from its tail, newest first, until the record at its head is done: a
// record that queued others is marked done and waits for them. The record's position stays
// on the stack: a reaction may replace the queue it is drained from.
bool drain(node_id ctx) {
    cell* q = stack::push(&none_value);
    for (;;) {
        *q = block_field(ctx, F_QUEUE, "tail");
        uint32_t size = block::rs_length_q(q);
        uint32_t total = total_of(q->w2);
        q->w1 = total < 4 ? 0 : total - 4;
        cell done = pick_at(*q, q->w1, 3);
        if (logic::is_true(&done, false)) {
            block::rs_clear(q);
        } else {
            if (!run_reaction(ctx, pick_at(*q, q->w1, 0), pick_at(*q, q->w1, 1),
                              pick_at(*q, q->w1, 2)))
                return false;
            cell now = block_field(ctx, F_QUEUE, "length?");
            if (size == block::rs_length_q(&now)) {
                block::rs_clear(q);
            } else if (q->w1 + 3 < total_of(q->w2)) {
                block::cells_of(q->w2)[q->w1 + 3] = true_value;
            }
        }
        if (q->w1 == 0) break;
    }
    es.top = q;
    return true;
}

// The walk of check for [reactor] (only [field]'s relations when [only]), in the reactivity
// context [ctx]; returns early with the exit pending when a reaction did not end normally.
void walk(node_id ctx, const cell& reactor, bool only, const cell& field) {
    // The reactor and the walk's position stay on the stack: a reaction may drop the reactor
    // from the table and the queue, or replace the table it walks.
    stack::push(&reactor);
    cell* pos = stack::push(&none_value);
    *pos = field_value(ctx, F_RELATIONS);
    if (!series::is_series_type(pos->type())) *pos = block_field(ctx, F_RELATIONS, "tail?");
    cell* saved = es.top;
    for (int64_t p; (p = find_record(*pos, reactor)) >= 0;) {
        pos->w1 = uint32_t(p);
        cell reaction = pick_at(*pos, pos->w1, 2);
        cell watched = pick_at(*pos, pos->w1, 1);
        bool act = (!only || actions::compare_here(actions::CMP_EQUAL, &watched, &field)) &&
                   logic::is_true(&reaction, false);
        if (act) {
            cell target = pick_at(*pos, pos->w1, 3);
            cell queue = block_field(ctx, F_QUEUE, "append");
            if (block::rs_tail_q(&queue)) {
                // Nothing runs: run this reaction now (marked as running), then what it
                // queued, newest first. Errors stop in eval/safe; a halt empties the queue.
                queue_record(queue, reactor, reaction, target, true);
                bool ran;
                try {
                    ran = run_reaction(ctx, reactor, reaction, target);
                    if (ran) {
                        cell now = block_field(ctx, F_QUEUE, "length?");
                        cell next = pick_at(now, now.w1, 4);
                        ran = !logic::is_true(&next, false) || drain(ctx);
                    }
                } catch (const error::raised&) {
                    clear_queue(ctx); // a stack overflow, say: later sets must run, not queue
                    throw;
                }
                if (!ran) {
                    clear_queue(ctx);
                    return;
                }
                cell now = block_field(ctx, F_QUEUE, "clear");
                block::rs_clear(&now);
            } else if (!pending(ctx, reactor, reaction)) {
                queue_record(queue, reactor, reaction, target, false);
            }
        }
        es.top = saved;
        uint32_t total = total_of(pos->w2);
        if (pos->w1 + 4 >= total) break;
        pos->w1 += 4;
    }
    es.top = pos - 1;
}

// The start-up definitions of system/reactivity's check and walk-table, held for the
// collector: while both are still there, a change hook may do check's walk itself.
cell startup[2];
uint32_t startup_start = ~0u; // the start of the run-time they were taken at
void mark_startup() { collector::mark_values(startup, startup + 2); }

// Whether check and walk-table of [ctx] are still the start-up ones, its debug? is off (none
// or false: the hooks print nothing) and global either and if, the natives the hooks and
// check's body call, still theirs: a change hook's check/only then is walk-table's walk.
bool startup_check(node_id ctx) {
    cell check = field_value(ctx, F_CHECK);
    cell table = field_value(ctx, F_WALK_TABLE);
    int32_t d = slot_of(ctx, field_symbols[F_DEBUG], field_slots[F_DEBUG]);
    if (d < 0) return false;
    const cell* debug = context::value_at(ctx, uint32_t(d));
    return (debug->type() == T_none || (debug->type() == T_logic && debug->w1 == 0)) &&
           startup_start == event::starts && cells::identical(&check, &startup[0]) &&
           cells::identical(&table, &startup[1]) && hold_natives(G_EITHER, G_IF);
}

// system/reactivity as last found, and the places of its check and relations fields: while
// it is held, the change hooks' idle test reads the fields with no search.
held_system held;
enum held_field { H_CHECK, H_RELATIONS, H_COUNT };
int32_t held_slots[H_COUNT];
void mark_held() { held.mark(); }

// reactivity_context through the held positions when they still apply, else found again and
// held when its check and relations fields are there (then 0 answers that none is held).
[[gnu::noinline]] node_id held_context_found();
ZYL_INLINE node_id held_context() {
    node_id ctx = held.context();
    return ctx ? ctx : held_context_found();
}
// held_context when the held places do not hold: the context found again, and held.
node_id held_context_found() {
    held.forget();
    node_id ctx = reactivity_context();
    if (!ctx) return 0;
    int32_t check = slot_of(ctx, field_symbols[F_CHECK], field_slots[F_CHECK]);
    int32_t relations = slot_of(ctx, field_symbols[F_RELATIONS], field_slots[F_RELATIONS]);
    if (check < 0 || relations < 0) return 0;
    held_slots[H_CHECK] = check;
    held_slots[H_RELATIONS] = relations;
    held.hold(uint32_t(system_slot), uint32_t(reactivity_slot), mark_held);
    return ctx;
}

// }==

} // namespace

bool reactivity_idle(const cell& reactor, const cell& check) {
    make_words();
    node_id ctx = held_context();
    if (!ctx) return false;
    const cell* c = context::value_at(ctx, uint32_t(held_slots[H_CHECK]));
    if (!cells::identical(c, &check)) return false;
    cell relations = *context::value_at(ctx, uint32_t(held_slots[H_RELATIONS]));
    if (!series::is_any_block(relations.type())) return false;
    // no relation at all, as mostly: nothing to find
    return relations.w1 >= total_of(relations.w2) || find_record(relations, reactor) < 0;
}

void reactivity_started() {
    make_words();
    collector::remove_mark_hook(mark_startup);
    collector::add_mark_hook(mark_startup);
    node_id ctx = reactivity_context();
    startup[0] = ctx ? field_value(ctx, F_CHECK) : none_value;
    startup[1] = ctx ? field_value(ctx, F_WALK_TABLE) : none_value;
    startup_start = event::starts;
}

void reactivity_check() {
    make_words();
    cell reactor = *stack::arg(0);
    bool only = logic::is_true(stack::arg(1), false);
    cell field = *stack::arg(2);
    node_id ctx = routine_registry::standins_on() ? reactivity_context() : 0;
    *stack::arg(0) = logic::make_value(ctx != 0);
    if (ctx) walk(ctx, reactor, only, field);
}

void reactivity_walk_field() {
    make_words();
    cell reactor = *stack::arg(0);
    cell field = *stack::arg(1);
    node_id ctx = routine_registry::standins_on() ? reactivity_context() : 0;
    bool quick = ctx && reactor.type() == T_object &&
                 (field.type() == T_word || field.type() == T_set_word) && startup_check(ctx);
    *stack::arg(0) = logic::make_value(quick);
    if (quick) walk(ctx, reactor, true, field);
}

} // namespace zyl::routines
