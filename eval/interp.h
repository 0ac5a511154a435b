// eval/interp.h: the interpreter, which evaluates blocks of values on the evaluation stack.
//
// It walks a block expression by expression: words are read through their context index
// (no hashing), set-words and set-paths assign, paths select through each value's eval-path
// action, natives, actions, ops, functions and routines are called with their arguments
// gathered on the stack. Infix operators go left to right; an operator's right operand is one
// expression without infix continuation of its own. Every step can be reported to a
// language-level tracer. break, continue, return, exit and throw come back as a pending
// es.throw_code: after every call the interpreter checks it and returns at once, leaving the
// stacks as the exit cut them. Errors travel as error::raised. The pending exit and whether
// events are on share one slow-path word (es.slow): a walk reads it once after each step, and
// while it is zero the step's common form runs with no hook test.
//
// Positions in a block are cell indexes from the head of the block's buffer (the unit of a
// block value's word 1), never addresses: any evaluation may allocate and so move every
// buffer. A walk stops at the tail it was given or at the block's live tail, whichever comes
// first, so code that shortens the block it runs in cannot make the walk read past it.
//
// Functions made by the boot scripts (FUNC_LIBRARY) run as compiled code would: no events of
// the interpreter inside them, frames without the interpreter bit, the current position left
// at their caller's.
#pragma once

#include <cstdint>

#include "datatypes/cell.h"
#include "eval/stack.h"
#include "runtime/memory.h"

namespace zyl::interp {

// Tracer events (bits of the event mask).
enum event : uint32_t {
    EV_INIT = 0x1,
    EV_END = 0x2,
    EV_PROLOG = 0x4,
    EV_EPILOG = 0x8,
    EV_ENTER = 0x10,
    EV_EXIT = 0x20,
    EV_OPEN = 0x40,
    EV_RETURN = 0x80,
    EV_FETCH = 0x100,
    EV_PUSH = 0x200,
    EV_SET = 0x400,
    EV_CALL = 0x800,
    EV_ERROR = 0x1000,
    EV_THROW = 0x2000,
    EV_CATCH = 0x4000,
    EV_EXPR = 0x8000,
};
constexpr uint32_t ALL_EVENTS = 0x1FFFF;
constexpr uint32_t EVENT_COUNT = 16;

// Call-mode bits of call_function (apply).
constexpr uint32_t PATH_ELEMENT = 1; // a missing argument at the end of the block is none
constexpr uint32_t PATH_REFINEMENTS =
    2;                                // refinement! values in the block, each followed by a truth
constexpr uint32_t PATH_SKIP_OFF = 4; // args of a switched-off refinement are skipped unevaluated

// Whether the interpreter's events are delivered is derived from tracing and compiled mode
// by update_events, which keeps it in the slow-path word (es.events): read it by events_on.
struct state {
    bool tracing;         // the tracer is active (set through set_tracing)
    bool default_tracing; // what a function marked `trace` switches tracing to
    bool compiled;        // inside a library function's body: runs as compiled code
    uint32_t event_mask;  // events the tracer wants
    uint32_t extra_slots; // refinement slots of the tracer beyond its six arguments
    cell* tracer;         // the tracer function! (a fixed cell), none when unset
    cell* position;       // the top level's position: a block cell whose index is the expression
                          // (walks record theirs in their frames: see current_position)
};
extern state is;

// Whether the interpreter's events are on: tracing outside compiled code (a constant false in
// a build without the hooks, so that every hook folds away).
inline bool events_on() {
#ifdef ZYL_NO_EVENTS
    return false;
#else
    return es.events != 0;
#endif
}
// Whether a walk must leave its common path after a step: an exit is pending, events are on
// or an interrupt waits. One read of the slow-path word. A signal handler sets the interrupt
// between two reads: a step stores through pointers or calls out, so the compiler reads the
// word again after each (a volatile read would cost two instructions a step). A build without
// the hooks reads the exit alone: it takes no interrupt.
inline bool slow_pending() {
#ifdef ZYL_NO_EVENTS
    return es.throw_code != THROW_NONE;
#else
    return es.slow != 0;
#endif
}
// Derives whether events are on from tracing and compiled mode, into the slow-path word: call
// it after changing either.
inline void update_events() {
#ifndef ZYL_NO_EVENTS
    es.events = is.tracing && !is.compiled;
#endif
}

// {== Interrupts
//
// A signal handler (the console's, for Ctrl+C) notes an interrupt with request_interrupt; the
// walk under way takes it after its step, where it tests the slow-path word anyway, and calls
// interrupt_hook, which may leave an exit pending or raise an error as any step may. With no
// hook the interrupt is dropped.

inline void (*interrupt_hook)() = nullptr;

// Notes an interrupt; async-signal-safe. A pure evaluation (which takes no step) stops at its
// next form, so that the call goes on the ordinary way and takes it.
void request_interrupt();
// Whether an interrupt waits to be taken; async-signal-safe.
inline bool interrupt_waiting() { return *static_cast<const volatile uint16_t*>(&es.interrupt) != 0; }
// Whether an interrupt waits where nothing has come to take it (a native that runs long);
// not when a pure evaluation wrote its count over the note, which a handler then makes
// again with request_interrupt; async-signal-safe.
bool interrupt_stuck();
// Forgets a waiting interrupt.
void clear_interrupt();
// Takes a waiting interrupt: clears it and runs the hook. Answers whether an exit is pending
// afterwards.
bool take_interrupt();

// }==

// The current position: the block and expression index of the innermost block walk, else
// the position cell (which the top level sets); unset before any.
cell current_position();
// Allocates the tracer and position cells (both kept by a collector hook) and the event
// words. Once the stack and the symbol table exist; again after memory is freed (tests).
void init();
// Switches tracing on or off (the library's tracer set-up and do/trace use it).
void set_tracing(bool on);

// {== Evaluation

// Evaluates [block] from its index to its tail in a <body> frame; with [keep_last] the
// result goes into the caller's cell 0, else it stays pushed. [block] may lie anywhere.
void eval_block(const cell* block, bool keep_last);
// A loop's passes over a block (or two, for while): each pass walks [block] (a block cell in
// the evaluation stack) in a <body> frame that the first pass marks and the next ones reuse,
// so that a pass pushes no frame of its own. [loop] is the loop's frame, the top one when its
// passes begin; a pass frame starts at the loop frame's cell 0, which so takes each pass's
// value. A break or continue cuts the pass frame with the rest, and the next pass marks it
// again; end_passes pops it when it is there, the loop frame then the top one again.
void run_pass(const call_frame* loop, const cell* block);
// run_pass when the slow-path word is clear (no exit pending, events off): for a loop that
// has just read it, so that the pass need not test events again.
void run_pass_plain(const call_frame* loop, const cell* block);
// The passes of while loop [loop] over condition [cond] and body [body] for as long as the
// condition is a comparison of two numbers (each a literal or a word's value) and nothing
// else, with events off, whose truth is found with no pass (nothing in it can fail, call or
// read the position): 0 once it is false, 1 after a body pass that left an exit pending, -1
// when the condition needs its own pass (nothing run for it).
int32_t while_passes(const call_frame* loop, const cell* cond, const cell* body);
// The single-word step of foreach over block [walked] (its loop cell) when [word]'s slot
// takes the element at once (no hook can run): the element stored and the index moved on;
// false at the tail, or when the general step must store it.
bool foreach_element(cell* walked, const cell* word);
// The passes of foreach loop [loop] over block [walked] (its loop cell) with one word [word]
// (not a block), for as long as each element goes to the word's slot at once and the pass
// leaves the slow-path word clear: answers false when the loop's own step must take the next
// element (at the tail, or the word's slot needs the general store), true when a pass left
// an exit pending, events on or an interrupt waiting (or it was so on entry, nothing run).
bool foreach_passes(const call_frame* loop, cell* walked, const cell* word, const cell* body);
// The passes of repeat loop [loop] with word [word] (its value [counter], which each pass
// counts up), [left] passes left, for as long as the word's slot takes the counter at once and
// the slow-path word is clear: answers the passes left, 0 when all ran. A pass that leaves an
// exit pending is not counted (the loop takes the exit first), one that leaves events on or an
// interrupt waiting is.
int32_t repeat_passes(const call_frame* loop, const cell* word, cell* counter, int32_t left,
                      const cell* body);
// repeat_passes for loop, which has no word.
int32_t loop_passes(const call_frame* loop, int32_t left, const cell* body);
inline void end_passes(const call_frame* loop) {
    if (es.ftop - 1 != loop) stack::pop_one();
}
// Evaluates one expression at position [pos] (before [tail]) of [block]; answers the position
// after it. [push]: the value is pushed, else it becomes cell 0 (stack::set_last_keep).
uint32_t eval_expression_at(const cell* block, uint32_t pos, uint32_t tail, bool no_infix,
                            bool push, bool literal_functions);
// One expression at position [pos] in a <body> native frame; answers the next position.
uint32_t eval_entry_at(const cell* block, uint32_t pos, uint32_t tail, bool push);
// The expression at [block]'s index, result into cell 0; answers the new index (unchanged
// at the tail, where the result is unset).
uint32_t eval_next(const cell* block);
// The tail of [block] as a position (its buffer's length in cells).
inline uint32_t tail_of(const cell* block) {
    return static_cast<uint32_t>(memory::buffer_of(block->w2)->used_bytes() / sizeof(cell));
}

// The same with [pos] and [tail] as cell addresses in [block]'s buffer, valid at the call;
// the answer is an address valid until the next allocation.
const cell* eval_expression(const cell* pos, const cell* tail, const cell* block, bool no_infix,
                            bool push, bool literal_functions);
const cell* eval_entry(const cell* block, const cell* pos, const cell* tail, bool push);

// }==
// {== Calls

// Calls [fn] (native!, action!, op!, function! or routine!) with arguments taken from
// [block] at [pos]; answers the position after them; the result is pushed, or with
// [push] false goes into cell 0. [name] names the frame (a word, or null for <anon>);
// [path] (or null) is a path whose elements from its index name refinements, as in a/b/c;
// [mode] holds the PATH_* bits of apply. [block] may be null: then there are no values.
uint32_t call_function(const cell* fn, const cell* block, uint32_t pos, uint32_t tail, bool push,
                       const cell* name, const cell* path, uint32_t mode);

// Runs function [fn]'s body with its arguments already in the current frame ([ctx] the
// context it runs in, [ref] where traces show the call); the result is in cell 0. The entry
// through which run-time code calls a language function (sort comparators, object hooks,
// parse actions, the lexer callback, the tracer).
void exec_function(const cell* fn, node_id ctx, const cell* ref);
// Calls [fn] (any callable) with the [argc] values at [args] as its arguments (missing ones
// are none, extra ones ignored; each is type-checked), in a frame of its own; the result is
// pushed and answered. [args] must not lie in a series buffer (stack cells are fine). Null
// when a non-local exit is pending (es.throw_code): the stacks are then as the exit left
// them. For run-time code that holds the values itself.
cell* call_with(const cell* fn, const cell* args, uint32_t argc);
// Runs routine [fn]'s code on the arguments in the current frame; the result is in cell 0.
void call_routine(const cell* fn);
// Makes routine code [code] a guard: a stand-in that answers true when it has done the whole
// of the work of the library function that asks it first (`unless guard args [work]`), false
// having changed nothing. A call of such a function is answered by the guard alone when it
// answers true (see eval/interp_guard.cpp). For start-up.
void add_guard(void (*code)());
// A change hook's call of function [fn], its frame's cells made at [frame] up to the top (the
// first [known] as the call fills them, the rest any immediate values; the call's own frame
// may take up to [margin] cells more) and no frame marked yet: 1 when the function is a
// guard's and the guard has done all its work (the call is then not to be made), 0 when the
// guard answered false (the call is to be made next, and its body asks the guard), -1 when
// the guard was not asked.
int hook_guard(const cell* fn, const cell* frame, uint32_t known, uint32_t margin);

// The call spec of callable [fn] (native!, action!, op!, function! or routine!): a block of one
// typeset! per argument (its kind in TYPESET_ARG_KIND_MASK: 0 normal, 1 get, 2 literal, 3
// return:), each refinement! (word 3 its number from 1), and last an integer! when not zero
// (locals of a function or routine, /local included; refinements of a native or action).
// Built on the first call and kept in the function's series; answers its node. May allocate.
node_id build_arg_spec(const cell* fn);
// Pushes false for every refinement of spec block [spec] and none for every argument after one.
void push_refinement_defaults(const cell* spec);

// }==
// {== Paths

// Evaluates [path] (a path!, get-path! or set-path! value); [next] and [tail] are where the
// arguments of a function reached through it are read in [block] (which may be null).
// [get]: a function at the end is the value, not called; [set]: the value to store (null to
// read). Pushes the result (with [push] false: cell 0); answers the position after the
// expression.
uint32_t eval_path_at(const cell* path, const cell* block, uint32_t next, uint32_t tail, bool push,
                      bool get, const cell* set);
// eval_path_at of the path at address [pos] of [block], its arguments read up to [tail].
const cell* eval_path(const cell* pos, const cell* tail, const cell* block, bool push, bool get,
                      const cell* set);

// }==
// {== Tracing

// The event mask a tracer function asks for (its body's first block of event words).
uint32_t event_mask(const cell* tracer);
// Reports [ev] to the tracer: [code] the block (or null), [pos] a position in it (-1: none),
// [ref] the call it concerns, [value] the value. A non-local exit from the tracer is left
// pending (es.throw_code) with tracing off; an error in it leaves tracing off.
void trace_at(uint32_t ev, const cell* code, int64_t pos, const cell* ref, const cell* value);
// trace_at with [pos] an address in [code]'s buffer (or null), when tracing is on.
void trace_slow(uint32_t ev, const cell* code, const cell* pos, const cell* ref, const cell* value);
inline void trace(uint32_t ev, const cell* code, const cell* pos, const cell* ref,
                  const cell* value) {
    if (is.tracing) [[unlikely]]
        trace_slow(ev, code, pos, ref, value);
}
// trace_at when tracing is on ([pos] a position, -1 for none).
inline void trace(uint32_t ev, const cell* code, int64_t pos, const cell* ref, const cell* value) {
    if (is.tracing) [[unlikely]]
        trace_at(ev, code, pos, ref, value);
}
// The wrappers the natives use (each does nothing while tracing is off).
inline void trace_init(const cell* code) { trace(EV_INIT, code, nullptr, nullptr, nullptr); }
inline void trace_end(const cell* code) { trace(EV_END, code, nullptr, nullptr, nullptr); }
inline void trace_throw(const cell* value) { trace(EV_THROW, nullptr, nullptr, nullptr, value); }
inline void trace_catch(const cell* value) { trace(EV_CATCH, nullptr, nullptr, nullptr, value); }
inline void trace_call(const cell* ref, const cell* fn) {
    trace(EV_CALL, nullptr, nullptr, ref, fn);
}
inline void trace_return(const cell* ref, const cell* value) {
    trace(EV_RETURN, nullptr, nullptr, ref, value);
}

// Prints "eval: " and [text] with the run-time's primitive print (a debugging aid).
void debug_print(const char* text);

// }==

} // namespace zyl::interp
